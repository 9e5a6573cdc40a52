/*
 * Converts Condition trees to and from the JSON layer, and defines their equality and destruction.
 * Reading starts at deserialize<Condition>, which calls read_condition_level. That function asks
 * read_variant for the variant index and payload, then hands the payload to a reader for that
 * shape. Child conditions come back through read_condition_ptr, so nesting recurses one level at a
 * time. Writing starts at serialize, which calls write_condition_level; it emits the same shapes
 * and element orders the readers expect and calls serialize on each child. Each level of reading,
 * writing and comparing runs inside with_stack, and the destructor passes child pointers to the
 * sink that detail::tear_down supplies.
 */
#include "orvik/value/condition.hpp"

#include "orvik/support/stack.hpp"
#include "orvik/value/expression.hpp"
#include "teardown.hpp"
#include "tree_io.hpp"

namespace orvik {
namespace {

// Type name passed with every variant written or read, alongside the variant's own name.
constexpr std::string_view kType = "Condition";

// Positions in Condition::kVariantNames. read_variant reports a name's position there, and the
// switch in read_condition_level matches it against these enumerators, so they must stay in the
// names' order.
enum Index : std::size_t {
  kEquals,
  kLess,
  kLessOrEqual,
  kGreater,
  kGreaterOrEqual,
  kBetween,
  kStartsWith,
  kEndsWith,
  kContains,
  kIsEmpty,
  kTrue,
  kFalse,
  kAnd,
  kOr,
  kNot,
};

// Precondition: index is a valid position in kVariantNames; the readers only pass the index that
// read_variant returned.
std::string_view name_of(std::size_t index) {
  return Condition::kVariantNames[index];
}

// [left, right] of the four orderings.
template <class T>
Expected<Condition, Error> read_comparison(std::optional<json::Value>&& payload,
                                           std::size_t index) {
  T out;
  // The payload is read as a tuple of 2 elements: element 0 fills left and element 1 fills right,
  // each read by read_expression_ptr. A failure in any element returns early through ORVIK_TRY.
  ORVIK_TRY(json::read_tuple_payload(std::move(payload), kType, name_of(index), 2,
                                     [&](std::size_t element, json::Value&& value) {
                                       return orvik::assign(element == 0 ? out.left : out.right,
                                                            read_expression_ptr(std::move(value)));
                                     }));
  return Condition(std::move(out));
}

Expected<Condition, Error> read_equals(std::optional<json::Value>&& payload) {
  Condition::Equals out;
  ORVIK_TRY(json::read_tuple_payload(
      std::move(payload), kType, "Equals", 3, [&](std::size_t element, json::Value&& value) {
        // Elements 0 and 1 are expressions and element 2 is the boolean flag; the default branch
        // takes element 2, the last of the three read.
        switch (element) {
          case 0:
            return orvik::assign(out.left, read_expression_ptr(std::move(value)));
          case 1:
            return orvik::assign(out.right, read_expression_ptr(std::move(value)));
          default:
            return orvik::assign(out.flag, json::read_bool(std::move(value)));
        }
      }));
  return Condition(std::move(out));
}

Expected<Condition, Error> read_between(std::optional<json::Value>&& payload) {
  Condition::Between out;
  ORVIK_TRY(json::read_tuple_payload(
      std::move(payload), kType, "Between", 3, [&](std::size_t element, json::Value&& value) {
        // Element 0 fills first, 1 fills second, and 2 falls to the last branch of the nested
        // choice, filling third.
        ExpressionPtr& target = element == 0 ? out.first : (element == 1 ? out.second : out.third);
        return orvik::assign(target, read_expression_ptr(std::move(value)));
      }));
  return Condition(std::move(out));
}

// [input, text, flag] of the three text tests.
template <class T>
Expected<Condition, Error> read_text_test(std::optional<json::Value>&& payload, std::size_t index) {
  T out;
  ORVIK_TRY(json::read_tuple_payload(
      std::move(payload), kType, name_of(index), 3, [&](std::size_t element, json::Value&& value) {
        // The order input, text, flag matches what the text_test lambda in write_condition_level
        // emits.
        switch (element) {
          case 0:
            return orvik::assign(out.input, read_expression_ptr(std::move(value)));
          case 1:
            return orvik::assign(out.text, json::read_string(std::move(value)));
          default:
            return orvik::assign(out.flag, json::read_bool(std::move(value)));
        }
      }));
  return Condition(std::move(out));
}

template <class T>
Expected<Condition, Error> read_connective(std::optional<json::Value>&& payload) {
  // And and Or carry a single newtype value, a list whose elements are each read by
  // read_condition_ptr; an empty list gives a connective with no conditions.
  ORVIK_TRY_ASSIGN(json::Value value, json::read_newtype_payload(std::move(payload)));
  ORVIK_TRY_ASSIGN(std::vector<ConditionPtr> conditions,
                   json::read_list<ConditionPtr>(std::move(value), read_condition_ptr));
  return Condition(T{std::move(conditions)});
}

Expected<Condition, Error> read_condition_level(json::Value&& value) {
  ORVIK_TRY_ASSIGN(json::VariantAccess access,
                   json::read_variant(std::move(value), Condition::kVariantNames));
  const std::size_t index = access.index;
  // The default branch takes kNot, the one enumerator without its own case.
  switch (index) {
    case kEquals:
      return read_equals(std::move(access.payload));
    case kLess:
      return read_comparison<Condition::Less>(std::move(access.payload), index);
    case kLessOrEqual:
      return read_comparison<Condition::LessOrEqual>(std::move(access.payload), index);
    case kGreater:
      return read_comparison<Condition::Greater>(std::move(access.payload), index);
    case kGreaterOrEqual:
      return read_comparison<Condition::GreaterOrEqual>(std::move(access.payload), index);
    case kBetween:
      return read_between(std::move(access.payload));
    case kStartsWith:
      return read_text_test<Condition::StartsWith>(std::move(access.payload), index);
    case kEndsWith:
      return read_text_test<Condition::EndsWith>(std::move(access.payload), index);
    case kContains:
      return read_text_test<Condition::Contains>(std::move(access.payload), index);
    case kIsEmpty: {
      // IsEmpty's payload is read by the shared expression-payload helper, paired with
      // write_expression_variant on the writing side.
      ORVIK_TRY_ASSIGN(ExpressionPtr input,
                       detail::read_expression_payload(std::move(access.payload)));
      return Condition(Condition::IsEmpty{std::move(input)});
    }
    case kTrue:
      // True and False are unit variants, so nothing is built from the payload once
      // read_unit_payload accepts it.
      ORVIK_TRY(json::read_unit_payload(std::move(access.payload)));
      return Condition(Condition::True{});
    case kFalse:
      ORVIK_TRY(json::read_unit_payload(std::move(access.payload)));
      return Condition(Condition::False{});
    case kAnd:
      return read_connective<Condition::And>(std::move(access.payload));
    case kOr:
      return read_connective<Condition::Or>(std::move(access.payload));
    default: {
      // Not wraps one condition as a newtype value, read back through read_condition_ptr like the
      // children of And and Or.
      ORVIK_TRY_ASSIGN(json::Value payload, json::read_newtype_payload(std::move(access.payload)));
      ORVIK_TRY_ASSIGN(ConditionPtr inner, read_condition_ptr(std::move(payload)));
      return Condition(Condition::Not{std::move(inner)});
    }
  }
}

void write_condition_level(const Condition& condition, json::Serializer& out) {
  // The alternative's position in the variant is written as the index, so the variant's order,
  // kVariantNames and the Index enum must agree for a written condition to read back as the same
  // kind.
  const auto index = static_cast<std::uint32_t>(condition.index());
  const std::string_view name = condition.variant_name();
  // Shared by the four orderings: a 2-element tuple of left then right, the count that
  // read_comparison asks for.
  auto comparison = [&](const auto& v) {
    out.begin_tuple_variant(kType, index, name, 2);
    serialize(*v.left, out);
    serialize(*v.right, out);
    out.end_tuple_variant();
  };
  auto text_test = [&](const auto& v) {
    out.begin_tuple_variant(kType, index, name, 3);
    serialize(*v.input, out);
    out.string(v.text);
    out.boolean(v.flag);
    out.end_tuple_variant();
  };
  // And and Or write a newtype variant holding one list, sized up front to the number of
  // conditions; each child goes through serialize.
  auto connective = [&](const auto& v) {
    out.begin_newtype_variant(kType, index, name);
    out.begin_list(v.conditions.size());
    for (const ConditionPtr& c : v.conditions) serialize(*c, out);
    out.end_list();
    out.end_newtype_variant();
  };
  auto unit = [&] { out.unit_variant(kType, index, name); };
  // Each begin_ call is closed by its matching end_ call, and every count passed to
  // begin_tuple_variant equals the number of values written after it.
  std::visit(detail::Overloaded{
                 [&](const Condition::Equals& v) {
                   out.begin_tuple_variant(kType, index, name, 3);
                   serialize(*v.left, out);
                   serialize(*v.right, out);
                   out.boolean(v.flag);
                   out.end_tuple_variant();
                 },
                 [&](const Condition::Less& v) { comparison(v); },
                 [&](const Condition::LessOrEqual& v) { comparison(v); },
                 [&](const Condition::Greater& v) { comparison(v); },
                 [&](const Condition::GreaterOrEqual& v) { comparison(v); },
                 [&](const Condition::Between& v) {
                   out.begin_tuple_variant(kType, index, name, 3);
                   serialize(*v.first, out);
                   serialize(*v.second, out);
                   serialize(*v.third, out);
                   out.end_tuple_variant();
                 },
                 [&](const Condition::StartsWith& v) { text_test(v); },
                 [&](const Condition::EndsWith& v) { text_test(v); },
                 [&](const Condition::Contains& v) { text_test(v); },
                 [&](const Condition::IsEmpty& v) {
                   detail::write_expression_variant(kType, index, name, *v.input, out);
                 },
                 [&](const Condition::True&) { unit(); },
                 [&](const Condition::False&) { unit(); },
                 [&](const Condition::And& v) { connective(v); },
                 [&](const Condition::Or& v) { connective(v); },
                 [&](const Condition::Not& v) {
                   out.begin_newtype_variant(kType, index, name);
                   serialize(*v.condition, out);
                   out.end_newtype_variant();
                 },
             },
             condition.variant());
}

}  // namespace

// The callback lets release_children move this node's child pointers into the sink that
// detail::tear_down provides.
Condition::~Condition() {
  detail::tear_down([this](detail::ChildSink& sink) { detail::release_children(*this, sink); });
}

bool operator==(const Condition& a, const Condition& b) {
  // Comparing an object with itself returns at once without walking its children.
  if (&a == &b) return true;
  // Comparing the variants compares alternatives, which for nested conditions reaches child nodes,
  // so the comparison runs under with_stack.
  return with_stack([&] { return a.variant_ == b.variant_; });
}

namespace detail {

// Two pointers match when they are the same pointer, both null included. Exactly one null gives
// false; otherwise the pointees are compared deeply.
bool same(const ConditionPtr& a, const ConditionPtr& b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return *a == *b;
}

void release_children(Condition& condition, ChildSink& sink) {
  std::visit(Overloaded{
                 [&](auto& v) -> void {
                   sink.take(v.left);
                   sink.take(v.right);
                 },
                 [&](Condition::Between& v) {
                   sink.take(v.first);
                   sink.take(v.second);
                   sink.take(v.third);
                 },
                 [&](Condition::StartsWith& v) { sink.take(v.input); },
                 [&](Condition::EndsWith& v) { sink.take(v.input); },
                 [&](Condition::Contains& v) { sink.take(v.input); },
                 [&](Condition::IsEmpty& v) { sink.take(v.input); },
                 [](Condition::True&) {},
                 [](Condition::False&) {},
                 [&](Condition::And& v) { sink.take(v.conditions); },
                 [&](Condition::Or& v) { sink.take(v.conditions); },
                 [&](Condition::Not& v) { sink.take(v.condition); },
             },
             condition.variant());
}

}  // namespace detail

void serialize(const Condition& condition, json::Serializer& out) {
  // write_condition_level calls serialize for every child, so each nesting level re-enters
  // with_stack here.
  with_stack([&] { write_condition_level(condition, out); });
}

Expected<ConditionPtr, Error> read_condition_ptr(json::Value&& value) {
  // The Condition is read by value, then share turns it into the ConditionPtr that And, Or and Not
  // hold.
  ORVIK_TRY_ASSIGN(Condition condition, json::deserialize<Condition>(std::move(value)));
  return share(std::move(condition));
}

}  // namespace orvik

namespace orvik::json {

template <>
Expected<Condition, Error> deserialize<Condition>(Value&& value) {
  // Nested reads come back here through read_condition_ptr, so with_stack wraps every level.
  return with_stack([&] { return read_condition_level(std::move(value)); });
}

}  // namespace orvik::json
