/*
 * Converts Expression trees to and from the json layer's tagged-variant form, and also supplies
 * their equality and destruction. Reading starts in json::deserialize<Expression>, which resolves
 * an alternative by name and hands its payload to a reader for that shape. Child expressions
 * re-enter through read_expression_ptr, so every nested level passes back through the deserialize
 * entry point. Writing mirrors this: serialize visits the variant and emits either a newtype
 * variant with one payload or a struct variant with named fields, and reaches children through
 * serialize again. Reading, writing and equality each do their work for a level inside with_stack,
 * and the destructor hands children to detail::tear_down instead of freeing them in place.
 */
#include "orvik/value/expression.hpp"

#include "orvik/support/stack.hpp"
#include "teardown.hpp"
#include "tree_io.hpp"

namespace orvik {
namespace {

// Type name passed to every begin_*_variant call in the writer.
constexpr std::string_view kType = "Expression";

// Field lists for the struct-variant alternatives; a name's position is the field number the
// reader callbacks switch on, and the writer emits fields in the same order.
constexpr json::FieldSpec kStringConcatFields[] = {
    {"expressions"}, {"separator"}, {"ignore_nulls"}};
constexpr json::FieldSpec kBinaryFields[] = {{"operator"}, {"left"}, {"right"}};
constexpr json::FieldSpec kRoundFields[] = {{"input"}, {"decimals"}, {"round_mode"}};
constexpr json::FieldSpec kRowNumberFields[] = {{"offset"}};
constexpr json::FieldSpec kSortFields[] = {{"input"}, {"sort_options"}};
// partition_by and order_by carry the second flag; the writer emits none for them when they hold
// no value.
constexpr json::FieldSpec kOverFields[] = {
    {"input"}, {"partition_by", true}, {"order_by", true}, {"options"}};

// Alternative positions in the order of Expression::kVariantNames; the reader switches on these
// and the writer sends expression.index() as the tag, so this list, the name table and the
// variant's alternative order must agree.
enum Index : std::size_t {
  kStringConcat,
  kCoalesce,
  kNull,
  kBinaryExpression,
  kMathFn,
  kAggExpression,
  kValue,
  kRound,
  kRowNumber,
  kSort,
  kOver,
  kRuleSet,
  kCondition,
  kStringFn,
};

// ---- reading ----------------------------------------------------------------

Expected<Expression, Error> read_string_concat(std::optional<json::Value>&& payload) {
  // Fields land directly in out as they are read: field 0 is the expression list, 1 the separator,
  // and any other number the ignore_nulls flag.
  Expression::StringConcat out;
  ORVIK_TRY(json::read_struct_variant_payload(
      std::move(payload), kStringConcatFields, [&](std::size_t field, json::Value&& value) {
        switch (field) {
          case 0:
            return orvik::assign(out.expressions, detail::read_expression_list(std::move(value)));
          case 1:
            return orvik::assign(out.separator, json::read_string(std::move(value)));
          default:
            return orvik::assign(out.ignore_nulls, json::read_bool(std::move(value)));
        }
      }));
  return Expression(std::move(out));
}

Expected<Expression, Error> read_coalesce(std::optional<json::Value>&& payload) {
  ORVIK_TRY_ASSIGN(json::Value value, json::read_newtype_payload(std::move(payload)));
  ORVIK_TRY_ASSIGN(std::vector<ExpressionPtr> expressions,
                   detail::read_expression_list(std::move(value)));
  // A coalesce needs at least one operand: a payload holding an empty list fails with this error,
  // while a one-element list is accepted.
  if (expressions.empty()) return Unexpected(Error{"Expected vector to have at least one element"});
  return Expression(Expression::Coalesce{std::move(expressions)});
}

Expected<Expression, Error> read_binary(std::optional<json::Value>&& payload) {
  // op starts empty and is dereferenced without a check when the result is built, so this path
  // needs the operator field to have been assigned by the struct read.
  std::optional<BinaryOperator> op;
  ExpressionPtr left;
  ExpressionPtr right;
  ORVIK_TRY(json::read_struct_variant_payload(
      std::move(payload), kBinaryFields, [&](std::size_t field, json::Value&& value) {
        switch (field) {
          case 0:
            return orvik::assign(op, json::deserialize<BinaryOperator>(std::move(value)));
          case 1:
            return orvik::assign(left, read_expression_ptr(std::move(value)));
          default:
            return orvik::assign(right, read_expression_ptr(std::move(value)));
        }
      }));
  return Expression(Expression::BinaryExpression{*op, std::move(left), std::move(right)});
}

Expected<Expression, Error> read_round(std::optional<json::Value>&& payload) {
  ExpressionPtr input;
  // decimals is read as a 32-bit value here, while the writer emits it through u64.
  std::uint32_t decimals = 0;
  std::optional<RoundMode> round_mode;
  ORVIK_TRY(json::read_struct_variant_payload(
      std::move(payload), kRoundFields, [&](std::size_t field, json::Value&& value) {
        switch (field) {
          case 0:
            return orvik::assign(input, read_expression_ptr(std::move(value)));
          case 1:
            return orvik::assign(decimals, json::read_u32(std::move(value)));
          default:
            return orvik::assign(round_mode, json::deserialize<RoundMode>(std::move(value)));
        }
      }));
  return Expression(Expression::Round{std::move(input), decimals, *round_mode});
}

Expected<Expression, Error> read_row_number(std::optional<json::Value>&& payload) {
  // RowNumber has a single field, so the callback ignores the field number.
  std::int64_t offset = 0;
  ORVIK_TRY(json::read_struct_variant_payload(
      std::move(payload), kRowNumberFields, [&](std::size_t, json::Value&& value) {
        return orvik::assign(offset, json::read_i64(std::move(value)));
      }));
  return Expression(Expression::RowNumber{offset});
}

Expected<Expression, Error> read_sort(std::optional<json::Value>&& payload) {
  ExpressionPtr input;
  std::optional<SortOptions> sort_options;
  ORVIK_TRY(json::read_struct_variant_payload(
      std::move(payload), kSortFields, [&](std::size_t field, json::Value&& value) {
        // Field 0 is the input; any other field number is the sort options.
        if (field == 0) return orvik::assign(input, read_expression_ptr(std::move(value)));
        return orvik::assign(sort_options, json::deserialize<SortOptions>(std::move(value)));
      }));
  return Expression(Expression::Sort{std::move(input), *sort_options});
}

// null, or the pair [keys, sort options].
Expected<std::optional<Expression::OrderBy>, Error> read_order_by(json::Value&& value) {
  // A null order_by becomes an empty optional rather than an error.
  if (value.is_null()) return std::optional<Expression::OrderBy>();
  std::vector<ExpressionPtr> keys;
  std::optional<SortOptions> sort_options;
  // Element 0 of the pair is the key list and element 1 the sort options, the same order the
  // writer uses for its two-element tuple.
  ORVIK_TRY(json::read_pair(std::move(value), [&](std::size_t element, json::Value&& item) {
    if (element == 0) return orvik::assign(keys, detail::read_expression_list(std::move(item)));
    return orvik::assign(sort_options, json::deserialize<SortOptions>(std::move(item)));
  }));
  return std::optional<Expression::OrderBy>(std::in_place, std::move(keys), *sort_options);
}

Expected<Expression, Error> read_over(std::optional<json::Value>&& payload) {
  ExpressionPtr input;
  std::optional<std::vector<ExpressionPtr>> partition_by;
  std::optional<Expression::OrderBy> order_by;
  std::optional<WindowMapping> options;
  ORVIK_TRY(json::read_struct_variant_payload(
      std::move(payload), kOverFields, [&](std::size_t field, json::Value&& value) {
        switch (field) {
          case 0:
            return orvik::assign(input, read_expression_ptr(std::move(value)));
          case 1:
            // partition_by may itself be null; read_optional then leaves it empty and otherwise
            // reads it with the list reader.
            return orvik::assign(partition_by, json::read_optional<std::vector<ExpressionPtr>>(
                                                   std::move(value), detail::read_expression_list));
          case 2:
            return orvik::assign(order_by, read_order_by(std::move(value)));
          default:
            return orvik::assign(options, json::deserialize<WindowMapping>(std::move(value)));
        }
      }));
  return Expression(
      Expression::Over{std::move(input), std::move(partition_by), std::move(order_by), *options});
}

// A one-payload variant whose payload has a reader of its own.
template <class T>
Expected<Expression, Error> read_wrapped(std::optional<json::Value>&& payload) {
  // Unwraps the single payload and passes it to T's own json::deserialize; the result converts
  // straight into an Expression.
  ORVIK_TRY_ASSIGN(json::Value value, json::read_newtype_payload(std::move(payload)));
  ORVIK_TRY_ASSIGN(T inner, json::deserialize<T>(std::move(value)));
  return Expression(std::move(inner));
}

// read_variant resolves the name against Expression::kVariantNames and yields its position plus
// the raw payload, which each case passes on.
Expected<Expression, Error> read_expression_level(json::Value&& value) {
  ORVIK_TRY_ASSIGN(json::VariantAccess access,
                   json::read_variant(std::move(value), Expression::kVariantNames));
  switch (access.index) {
    case kStringConcat:
      return read_string_concat(std::move(access.payload));
    case kCoalesce:
      return read_coalesce(std::move(access.payload));
    // Null carries one child expression as its newtype payload, read by read_expression_payload.
    case kNull: {
      ORVIK_TRY_ASSIGN(ExpressionPtr input,
                       detail::read_expression_payload(std::move(access.payload)));
      return Expression(Expression::Null{std::move(input)});
    }
    case kBinaryExpression:
      return read_binary(std::move(access.payload));
    case kMathFn:
      return read_wrapped<MathFn>(std::move(access.payload));
    case kAggExpression:
      return read_wrapped<AggExpression>(std::move(access.payload));
    case kValue:
      return read_wrapped<PredicateValue>(std::move(access.payload));
    case kRound:
      return read_round(std::move(access.payload));
    case kRowNumber:
      return read_row_number(std::move(access.payload));
    case kSort:
      return read_sort(std::move(access.payload));
    case kOver:
      return read_over(std::move(access.payload));
    case kRuleSet:
      return read_wrapped<RuleSet>(std::move(access.payload));
    case kCondition:
      return read_wrapped<Condition>(std::move(access.payload));
    // The remaining position, kStringFn, takes the default branch.
    default:
      return read_wrapped<StringFn>(std::move(access.payload));
  }
}

// ---- writing ----------------------------------------------------------------

void write_expression_level(const Expression& expression, json::Serializer& out) {
  // The tag is the variant's own alternative position cast to 32 bits, and the name comes from the
  // expression itself.
  const auto index = static_cast<std::uint32_t>(expression.index());
  const std::string_view name = expression.variant_name();
  // Shared writer for each one-payload alternative: opens a newtype variant, serializes the
  // payload with its own serialize overload, then closes it.
  auto wrapped = [&](const auto& payload) {
    out.begin_newtype_variant(kType, index, name);
    serialize(payload, out);
    out.end_newtype_variant();
  };
  std::visit(detail::Overloaded{
                 [&](const Expression::StringConcat& v) {
                   // The count given to begin_struct_variant must equal the number of field calls
                   // that follow: 3 here, 1 for RowNumber, 2 for Sort and 4 for Over.
                   out.begin_struct_variant(kType, index, name, 3);
                   out.field("expressions");
                   detail::write_expressions(v.expressions, out);
                   out.field("separator");
                   out.string(v.separator);
                   out.field("ignore_nulls");
                   out.boolean(v.ignore_nulls);
                   out.end_struct_variant();
                 },
                 [&](const Expression::Coalesce& v) {
                   out.begin_newtype_variant(kType, index, name);
                   detail::write_expressions(v.expressions, out);
                   out.end_newtype_variant();
                 },
                 [&](const Expression::Null& v) { wrapped(*v.input); },
                 [&](const Expression::BinaryExpression& v) {
                   out.begin_struct_variant(kType, index, name, 3);
                   out.field("operator");
                   serialize(v.op, out);
                   out.field("left");
                   // Children are written through the public serialize, so each nested level
                   // enters with_stack again.
                   serialize(*v.left, out);
                   out.field("right");
                   serialize(*v.right, out);
                   out.end_struct_variant();
                 },
                 [&](const MathFn& v) { wrapped(v); },
                 [&](const AggExpression& v) { wrapped(v); },
                 [&](const PredicateValue& v) { wrapped(v); },
                 [&](const Expression::Round& v) {
                   out.begin_struct_variant(kType, index, name, 3);
                   out.field("input");
                   serialize(*v.input, out);
                   out.field("decimals");
                   // decimals is widened to u64 on write.
                   out.u64(v.decimals);
                   out.field("round_mode");
                   serialize(v.round_mode, out);
                   out.end_struct_variant();
                 },
                 [&](const Expression::RowNumber& v) {
                   out.begin_struct_variant(kType, index, name, 1);
                   out.field("offset");
                   out.i64(v.offset);
                   out.end_struct_variant();
                 },
                 [&](const Expression::Sort& v) {
                   out.begin_struct_variant(kType, index, name, 2);
                   out.field("input");
                   serialize(*v.input, out);
                   out.field("sort_options");
                   serialize(v.sort_options, out);
                   out.end_struct_variant();
                 },
                 [&](const Expression::Over& v) {
                   out.begin_struct_variant(kType, index, name, 4);
                   out.field("input");
                   serialize(*v.input, out);
                   out.field("partition_by");
                   // An absent partition_by is written as none, which read_optional in read_over
                   // reads back as an empty optional.
                   if (v.partition_by) {
                     detail::write_expressions(*v.partition_by, out);
                   } else {
                     out.none();
                   }
                   out.field("order_by");
                   if (v.order_by) {
                     // order_by is written as a 2-tuple of keys then sort options, the pair
                     // read_order_by expects; for example, with partition_by absent and order_by
                     // present, the output is none followed by this tuple.
                     out.begin_tuple(2);
                     detail::write_expressions(v.order_by->first, out);
                     serialize(v.order_by->second, out);
                     out.end_tuple();
                   } else {
                     out.none();
                   }
                   out.field("options");
                   serialize(v.options, out);
                   out.end_struct_variant();
                 },
                 [&](const RuleSet& v) { wrapped(v); },
                 [&](const Condition& v) { wrapped(v); },
                 [&](const StringFn& v) { wrapped(v); },
             },
             expression.variant());
}

}  // namespace

// Pointer children compare through detail::same, so identical pointers match without walking the
// subtree; partition_by and order_by must be present on both sides or absent on both, and present
// ones compare in full.
bool operator==(const Expression::Over& a, const Expression::Over& b) {
  if (!detail::same(a.input, b.input) || a.options != b.options) return false;
  if (a.partition_by.has_value() != b.partition_by.has_value()) return false;
  if (a.partition_by && !detail::same(*a.partition_by, *b.partition_by)) return false;
  if (a.order_by.has_value() != b.order_by.has_value()) return false;
  // If order_by is absent on both sides, this yields true.
  return !a.order_by || (a.order_by->second == b.order_by->second &&
                         detail::same(a.order_by->first, b.order_by->first));
}

// Instead of letting members free their subtrees, the visitor hands each owned child pointer or
// pointer list to sink.take, and MathFn, AggExpression, RuleSet, Condition and StringFn pass
// theirs through release_children; PredicateValue and RowNumber give none. For Over, the order_by
// keys are taken only when order_by holds a value, and its sort options stay behind.
Expression::~Expression() {
  detail::tear_down([this](detail::ChildSink& sink) {
    std::visit(detail::Overloaded{
                   [&](StringConcat& v) { sink.take(v.expressions); },
                   [&](Coalesce& v) { sink.take(v.expressions); },
                   [&](Null& v) { sink.take(v.input); },
                   [&](BinaryExpression& v) {
                     sink.take(v.left);
                     sink.take(v.right);
                   },
                   [&](MathFn& v) { detail::release_children(v, sink); },
                   [&](AggExpression& v) { detail::release_children(v, sink); },
                   [](PredicateValue&) {},
                   [&](Round& v) { sink.take(v.input); },
                   [](RowNumber&) {},
                   [&](Sort& v) { sink.take(v.input); },
                   [&](Over& v) {
                     sink.take(v.input);
                     sink.take(v.partition_by);
                     if (v.order_by) sink.take(v.order_by->first);
                   },
                   [&](RuleSet& v) { detail::release_children(v, sink); },
                   [&](Condition& v) { detail::release_children(v, sink); },
                   [&](StringFn& v) { detail::release_children(v, sink); },
               },
               variant_);
  });
}

bool operator==(const Expression& a, const Expression& b) {
  // Comparing an expression with itself returns true at once; otherwise the variant comparison,
  // run under with_stack, calls the held alternative's operator==, such as the Over overload
  // above.
  if (&a == &b) return true;
  return with_stack([&] { return a.variant_ == b.variant_; });
}

namespace detail {

// Two equal pointers, including two nulls, match; exactly one null never matches; otherwise the
// pointed-to expressions compare in depth.
bool same(const ExpressionPtr& a, const ExpressionPtr& b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return *a == *b;
}

}  // namespace detail

void serialize(const Expression& expression, json::Serializer& out) {
  // Each serialize of an Expression, including each nested child, does its level's work inside
  // with_stack.
  with_stack([&] { write_expression_level(expression, out); });
}

Expected<ExpressionPtr, Error> read_expression_ptr(json::Value&& value) {
  // Reads a full expression and passes it to share to obtain an ExpressionPtr; on a read failure
  // the error returns and nothing is shared.
  ORVIK_TRY_ASSIGN(Expression expression, json::deserialize<Expression>(std::move(value)));
  return share(std::move(expression));
}

}  // namespace orvik

namespace orvik::json {

// Nested children re-enter here through read_expression_ptr, so each level of reading runs under
// with_stack.
template <>
Expected<Expression, Error> deserialize<Expression>(Value&& value) {
  return with_stack([&] { return read_expression_level(std::move(value)); });
}

}  // namespace orvik::json
