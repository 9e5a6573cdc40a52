// Expression: the Python handle on one tree of the value language, with its
// methods and its operators. Every call builds a new tree around the shared,
// immutable trees of its operands, so its cost does not grow with their size.
#include "expression.hpp"

#include <string>
#include <utility>

#include <orvik/json/writer.hpp>

#include "binding/convert.hpp"
#include "binding/py_class.hpp"
#include "literal_values.hpp"
#include "truth_value.hpp"

namespace orvik::py {
namespace {

using Class = PyClass<PyExpression>;

// The receiver's tree, read under a shared borrow (which nothing can refuse:
// no operation borrows an Expression exclusively).
ExpressionPtr tree(PyObject* self) {
  // Returns the pointer by value, so the caller holds its own share of the receiver's tree and
  // keeps it after the borrow ends with this statement; every method below starts from this share
  // and never changes the receiver.
  return Class::borrow(self)->value;
}

// Every builder below ends here: the finished node is put behind a new shared pointer by
// wrap_expression and handed to Python as a fresh Expression object.
ObjectRef wrap(orvik::Expression value) {
  return wrap_expression(std::move(value));
}
// The overloads for aggregations, math functions and string functions first lift their variant
// into orvik::Expression, so a method such as sum or abs can pass its bare node without spelling
// out the outer type.
ObjectRef wrap(AggExpression value) {
  return wrap(orvik::Expression(std::move(value)));
}
ObjectRef wrap(MathFn value) {
  return wrap(orvik::Expression(std::move(value)));
}
ObjectRef wrap(StringFn value) {
  return wrap(orvik::Expression(std::move(value)));
}
// A condition as the Condition variant of Expression.
ObjectRef wrap(orvik::Condition value) {
  // Unlike wrap_condition used further down, this gives an Expression object whose tree is a
  // condition, so is_null, contains and the operators stay chainable with every Expression method.
  return wrap(orvik::Expression(std::move(value)));
}

// An absent or None argument reads as false, matching the "False" defaults declared for sort, rank
// and over; anything else goes through to_bool, and a failure there propagates to the caller.
bool optional_bool(const Args& args, std::size_t i) {
  return args.get(i) != nullptr && args.convert(i, to_bool);
}

// Python's own lower-casing (full Unicode), for the names of options.
std::string lower(const std::string& text) {
  // The text makes a round trip through a Python str so that str.lower decides the case folding;
  // rank and over match only the lowered key, while their error messages quote the text as the
  // caller gave it.
  ObjectRef str = to_python(text);
  ObjectRef lowered = check(PyObject_CallMethod(str.get(), "lower", nullptr));
  return to_string(lowered.get());
}

// An expression used as a condition: the condition it holds, else
// Equals(expression, true, false). The operand's tree is shared, not copied.
ConditionPtr as_condition(const ExpressionPtr& expression) {
  // A condition is reused as it stands, so ~(col("a") < col("b")) becomes Not(Less(a, b)) and is
  // never wrapped in a comparison with true.
  if (const auto* held = expression->get_if<orvik::Condition>()) return share(*held);
  // Any other expression is compared with the literal true, so ~col("flag") becomes
  // Not(Equals(flag, true, false)) and col("x") & col("y") compares each side with true.
  return share(orvik::Condition(orvik::Condition::Equals{
      expression, share(orvik::Expression(PredicateValue(PredicateValue::Bool{true}))), false}));
}

// ---- aggregations and unary functions -------------------------------------

ObjectRef is_null(PyObject* self, const Args&) {
  // The same IsEmpty test as is_null_condition, but wrapped as an Expression rather than a
  // Condition object.
  return wrap(orvik::Condition(orvik::Condition::IsEmpty{tree(self)}));
}
const FunctionDecl kIsNull{
    {"is_null", {}, "Expression", "True if the value is null or empty"}, &is_null, "Expression"};

// None of these unary methods reads its Args: each builds exactly one node around the receiver's
// tree, so extra positional checks are left to the declaration's empty parameter list.
ObjectRef sum(PyObject* self, const Args&) {
  return wrap(AggExpression::Sum{tree(self)});
}
const FunctionDecl kSum{{"sum", {}, "Expression", "Sum aggregation"}, &sum, "Expression"};

ObjectRef count(PyObject* self, const Args&) {
  // The false second field is fixed here, as it is for min and max; no argument can set it.
  return wrap(AggExpression::Count{tree(self), false});
}
const FunctionDecl kCount{{"count", {}, "Expression", "Count aggregation"}, &count, "Expression"};

ObjectRef mean(PyObject* self, const Args&) {
  return wrap(AggExpression::Mean{tree(self)});
}
const FunctionDecl kMean{{"mean", {}, "Expression", "Average aggregation"}, &mean, "Expression"};

ObjectRef median(PyObject* self, const Args&) {
  return wrap(AggExpression::Median{tree(self)});
}
const FunctionDecl kMedian{
    {"median", {}, "Expression", "Median aggregation"}, &median, "Expression"};

ObjectRef minimum(PyObject* self, const Args&) {
  return wrap(AggExpression::Min{tree(self), false});
}
const FunctionDecl kMin{{"min", {}, "Expression", "Minimum aggregation"}, &minimum, "Expression"};

ObjectRef maximum(PyObject* self, const Args&) {
  return wrap(AggExpression::Max{tree(self), false});
}
const FunctionDecl kMax{{"max", {}, "Expression", "Maximum aggregation"}, &maximum, "Expression"};

ObjectRef absolute(PyObject* self, const Args&) {
  return wrap(MathFn::Abs{tree(self)});
}
const FunctionDecl kAbs{
    {"abs", {}, "Expression", "Calculate absolute value"}, &absolute, "Expression"};

ObjectRef std_dev(PyObject* self, const Args&) {
  // The second field is fixed at 1 here and in var; neither method takes an argument that changes
  // it.
  return wrap(AggExpression::StandardDeviation{tree(self), 1});
}
const FunctionDecl kStd{
    {"std", {}, "Expression", "Standard deviation aggregation"}, &std_dev, "Expression"};

ObjectRef var(PyObject* self, const Args&) {
  return wrap(AggExpression::Variance{tree(self), 1});
}
const FunctionDecl kVar{{"var", {}, "Expression", "Variance aggregation"}, &var, "Expression"};

ObjectRef n_unique(PyObject* self, const Args&) {
  return wrap(AggExpression::NUnique{tree(self)});
}
const FunctionDecl kNUnique{
    {"n_unique", {}, "Expression", "Returns the number of unique (distinct) values"},
    &n_unique,
    "Expression"};

ObjectRef to_null(PyObject* self, const Args&) {
  // Built directly as the Null variant of Expression, with the receiver's tree kept so the node
  // still refers to it.
  return wrap(orvik::Expression(orvik::Expression::Null{tree(self)}));
}
const FunctionDecl kNull{
    {"null", {}, "Expression", "Converts all values to null while preserving the datatype"},
    &to_null,
    "Expression"};

ObjectRef first(PyObject* self, const Args&) {
  return wrap(AggExpression::First{tree(self)});
}
const FunctionDecl kFirst{
    {"first", {}, "Expression", "First value in group"}, &first, "Expression"};

ObjectRef last(PyObject* self, const Args&) {
  return wrap(AggExpression::Last{tree(self)});
}
const FunctionDecl kLast{{"last", {}, "Expression", "Last value in group"}, &last, "Expression"};

ObjectRef product(PyObject* self, const Args&) {
  return wrap(AggExpression::Product{tree(self)});
}
const FunctionDecl kProduct{
    {"product", {}, "Expression", "Product of values"}, &product, "Expression"};

// ---- round and coalesce ------------------------------------------------------

ObjectRef round_to(PyObject* self, const Args& args) {
  // The receiver is taken before the argument is converted; a failing conversion of decimals
  // raises and leaves the receiver unchanged either way.
  ExpressionPtr input = tree(self);
  std::uint32_t decimals = args.convert(0, to_u32);
  // Ties round away from zero: with decimals 0, 2.5 gives 3 and -2.5 gives -3.
  return wrap(orvik::Expression(
      orvik::Expression::Round{std::move(input), decimals, RoundMode::HalfAwayFromZero}));
}
const FunctionDecl kRound{{"round",
                           {{"decimals", "int"}},
                           "Expression",
                           "Round to the specified number of decimal places"},
                          &round_to,
                          "Expression"};

ObjectRef coalesce(PyObject* self, const Args& args) {
  ExpressionPtr input = tree(self);
  // A list first; when that fails for any reason, a single expression, whose
  // failure is the one reported.
  std::vector<ExpressionPtr> others;
  // col("a").coalesce([col("b"), lit_str("x")]) takes this branch; col("a").coalesce(col("b"))
  // fails the list extraction and falls to the single-expression path; an empty list succeeds here
  // and leaves only the receiver.
  if (auto list = attempt([&] { return extract_expression_ptr_list(args.get(0)); })) {
    others = std::move(*list);
  } else {
    // When neither form fits, the error of this conversion is the one the caller sees, because the
    // list attempt's failure was discarded.
    others = {args.convert(0, extract_expression_ptr)};
  }
  // The receiver always comes first and the others keep their given order, so coalesce([b, c]) on
  // a yields Coalesce[a, b, c] and the first non-null is looked for in that order.
  std::vector<ExpressionPtr> list;
  list.reserve(others.size() + 1);
  list.push_back(std::move(input));
  for (ExpressionPtr& other : others) list.push_back(std::move(other));
  return wrap(orvik::Expression(orvik::Expression::Coalesce{std::move(list)}));
}
const FunctionDecl kCoalesce{
    {"coalesce",
     {{"others", "Expression | typing.Sequence[Expression]"}},
     "Expression",
     "Returns the first non-null value from the given expressions.\n\n"
     "Args:\n"
     "    others: a single fallback expression or a list of fallback expressions,\n"
     "        tried in order after this one.\n\n"
     "Examples:\n"
     "    >>> col(\"nickname\").coalesce(col(\"first_name\"))\n"
     "    >>> col(\"a\").coalesce([col(\"b\"), lit_str(\"unknown\")])"},
    &coalesce,
    "Expression"};

// ---- text conditions and string functions -----------------------------------

template <class Kind>
ObjectRef text_condition(PyObject* self, const Args& args) {
  // The argument is a plain str rather than an Expression, so contains("ab") matches that fixed
  // text; the false third field is set for all three kinds.
  ExpressionPtr input = tree(self);
  std::string text = args.convert(0, to_string);
  // Goes through wrap(Condition), so these methods return Expression objects holding a condition,
  // usable with & and | directly.
  return wrap(orvik::Condition(Kind{std::move(input), std::move(text), false}));
}
const FunctionDecl kContains{
    {"contains", {{"other", "str"}}, "Expression", "Check if string contains substring"},
    &text_condition<orvik::Condition::Contains>,
    "Expression"};
const FunctionDecl kStartsWith{
    {"starts_with", {{"other", "str"}}, "Expression", "Check if string starts with substring"},
    &text_condition<orvik::Condition::StartsWith>,
    "Expression"};
const FunctionDecl kEndsWith{
    {"ends_with", {{"other", "str"}}, "Expression", "Check if string ends with substring"},
    &text_condition<orvik::Condition::EndsWith>,
    "Expression"};

// A string function of the receiver and one expression argument.
template <class Kind>
ObjectRef string_fn_with(PyObject* self, const Args& args) {
  // Both operands are Expressions; a bare Python int for zfill's len or a bare str for strip_chars
  // fails in extract_expression_ptr.
  ExpressionPtr input = tree(self);
  ExpressionPtr operand = args.convert(0, extract_expression_ptr);
  return wrap(StringFn(Kind{std::move(input), std::move(operand)}));
}
const FunctionDecl kZfill{{"zfill",
                           {{"len", "Expression"}},
                           "Expression",
                           "Pad string with leading zeros to reach specified length"},
                          &string_fn_with<StringFn::Zfill>,
                          "Expression"};

ObjectRef uppercase(PyObject* self, const Args&) {
  // Uppercase and lowercase take only the receiver and build one StringFn node each.
  return wrap(StringFn::Uppercase{tree(self)});
}
const FunctionDecl kUppercase{
    {"uppercase", {}, "Expression", "Convert string to uppercase"}, &uppercase, "Expression"};

ObjectRef lowercase(PyObject* self, const Args&) {
  return wrap(StringFn::Lowercase{tree(self)});
}
const FunctionDecl kLowercase{
    {"lowercase", {}, "Expression", "Convert string to lowercase"}, &lowercase, "Expression"};

// The replacement family; `count` reads the count from the arguments (after
// pattern, value and literal, in parameter order).
template <class Count>
ObjectRef replace_n_with(PyObject* self, const Args& args, Count count) {
  // Arguments are read in parameter order, pattern, value, literal and then the count, so a bad
  // pattern raises before the count is looked at.
  ExpressionPtr input = tree(self);
  ExpressionPtr pattern = args.convert(0, extract_expression_ptr);
  ExpressionPtr value = args.convert(1, extract_expression_ptr);
  // literal has no default in the declarations, so omitting it fails here rather than falling back
  // to false.
  bool literal = args.convert(2, to_bool);
  // The count comes from the caller's lambda: 1 for replace, the optional n for replace_n, nothing
  // for replace_all.
  std::optional<std::int64_t> n = count(args);
  return wrap(
      StringFn::ReplaceN{std::move(input), std::move(pattern), std::move(value), literal, n});
}

ObjectRef replace(PyObject* self, const Args& args) {
  // A fixed count of 1 limits replace to the first match.
  return replace_n_with(self, args, [](const Args&) { return std::optional<std::int64_t>(1); });
}
const FunctionDecl kReplace{
    {"replace",
     {{"pattern", "Expression"}, {"value", "Expression"}, {"literal", "bool"}},
     "Expression",
     "Replace the first occurrence of a pattern with a value"},
    &replace,
    "Expression"};

ObjectRef replace_n(PyObject* self, const Args& args) {
  // With n absent or None this yields an empty optional, so replace_n(p, v, lit, None) builds the
  // same node as replace_all(p, v, lit).
  return replace_n_with(self, args, [](const Args& a) { return a.optional(3, to_i64); });
}
const FunctionDecl kReplaceN{
    {"replace_n",
     {{"pattern", "Expression"}, {"value", "Expression"}, {"literal", "bool"}, {"n", "int | None"}},
     "Expression",
     "Replace n occurrences of a pattern with a value"},
    &replace_n,
    "Expression"};

ObjectRef replace_all(PyObject* self, const Args& args) {
  // An empty count means no limit on the number of replacements.
  return replace_n_with(self, args, [](const Args&) { return std::optional<std::int64_t>(); });
}
const FunctionDecl kReplaceAll{
    {"replace_all",
     {{"pattern", "Expression"}, {"value", "Expression"}, {"literal", "bool"}},
     "Expression",
     "Replace all occurrences of a pattern with a value"},
    &replace_all,
    "Expression"};

const FunctionDecl kStripChars{{"strip_chars",
                                {{"chars", "Expression"}},
                                "Expression",
                                "Remove leading and trailing occurrences of specified characters"},
                               &string_fn_with<StringFn::StripChars>,
                               "Expression"};
const FunctionDecl kStripCharsEnd{{"strip_chars_end",
                                   {{"chars", "Expression"}},
                                   "Expression",
                                   "Remove trailing occurrences of specified characters"},
                                  &string_fn_with<StringFn::StripCharsEnd>,
                                  "Expression"};
const FunctionDecl kStripCharsStart{{"strip_chars_start",
                                     {{"chars", "Expression"}},
                                     "Expression",
                                     "Remove leading occurrences of specified characters"},
                                    &string_fn_with<StringFn::StripCharsStart>,
                                    "Expression"};
const FunctionDecl kStripPrefix{{"strip_prefix",
                                 {{"prefix", "Expression"}},
                                 "Expression",
                                 "Remove an exact substring prefix if present"},
                                &string_fn_with<StringFn::StripPrefix>,
                                "Expression"};
const FunctionDecl kStripSuffix{{"strip_suffix",
                                 {{"suffix", "Expression"}},
                                 "Expression",
                                 "Remove an exact substring suffix if present"},
                                &string_fn_with<StringFn::StripSuffix>,
                                "Expression"};

// ---- comparison conditions ----------------------------------------------------

template <class Kind>
ObjectRef comparison_condition(PyObject* self, const Args& args) {
  ExpressionPtr left = tree(self);
  ExpressionPtr right = args.convert(0, extract_expression_ptr);
  // Equals carries an extra false field, so it is built apart from the two-field kinds Less,
  // LessOrEqual, Greater and GreaterOrEqual.
  if constexpr (std::is_same_v<Kind, orvik::Condition::Equals>) {
    // wrap_condition returns a Condition object for use with when(), unlike the operators, which
    // return an Expression holding the same condition.
    return wrap_condition(Kind{std::move(left), std::move(right), false});
  } else {
    return wrap_condition(Kind{std::move(left), std::move(right)});
  }
}
const FunctionDecl kEqCondition{{"eq_condition",
                                 {{"other", "Expression"}},
                                 "Condition",
                                 "Creates an equality condition (for use with when())"},
                                &comparison_condition<orvik::Condition::Equals>,
                                "Expression"};
const FunctionDecl kLtCondition{{"lt_condition",
                                 {{"other", "Expression"}},
                                 "Condition",
                                 "Creates a less than condition (for use with when())"},
                                &comparison_condition<orvik::Condition::Less>,
                                "Expression"};
const FunctionDecl kLeCondition{{"le_condition",
                                 {{"other", "Expression"}},
                                 "Condition",
                                 "Creates a less than or equal condition (for use with when())"},
                                &comparison_condition<orvik::Condition::LessOrEqual>,
                                "Expression"};
const FunctionDecl kGtCondition{{"gt_condition",
                                 {{"other", "Expression"}},
                                 "Condition",
                                 "Creates a greater than condition (for use with when())"},
                                &comparison_condition<orvik::Condition::Greater>,
                                "Expression"};
const FunctionDecl kGeCondition{{"ge_condition",
                                 {{"other", "Expression"}},
                                 "Condition",
                                 "Creates a greater than or equal condition (for use with when())"},
                                &comparison_condition<orvik::Condition::GreaterOrEqual>,
                                "Expression"};

ObjectRef is_null_condition(PyObject* self, const Args&) {
  // Same IsEmpty node as is_null, but returned as a Condition object.
  return wrap_condition(orvik::Condition::IsEmpty{tree(self)});
}
const FunctionDecl kIsNullCondition{
    {"is_null_condition", {}, "Condition", "True if the value is null or empty"},
    &is_null_condition,
    "Expression"};

// ---- rank, sort, over -----------------------------------------------------------

ObjectRef rank(PyObject* self, const Args& args) {
  ExpressionPtr input = tree(self);
  // A missing method means "average"; any given text is lowered before matching, so "Dense" and
  // "DENSE" both select the dense method.
  std::string method_text = args.get(0) ? args.convert(0, to_string) : "average";
  bool descending = optional_bool(args, 1);
  // seed is passed on whatever the method is, not only for "random"; a missing seed stays empty.
  std::optional<std::uint64_t> seed = args.optional(2, to_u64);
  const std::string key = lower(method_text);
  RankMethod method;
  if (key == "average")
    method = RankMethod::Average;
  else if (key == "min")
    method = RankMethod::Min;
  else if (key == "max")
    method = RankMethod::Max;
  else if (key == "dense")
    method = RankMethod::Dense;
  else if (key == "ordinal")
    method = RankMethod::Ordinal;
  else if (key == "random")
    method = RankMethod::Random;
  else {
    // The message quotes the text as given, before lowering, so the caller sees their own
    // spelling.
    throw value_error("Invalid rank method '" + method_text +
                      "'. Use: average, min, max, dense, ordinal, or random");
  }
  // descending sits in RankOptions next to the method, while seed is a separate field of the Rank
  // node.
  return wrap(MathFn::Rank{std::move(input), RankOptions{method, descending}, seed});
}
const FunctionDecl kRank{
    {"rank",
     {{"method", "str", "\"average\""},
      {"descending", "bool", "False"},
      {"seed", "int | None", "None"}},
     "Expression",
     "Rank values with flexible options\n\n"
     "Args:\n"
     "    method: how equal values are ranked: \"average\", \"min\", \"max\", \"dense\",\n"
     "        \"ordinal\" or \"random\" (default \"average\").\n"
     "    descending: rank in descending order (default False).\n"
     "    seed: seed for the \"random\" method (default None).\n\n"
     "Examples:\n"
     "    >>> col(\"score\").rank()\n"
     "    >>> col(\"score\").rank(method=\"dense\", descending=True)"},
    &rank,
    "Expression"};

ObjectRef sort(PyObject* self, const Args& args) {
  ExpressionPtr input = tree(self);
  SortOptions options;
  // The three flags map to arguments 0, 1 and 2; each is false when absent or None, so sort() with
  // no arguments builds default options.
  options.descending = optional_bool(args, 0);
  options.nulls_last = optional_bool(args, 1);
  options.maintain_order = optional_bool(args, 2);
  return wrap(orvik::Expression(orvik::Expression::Sort{std::move(input), options}));
}
const FunctionDecl kSort{
    {"sort",
     {{"descending", "bool", "False"},
      {"nulls_last", "bool", "False"},
      {"maintain_order", "bool", "False"}},
     "Expression",
     "Sort expression with flexible options\n\n"
     "Args:\n"
     "    descending: sort in descending order (default False).\n"
     "    nulls_last: place nulls last (default False).\n"
     "    maintain_order: keep the order of equal elements (default False).\n\n"
     "Examples:\n"
     "    >>> col(\"price\").sort()\n"
     "    >>> col(\"price\").sort(descending=True, nulls_last=True)"},
    &sort,
    "Expression"};

ObjectRef over(PyObject* self, const Args& args) {
  ExpressionPtr input = tree(self);
  // Both lists are optional: with neither given the node has no partition and no ordering, and the
  // window covers the whole column.
  auto partition_by = args.optional(0, extract_expression_ptr_list);
  auto order_by = args.optional(1, extract_expression_ptr_list);
  bool order_descending = optional_bool(args, 2);
  bool order_nulls_last = optional_bool(args, 3);
  // Like rank, the mapping is matched after lowering, so "GroupsToRows" lowers to "groupstorows"
  // and is accepted by the second spelling.
  std::string mapping_text = args.get(4) ? args.convert(4, to_string) : "groups_to_rows";
  const std::string key = lower(mapping_text);
  WindowMapping mapping;
  if (key == "groups_to_rows" || key == "groupstorows")
    mapping = WindowMapping::GroupsToRows;
  else if (key == "explode")
    mapping = WindowMapping::Explode;
  else {
    throw value_error("Invalid window mapping '" + mapping_text +
                      "'. Use: groups_to_rows or explode");
  }
  // order_descending and order_nulls_last are used only when order_by is given; without order_by
  // they are read and checked but leave no trace in the node.
  std::optional<orvik::Expression::OrderBy> ordering;
  if (order_by) {
    // maintain_order is fixed at false for the window ordering; no argument of over reaches it.
    ordering.emplace(std::move(*order_by), SortOptions{order_descending, order_nulls_last, false});
  }
  return wrap(orvik::Expression(orvik::Expression::Over{std::move(input), std::move(partition_by),
                                                        std::move(ordering), mapping}));
}
const FunctionDecl kOver{
    {"over",
     {{"partition_by", "typing.Sequence[Expression] | None", "None"},
      {"order_by", "typing.Sequence[Expression] | None", "None"},
      {"order_descending", "bool", "False"},
      {"order_nulls_last", "bool", "False"},
      {"mapping", "str", "\"groups_to_rows\""}},
     "Expression",
     "Apply a window function over partitions with optional ordering\n\n"
     "Args:\n"
     "    partition_by: optional list of expressions that split the rows into\n"
     "        partitions (default None).\n"
     "    order_by: optional list of expressions that order the rows inside each\n"
     "        partition (default None).\n"
     "    order_descending: order descending (default False).\n"
     "    order_nulls_last: place nulls last in the ordering (default False).\n"
     "    mapping: how results map back to rows: \"groups_to_rows\" or \"explode\"\n"
     "        (default \"groups_to_rows\").\n\n"
     "Examples:\n"
     "    >>> col(\"sales\").sum().over(partition_by=[col(\"region\")])\n"
     "    >>> col(\"sales\").rank().over([col(\"region\")], order_by=[col(\"date\")])"},
    &over,
    "Expression"};

// ---- operators ------------------------------------------------------------------

PyObject* not_implemented() {
  // A slot must hand back a new reference, so the NotImplemented singleton is taken into an
  // ObjectRef and released to the caller.
  return ObjectRef::borrow(Py_NotImplemented).release();
}

// A binary operator: NotImplemented unless both operands are expressions, so
// that Python's own rules decide for anything else.
template <orvik::Expression (*Build)(ExpressionPtr, ExpressionPtr)>
PyObject* binary_slot(PyObject* left, PyObject* right) {
  // The nullptr given to guard is what the slot returns when the lambda throws, the CPython signal
  // that an exception has been set.
  return guard<PyObject*>(nullptr, [&] {
    // col("a") + 1 returns NotImplemented here and int declines too, so Python raises TypeError;
    // mixing in a plain value needs a literal expression.
    if (!Class::is_instance(left) || !Class::is_instance(right)) return not_implemented();
    ExpressionPtr l = tree(left);
    ExpressionPtr r = tree(right);
    // Both trees are shared into the new node, so a + b costs the same however large a and b are.
    return wrap(Build(std::move(l), std::move(r))).release();
  });
}

// One instantiation per operator; the template argument picks the operator stored in the
// BinaryExpression.
template <BinaryOperator Op>
orvik::Expression arithmetic(ExpressionPtr l, ExpressionPtr r) {
  return orvik::Expression(orvik::Expression::BinaryExpression{Op, std::move(l), std::move(r)});
}

// No flattening: (a & b) & c holds And([And([a, b]), c]).
orvik::Expression conjunction(ExpressionPtr l, ExpressionPtr r) {
  // Each side goes through as_condition, so (col("a") > col("b")) & col("flag") becomes
  // And([Greater(a, b), Equals(flag, true, false)]).
  ConditionPtr left = as_condition(l);
  ConditionPtr right = as_condition(r);
  return orvik::Condition(orvik::Condition::And{{std::move(left), std::move(right)}});
}

// Same lifting as conjunction, with Or in place of And and no flattening either.
orvik::Expression disjunction(ExpressionPtr l, ExpressionPtr r) {
  ConditionPtr left = as_condition(l);
  ConditionPtr right = as_condition(r);
  return orvik::Condition(orvik::Condition::Or{{std::move(left), std::move(right)}});
}

// This unary slot only receives instances of this type, so no instance check is needed before
// reading the tree.
PyObject* invert_slot(PyObject* operand) {
  return guard<PyObject*>(nullptr, [&] {
    // ~col("a") on a non-condition becomes Not(Equals(a, true, false)) through as_condition.
    return wrap(orvik::Condition(orvik::Condition::Not{as_condition(tree(operand))})).release();
  });
}

PyObject* richcompare_slot(PyObject* left, PyObject* right, int op) {
  return guard<PyObject*>(nullptr, [&] {
    // For == and != with a non-Expression, both sides declining makes Python fall back to
    // identity, so col("a") == 1 gives plain False rather than a condition; for <, <=, > and >= it
    // raises TypeError.
    if (!Class::is_instance(left) || !Class::is_instance(right)) return not_implemented();
    ExpressionPtr l = tree(left);
    ExpressionPtr r = tree(right);
    using C = orvik::Condition;
    switch (op) {
      case Py_LT:
        return wrap(C(C::Less{std::move(l), std::move(r)})).release();
      case Py_LE:
        return wrap(C(C::LessOrEqual{std::move(l), std::move(r)})).release();
      case Py_EQ:
        return wrap(C(C::Equals{std::move(l), std::move(r), false})).release();
      case Py_NE:
        // There is no not-equal node: != is Not around the same Equals node that == builds.
        return wrap(C(C::Not{share(C(C::Equals{std::move(l), std::move(r), false}))})).release();
      case Py_GT:
        return wrap(C(C::Greater{std::move(l), std::move(r)})).release();
      case Py_GE:
        return wrap(C(C::GreaterOrEqual{std::move(l), std::move(r)})).release();
      default:
        // Python passes only the six comparison codes; any other value is turned into a Python
        // exception by guard.
        throw std::logic_error("invalid compareop");
    }
  });
}

// An expression holds a value per row: taken as true, it would make `a and b`
// keep only b and `a < b < c` only b < c.
constexpr TruthRefusal kTruth{
    "Expression",
    "the truth value of an Expression is ambiguous: combine conditions with &, | and ~, "
    "and put each comparison in parentheses",
    "Always raises TypeError: an Expression has one value per row, not one truth value\n\n"
    "`and`, `or`, `not`, `if`, `x in [...]` and chained comparisons (a < b < c) ask for one\n"
    "and would silently drop a condition. Combine conditions with &, | and ~, each\n"
    "comparison in parentheses: (col(\"a\") > lit_int(0)) & (col(\"a\") < lit_int(9))."};

template <class F>
void* slot_fn(F* function) {
  // PyType_Slot stores each slot as an untyped pointer; this keeps the cast in one place for every
  // slot registration.
  return reinterpret_cast<void*>(function);
}

}  // namespace

bool is_expression(PyObject* value) {
  // True for instances of the Expression type and its subclasses as is_instance decides; Condition
  // objects do not count.
  return Class::is_instance(value);
}

PyTypeObject* expression_type() {
  // The type is built once, on the first call, and cached; later calls, including those from
  // wrap_expression_ptr, return the same object.
  if (Class::type() != nullptr) return Class::type();
  // Each instance stores a PyExpression in place; dealloc runs its destructor, dropping this
  // object's share of the tree.
  ClassBuilder builder("Expression", sizeof(Instance<PyExpression>), &Class::dealloc);
  builder.doc("Python wrapper for expressions with full operation support");
  add_method<&kIsNull>(builder);
  add_method<&kSum>(builder);
  add_method<&kCount>(builder);
  add_method<&kMean>(builder);
  add_method<&kMedian>(builder);
  add_method<&kMin>(builder);
  add_method<&kMax>(builder);
  add_method<&kAbs>(builder);
  add_method<&kStd>(builder);
  add_method<&kVar>(builder);
  add_method<&kNUnique>(builder);
  add_method<&kNull>(builder);
  add_method<&kFirst>(builder);
  add_method<&kLast>(builder);
  add_method<&kProduct>(builder);
  add_method<&kRound>(builder);
  add_method<&kCoalesce>(builder);
  add_method<&kContains>(builder);
  add_method<&kStartsWith>(builder);
  add_method<&kEndsWith>(builder);
  add_method<&kZfill>(builder);
  add_method<&kUppercase>(builder);
  add_method<&kLowercase>(builder);
  add_method<&kReplace>(builder);
  add_method<&kReplaceN>(builder);
  add_method<&kReplaceAll>(builder);
  add_method<&kStripChars>(builder);
  add_method<&kStripCharsEnd>(builder);
  add_method<&kStripCharsStart>(builder);
  add_method<&kStripPrefix>(builder);
  add_method<&kStripSuffix>(builder);
  add_method<&kEqCondition>(builder);
  add_method<&kLtCondition>(builder);
  add_method<&kLeCondition>(builder);
  add_method<&kGtCondition>(builder);
  add_method<&kGeCondition>(builder);
  add_method<&kIsNullCondition>(builder);
  add_method<&kRank>(builder);
  add_method<&kSort>(builder);
  add_method<&kOver>(builder);
  // Makes bool() on an Expression raise TypeError with the kTruth message, so `and`, `or`, `if`
  // and chained comparisons fail loudly.
  refuse_truth_value<kTruth>(builder);
  // Every binary slot shares binary_slot, so each operator declines any operand that is not an
  // Expression.
  builder.slot(Py_nb_add, slot_fn(&binary_slot<&arithmetic<BinaryOperator::Add>>));
  builder.slot(Py_nb_subtract, slot_fn(&binary_slot<&arithmetic<BinaryOperator::Subtract>>));
  builder.slot(Py_nb_multiply, slot_fn(&binary_slot<&arithmetic<BinaryOperator::Multiply>>));
  builder.slot(Py_nb_true_divide, slot_fn(&binary_slot<&arithmetic<BinaryOperator::Divide>>));
  // & and | build conditions through as_condition, while +, -, * and / build arithmetic nodes.
  builder.slot(Py_nb_and, slot_fn(&binary_slot<&conjunction>));
  builder.slot(Py_nb_or, slot_fn(&binary_slot<&disjunction>));
  builder.slot(Py_nb_invert, slot_fn(&invert_slot));
  // Comparisons without a hash: the type is made unhashable.
  builder.slot(Py_tp_richcompare, slot_fn(&richcompare_slot));
  // These lines only feed the generated type stub; the `type: ignore` markers cover __eq__ and
  // __ne__ returning an Expression instead of bool and __hash__ being None.
  for (const char* line : {
           "def __add__(self, other: Expression, /) -> Expression: ...",
           "def __sub__(self, other: Expression, /) -> Expression: ...",
           "def __mul__(self, other: Expression, /) -> Expression: ...",
           "def __truediv__(self, other: Expression, /) -> Expression: ...",
           "def __and__(self, other: Expression, /) -> Expression: ...",
           "def __or__(self, other: Expression, /) -> Expression: ...",
           // The slot machinery also publishes the reflected names; Python
           // never reaches them for two expressions, and they decline the rest.
           "def __radd__(self, other: Expression, /) -> Expression: ...",
           "def __rsub__(self, other: Expression, /) -> Expression: ...",
           "def __rmul__(self, other: Expression, /) -> Expression: ...",
           "def __rtruediv__(self, other: Expression, /) -> Expression: ...",
           "def __rand__(self, other: Expression, /) -> Expression: ...",
           "def __ror__(self, other: Expression, /) -> Expression: ...",
           "def __invert__(self) -> Expression: ...",
           "def __lt__(self, other: Expression, /) -> Expression: ...",
           "def __le__(self, other: Expression, /) -> Expression: ...",
           "def __eq__(self, other: object, /) -> Expression: ...  # type: ignore[override]",
           "def __ne__(self, other: object, /) -> Expression: ...  # type: ignore[override]",
           "def __gt__(self, other: Expression, /) -> Expression: ...",
           "def __ge__(self, other: Expression, /) -> Expression: ...",
           "__hash__: typing.ClassVar[None]  # type: ignore[assignment]",
       }) {
    // Stub lines are recorded in the order given, after the methods added above.
    builder.stub_line(line);
  }
  // The type is stored before it is returned, so a nested call made later finds it cached.
  Class::set_type(builder.build());
  return Class::type();
}

ExpressionPtr extract_expression_ptr(PyObject* value) {
  // Raises unless the object is an Expression, naming "Expression" as the expected type, before
  // the tree is read.
  Class::expect(value, "Expression");
  return tree(value);
}

orvik::Expression extract_expression(PyObject* value) {
  // Returns an Expression value made from the shared node, for callers that need an owned value
  // rather than a share.
  return *extract_expression_ptr(value);
}

ObjectRef wrap_expression_ptr(ExpressionPtr value) {
  // Passes expression_type() so the type exists even when an Expression is made before the module
  // has asked for it.
  return Class::create(PyExpression{std::move(value)}, expression_type());
}

ObjectRef wrap_expression(orvik::Expression value) {
  // Puts a newly built node behind a shared pointer; every wrap overload above ends here.
  return wrap_expression_ptr(share(std::move(value)));
}

std::vector<ExpressionPtr> extract_expression_ptr_list(PyObject* value) {
  // Converts each element with extract_expression_ptr; the first element that is not an Expression
  // makes the whole conversion fail.
  return to_vector(value, extract_expression_ptr);
}

}  // namespace orvik::py

// Test hook, reached with ctypes from the Python tests: the JSON of an
// Expression or Condition object (indented unless `compact`), or null for
// any other object.
extern "C" __attribute__((visibility("default"))) const char* orvik_test_expression_json(
    PyObject* object, int compact) {
  using namespace orvik::py;
  // The returned pointer points into this static string, so it stays valid only until the next
  // call writes new text into it.
  static std::string text;
  // Any nonzero compact selects the compact layout; zero gives indented JSON.
  auto layout = compact ? orvik::json::Layout::Compact : orvik::json::Layout::Indented;
  // Expressions are checked first; an object that is neither Expression nor Condition gets nullptr
  // and leaves the previous text in place.
  if (is_expression(object)) {
    text = orvik::json::to_json(*extract_expression_ptr(object), layout);
  } else if (is_condition(object)) {
    text = orvik::json::to_json(*extract_condition_ptr(object), layout);
  } else {
    return nullptr;
  }
  // The pointer belongs to the function's static string; the caller must not free it and should
  // copy the text before calling again.
  return text.c_str();
}
