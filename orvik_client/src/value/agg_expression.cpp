/*
 * Reads and writes AggExpression values as tagged variants through the json layer.
 * read_agg_expression turns the index from json::read_variant into one of four payload shapes: a
 * struct with input and propagate_nans, a single expression, a two-element tuple, or a unit with
 * nothing. serialize writes each alternative in the shape its reader takes back, tagged with the
 * type name kType, the variant's index and its name. release_children hands each alternative's
 * input expression to a ChildSink.
 */
#include "orvik/value/agg_expression.hpp"

#include <type_traits>

#include "orvik/value/expression.hpp"
#include "teardown.hpp"
#include "tree_io.hpp"

namespace orvik {
namespace {

constexpr std::string_view kType = "AggExpression";

constexpr json::FieldSpec kMinMaxFields[] = {{"input"}, {"propagate_nans"}};

// These positions are compared with access.index, so they follow the order of
// AggExpression::kVariantNames. No case names kNUnique: any index past kLen falls to the default
// branch, which reads NUnique.
enum Index : std::size_t {
  kMin,
  kMax,
  kFirst,
  kLast,
  kSum,
  kProduct,
  kCount,
  kMean,
  kMedian,
  kStandardDeviation,
  kVariance,
  kLen,
  kNUnique,
};

// Min and Max share this struct-variant reader. The callback receives a field's position in
// kMinMaxFields, so 0 is input and any other position is propagate_nans.
template <class T>
Expected<AggExpression, Error> read_min_max(std::optional<json::Value>&& payload) {
  T out;
  ORVIK_TRY(json::read_struct_variant_payload(
      std::move(payload), kMinMaxFields, [&](std::size_t field, json::Value&& value) {
        if (field == 0) return orvik::assign(out.input, read_expression_ptr(std::move(value)));
        return orvik::assign(out.propagate_nans, json::read_bool(std::move(value)));
      }));
  return AggExpression(std::move(out));
}

// These alternatives carry only their input expression, read by detail::read_expression_payload
// and moved into T.
template <class T>
Expected<AggExpression, Error> read_unary(std::optional<json::Value>&& payload) {
  ORVIK_TRY_ASSIGN(ExpressionPtr input, detail::read_expression_payload(std::move(payload)));
  return AggExpression(T{std::move(input)});
}

// [expression, second]: the second element is read by `read_second`.
template <class T, class ReadSecond>
Expected<AggExpression, Error> read_pair_variant(std::optional<json::Value>&& payload,
                                                 std::string_view variant, ReadSecond read_second) {
  T out;
  ORVIK_TRY(json::read_tuple_payload(
      std::move(payload), kType, variant, 2, [&](std::size_t element, json::Value&& value) {
        if (element == 0) return orvik::assign(out.input, read_expression_ptr(std::move(value)));
        // Count keeps its second element, a bool, in `flag`. StandardDeviation and Variance keep
        // theirs in `param`.
        if constexpr (std::is_same_v<T, AggExpression::Count>) {
          return orvik::assign(out.flag, read_second(std::move(value)));
        } else {
          return orvik::assign(out.param, read_second(std::move(value)));
        }
      }));
  return AggExpression(std::move(out));
}

Expected<AggExpression, Error> read_agg_expression(json::Value&& value) {
  ORVIK_TRY_ASSIGN(json::VariantAccess access,
                   json::read_variant(std::move(value), AggExpression::kVariantNames));
  switch (access.index) {
    case kMin:
      return read_min_max<AggExpression::Min>(std::move(access.payload));
    case kMax:
      return read_min_max<AggExpression::Max>(std::move(access.payload));
    case kFirst:
      return read_unary<AggExpression::First>(std::move(access.payload));
    case kLast:
      return read_unary<AggExpression::Last>(std::move(access.payload));
    case kSum:
      return read_unary<AggExpression::Sum>(std::move(access.payload));
    case kProduct:
      return read_unary<AggExpression::Product>(std::move(access.payload));
    case kCount:
      return read_pair_variant<AggExpression::Count>(std::move(access.payload), "Count",
                                                     json::read_bool);
    case kMean:
      return read_unary<AggExpression::Mean>(std::move(access.payload));
    case kMedian:
      return read_unary<AggExpression::Median>(std::move(access.payload));
    case kStandardDeviation:
      return read_pair_variant<AggExpression::StandardDeviation>(
          std::move(access.payload), "StandardDeviation", json::read_u8);
    case kVariance:
      return read_pair_variant<AggExpression::Variance>(std::move(access.payload), "Variance",
                                                        json::read_u8);
    case kLen:
      // Len has no input, so its payload is checked as a unit payload and nothing is stored.
      ORVIK_TRY(json::read_unit_payload(std::move(access.payload)));
      return AggExpression(AggExpression::Len{});
    default:
      return read_unary<AggExpression::NUnique>(std::move(access.payload));
  }
}

}  // namespace

// Every branch writes kType with the variant's own index and name, then the same shape that
// read_agg_expression expects for that index.
void serialize(const AggExpression& agg, json::Serializer& out) {
  const auto index = static_cast<std::uint32_t>(agg.index());
  const std::string_view name = agg.variant_name();
  auto min_max = [&](const auto& v) {
    out.begin_struct_variant(kType, index, name, 2);
    out.field("input");
    serialize(*v.input, out);
    out.field("propagate_nans");
    out.boolean(v.propagate_nans);
    out.end_struct_variant();
  };
  // This generic lambda covers every alternative that has no exact overload below. Its explicit
  // `-> void` lets overload resolution pick the exact overloads, such as the one for Len, without
  // instantiating this body for types that lack `input`.
  auto unary = [&](const auto& v) -> void {
    detail::write_expression_variant(kType, index, name, *v.input, out);
  };
  auto with_param = [&](const auto& v) {
    out.begin_tuple_variant(kType, index, name, 2);
    serialize(*v.input, out);
    // `param` is written with u64, although the reader takes it back with json::read_u8.
    out.u64(v.param);
    out.end_tuple_variant();
  };
  std::visit(detail::Overloaded{
                 unary,
                 [&](const AggExpression::Min& v) { min_max(v); },
                 [&](const AggExpression::Max& v) { min_max(v); },
                 [&](const AggExpression::Count& v) {
                   // Count is a two-element tuple like with_param, but its second element is the
                   // bool in `flag`.
                   out.begin_tuple_variant(kType, index, name, 2);
                   serialize(*v.input, out);
                   out.boolean(v.flag);
                   out.end_tuple_variant();
                 },
                 [&](const AggExpression::StandardDeviation& v) { with_param(v); },
                 [&](const AggExpression::Variance& v) { with_param(v); },
                 [&](const AggExpression::Len&) { out.unit_variant(kType, index, name); },
             },
             agg.variant());
}

namespace detail {

// Every alternative except Len owns one input expression, which goes to sink.take. The generic
// lambda's `-> void` keeps it from being instantiated for Len.
void release_children(AggExpression& agg, ChildSink& sink) {
  std::visit(Overloaded{
                 [&](auto& v) -> void { sink.take(v.input); },
                 [](AggExpression::Len&) {},
             },
             agg.variant());
}

}  // namespace detail

}  // namespace orvik

namespace orvik::json {

// This is the json entry point for AggExpression, and it simply forwards to the local reader.
template <>
Expected<AggExpression, Error> deserialize<AggExpression>(Value&& value) {
  return read_agg_expression(std::move(value));
}

}  // namespace orvik::json
