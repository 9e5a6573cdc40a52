/*
 * Gives PredicateValue its variant names and converts it to and from the json layer's
 * tagged-variant form, where each alternative, Null included, is a newtype variant with one
 * payload. Dates and date-times travel as strings made by to_string and read back with parse; Null
 * carries its DataType and Node its node reference.
 */
#include "orvik/value/predicate_value.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "variant_support.hpp"

namespace orvik {
namespace {

// The order must match PredicateValue's alternatives, since both directions index this table by
// value.index() or by the resolved position.
constexpr std::array<std::string_view, 8> kVariantNames{"Null",   "Bool", "Int",      "Dec",
                                                        "String", "Date", "DateTime", "Node"};

static_assert(std::variant_size_v<PredicateValue::Variant> == kVariantNames.size());

}  // namespace

std::string_view variant_name(const PredicateValue& value) noexcept {
  return kVariantNames[value.index()];
}

void serialize(const PredicateValue& value, json::Serializer& out) {
  const auto index = static_cast<std::uint32_t>(value.index());
  out.begin_newtype_variant("PredicateValue", index, kVariantNames[index]);
  std::visit(detail::Overloaded{
                 [&](const PredicateValue::Null& v) { serialize(v.type, out); },
                 [&](const PredicateValue::Bool& v) { out.boolean(v.value); },
                 [&](const PredicateValue::Int& v) { out.i64(v.value); },
                 [&](const PredicateValue::Dec& v) { out.f64(v.value); },
                 [&](const PredicateValue::String& v) { out.string(v.value); },
                 [&](const PredicateValue::Date& v) { out.string(v.value.to_string()); },
                 [&](const PredicateValue::DateTime& v) { out.string(v.value.to_string()); },
                 [&](const PredicateValue::Node& v) { serialize(v.ref, out); },
             },
             value.variant());
  out.end_newtype_variant();
}

}  // namespace orvik

namespace orvik::json {

template <>
Expected<PredicateValue, Error> deserialize<PredicateValue>(Value&& value) {
  using PV = PredicateValue;
  ORVIK_TRY_ASSIGN(VariantAccess access, read_variant(std::move(value), kVariantNames));
  // The payload is unwrapped before the switch, so every alternative must have one.
  ORVIK_TRY_ASSIGN(Value payload, read_newtype_payload(std::move(access.payload)));
  switch (access.index) {
    case 0: {
      ORVIK_TRY_ASSIGN(DataType type, deserialize<DataType>(std::move(payload)));
      return PV(PV::Null{type});
    }
    case 1: {
      ORVIK_TRY_ASSIGN(bool b, read_bool(std::move(payload)));
      return PV(PV::Bool{b});
    }
    case 2: {
      ORVIK_TRY_ASSIGN(std::int64_t i, read_i64(std::move(payload)));
      return PV(PV::Int{i});
    }
    case 3: {
      ORVIK_TRY_ASSIGN(double d, read_f64(std::move(payload)));
      return PV(PV::Dec{d});
    }
    case 4: {
      ORVIK_TRY_ASSIGN(std::string s, read_string(std::move(payload)));
      return PV(PV::String{std::move(s)});
    }
    case 5: {
      // A non-string payload is rejected before parsing, and any parse error is returned
      // unchanged.
      if (!payload.is_string())
        return Unexpected(invalid_type(payload, std::string_view("a date string")));
      ORVIK_TRY_ASSIGN(CivilDate date, CivilDate::parse(payload.as_string()));
      return PV(PV::Date{date});
    }
    case 6: {
      if (!payload.is_string()) {
        return Unexpected(invalid_type(payload, std::string_view("a datetime string")));
      }
      ORVIK_TRY_ASSIGN(CivilDateTime date_time, CivilDateTime::parse(payload.as_string()));
      return PV(PV::DateTime{date_time});
    }
    // Position 7, Node, takes the default branch.
    default: {
      ORVIK_TRY_ASSIGN(ValueNodeRef ref, deserialize<ValueNodeRef>(std::move(payload)));
      return PV(PV::Node{std::move(ref)});
    }
  }
}

}  // namespace orvik::json
