/*
 * Reads typed values out of an already parsed json::Value and builds failure messages in a fixed
 * form, such as "invalid type: ..., expected ...". The scalar readers check the value's kind and
 * then its range. Pairs, tuple variants and records given as arrays go through read_fixed, which
 * streams elements by index to a caller's sink. Records match object members against a FieldSpec
 * list, and enumerations are read as a bare string or a single-key map, giving the variant's index
 * and optional payload for the payload readers to take apart.
 */
#include "orvik/json/read.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "orvik/json/writer.hpp"
#include "orvik/support/quoted_text.hpp"

namespace orvik::json {
namespace {

void append_integer(std::string& out, auto number) {
  // Twenty-four characters hold the decimal text of any 64-bit integer, sign included, so to_chars
  // always has room.
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
  out.append(buffer, end);
}

std::string integer_text(auto number) {
  std::string out = "integer `";
  append_integer(out, number);
  out += '`';
  return out;
}

// With the prefix "struct Foo" and n = 3 this gives "struct Foo with 3 elements", and with n = 1
// the singular "element".
std::string with_elements(std::string_view prefix, std::size_t n) {
  std::string out(prefix);
  out += " with ";
  append_integer(out, n);
  out += n == 1 ? " element" : " elements";
  return out;
}

Error found_expected(std::string_view kind, std::string_view found_text,
                     std::string_view expected) {
  std::string message(kind);
  message += found_text;
  message += ", expected ";
  message += expected;
  return Error{std::move(message)};
}

// A too-long array is always reported as expecting "fewer elements in array", whatever length was
// wanted.
Error too_long(std::size_t length) {
  return invalid_length(length, "fewer elements in array");
}

}  // namespace

// ---- failure texts --------------------------------------------------------

std::string describe(const Value& found) {
  // Each kind gets the wording used in every failure text, for example "boolean `true`", "integer
  // `5`" or "string" followed by the quoted text.
  switch (found.kind()) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return found.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::PosInt:
      return integer_text(found.as_pos_int());
    case Value::Kind::NegInt:
      return integer_text(found.as_neg_int());
    case Value::Kind::Float: {
      double d = found.as_float();
      std::string text;
      // NaN and the infinities are spelled out here rather than handed to format_float.
      if (std::isnan(d)) {
        text = "NaN";
      } else if (std::isinf(d)) {
        text = d < 0 ? "-inf" : "inf";
      } else {
        text = format_float(d);
      }
      return "floating point `" + text + "`";
    }
    case Value::Kind::String: {
      std::string out = "string ";
      append_quoted_text(out, found.as_string());
      return out;
    }
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  // Reached only for a kind outside the listed enumerators.
  return "map";
}

Error invalid_type(const Value& found, std::string_view expected) {
  return invalid_type(describe(found), expected);
}

Error invalid_type(std::string_view found_text, std::string_view expected) {
  return found_expected("invalid type: ", found_text, expected);
}

Error invalid_value(std::string_view found_text, std::string_view expected) {
  return found_expected("invalid value: ", found_text, expected);
}

Error invalid_length(std::size_t length, std::string_view expected) {
  std::string message = "invalid length ";
  append_integer(message, length);
  message += ", expected ";
  message += expected;
  return Error{std::move(message)};
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  std::string message = "unknown variant `";
  message += name;
  message += "`, expected ";
  // The wording depends on the count: "no variants", a single "`a`", "`a` or `b`", or "one of `a`,
  // `b`, `c`" for three or more.
  if (variants.empty()) {
    message += "no variants";
  } else if (variants.size() == 1) {
    message += '`';
    message += variants[0];
    message += '`';
  } else if (variants.size() == 2) {
    message += '`';
    message += variants[0];
    message += "` or `";
    message += variants[1];
    message += '`';
  } else {
    message += "one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (i > 0) message += ", ";
      message += '`';
      message += variants[i];
      message += '`';
    }
  }
  return Error{std::move(message)};
}

Error missing_field(std::string_view name) {
  std::string message = "missing field `";
  message += name;
  message += '`';
  return Error{std::move(message)};
}

// ---- scalars --------------------------------------------------------------

Expected<bool, Error> read_bool(Value&& value) {
  if (value.is_bool()) return value.as_bool();
  return Unexpected(invalid_type(value, "a boolean"));
}

namespace {

// An integer of type T, or the failure naming `type`.
template <class T>
Expected<T, Error> read_integer(const Value& value, std::string_view type) {
  // For u8 and the value 300, 300 exceeds 255, so the result is "invalid value: integer `300`,
  // expected u8".
  if (value.is_pos_int()) {
    std::uint64_t u = value.as_pos_int();
    // Both sides are compared as uint64, which is exact because a positive integer is stored
    // unsigned.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
    return Unexpected(invalid_value(integer_text(u), type));
  }
  if (value.is_neg_int()) {
    std::int64_t i = value.as_neg_int();
    // For unsigned targets this check is compiled out, so every negative value fails. For i32, -5
    // passes the minimum check and is returned.
    if constexpr (std::is_signed_v<T>) {
      if (i >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) return static_cast<T>(i);
    }
    return Unexpected(invalid_value(integer_text(i), type));
  }
  // Every other kind fails as an invalid type, including floats with whole values such as 1.0.
  return Unexpected(invalid_type(value, type));
}

}  // namespace

Expected<std::int64_t, Error> read_i64(Value&& value) {
  return read_integer<std::int64_t>(value, "i64");
}
Expected<std::int32_t, Error> read_i32(Value&& value) {
  return read_integer<std::int32_t>(value, "i32");
}
Expected<std::uint64_t, Error> read_u64(Value&& value) {
  return read_integer<std::uint64_t>(value, "u64");
}
Expected<std::uint32_t, Error> read_u32(Value&& value) {
  return read_integer<std::uint32_t>(value, "u32");
}
Expected<std::uint8_t, Error> read_u8(Value&& value) {
  return read_integer<std::uint8_t>(value, "u8");
}

Expected<double, Error> read_f64(Value&& value) {
  // Integers are widened to double, and magnitudes above 2^53 may round in the conversion.
  switch (value.kind()) {
    case Value::Kind::PosInt:
      return static_cast<double>(value.as_pos_int());
    case Value::Kind::NegInt:
      return static_cast<double>(value.as_neg_int());
    case Value::Kind::Float:
      return value.as_float();
    default:
      return Unexpected(invalid_type(value, "f64"));
  }
}

Expected<std::string, Error> read_string(Value&& value) {
  if (value.is_string()) return std::move(value.as_string());
  return Unexpected(invalid_type(value, "a string"));
}

// ---- lists and pairs -------------------------------------------------------

Expected<Array, Error> read_sequence(Value&& value) {
  if (value.is_array()) return std::move(value.as_array());
  return Unexpected(invalid_type(value, "a sequence"));
}

namespace {

// The elements of a fixed-size array of `len`, in order, to `sink`; then the
// length failures (`short_expected` for a short array).
Expected<void, Error> read_fixed(Array&& elements, std::size_t len, std::string_view short_expected,
                                 const ElementSink& sink) {
  // The sink receives up to len elements before the length is checked. For len 2 and an array of
  // three, elements 0 and 1 go to the sink and then "invalid length 3, expected fewer elements in
  // array" is returned.
  std::size_t present = elements.size() < len ? elements.size() : len;
  for (std::size_t i = 0; i < present; ++i) ORVIK_TRY(sink(i, std::move(elements[i])));
  if (elements.size() < len) return Unexpected(invalid_length(elements.size(), short_expected));
  if (elements.size() > len) return Unexpected(too_long(elements.size()));
  return {};
}

}  // namespace

Expected<void, Error> read_pair(Value&& value, const ElementSink& sink) {
  static constexpr std::string_view kExpected = "a tuple of size 2";
  if (!value.is_array()) return Unexpected(invalid_type(value, kExpected));
  return read_fixed(std::move(value.as_array()), 2, kExpected, sink);
}

// The sink is called with index 0 for the first element and 1 for the second.
Expected<std::pair<Value, Value>, Error> read_pair(Value&& value) {
  std::pair<Value, Value> out;
  ORVIK_TRY(
      read_pair(std::move(value), [&](std::size_t index, Value&& element) -> Expected<void, Error> {
        (index == 0 ? out.first : out.second) = std::move(element);
        return {};
      }));
  return out;
}

// ---- enumerations ----------------------------------------------------------

Expected<VariantAccess, Error> read_variant(Value&& value,
                                            std::span<const std::string_view> variants) {
  std::string name;
  std::optional<Value> payload;
  if (value.is_string()) {
    name = std::move(value.as_string());
  } else if (value.is_object()) {
    Object& object = value.as_object();
    // An object with zero or several members is rejected, since only a single key can name the
    // variant.
    if (object.size() != 1) return Unexpected(invalid_value("map", "map with a single key"));
    Object::Member& member = object.members().front();
    name = std::move(member.first);
    payload.emplace(std::move(member.second));
  } else {
    return Unexpected(invalid_type(value, "string or map"));
  }
  for (std::size_t i = 0; i < variants.size(); ++i) {
    // The index is the position in variants. The string form leaves the payload empty.
    if (variants[i] == name) return VariantAccess{i, std::move(payload)};
  }
  return Unexpected(unknown_variant(name, variants));
}

Expected<void, Error> read_unit_payload(std::optional<Value>&& payload) {
  // Both an absent payload and an explicit null are accepted as unit.
  if (!payload || payload->is_null()) return {};
  return Unexpected(invalid_type(*payload, "unit"));
}

Expected<Value, Error> read_newtype_payload(std::optional<Value>&& payload) {
  // A variant given as a bare string has no payload, so it cannot supply a newtype variant's
  // value.
  if (!payload) return Unexpected(invalid_type("unit variant", "newtype variant"));
  return std::move(*payload);
}

Expected<void, Error> read_tuple_payload(std::optional<Value>&& payload, std::string_view enum_name,
                                         std::string_view variant, std::size_t len,
                                         const ElementSink& sink) {
  if (!payload) return Unexpected(invalid_type("unit variant", "tuple variant"));
  if (!payload->is_array()) return Unexpected(invalid_type(*payload, "tuple variant"));
  std::string name = "tuple variant ";
  name += enum_name;
  name += "::";
  name += variant;
  Array& elements = payload->as_array();
  // An empty array is reported as an invalid type found as "null".
  if (elements.empty()) return Unexpected(invalid_type("null", name));
  // For enum E, variant V and len 2, a short array yields "expected tuple variant E::V with 2
  // elements".
  return read_fixed(std::move(elements), len, with_elements(name, len), sink);
}

Expected<Array, Error> read_tuple_payload(std::optional<Value>&& payload,
                                          std::string_view enum_name, std::string_view variant,
                                          std::size_t len) {
  Array out;
  out.reserve(len);
  ORVIK_TRY(read_tuple_payload(std::move(payload), enum_name, variant, len,
                               [&](std::size_t, Value&& element) -> Expected<void, Error> {
                                 out.push_back(std::move(element));
                                 return {};
                               }));
  return out;
}

// ---- records and struct variants ------------------------------------------

namespace {

// Which fields have had a member; records rarely have more than 64.
class SeenFields {
 public:
  // Up to 64 fields fit in bits_; more_ is allocated only above that, so an empty more_ means the
  // bit form is in use.
  explicit SeenFields(std::size_t count) {
    if (count > 64) more_.assign(count, false);
  }
  void mark(std::size_t i) {
    if (more_.empty()) {
      // The shift stays below 64 because the bit form is used only when there are at most 64
      // fields and i indexes those fields.
      bits_ |= std::uint64_t{1} << i;
    } else {
      more_[i] = true;
    }
  }
  bool has(std::size_t i) const { return more_.empty() ? (bits_ >> i) & 1 : more_[i]; }

 private:
  std::uint64_t bits_ = 0;
  std::vector<bool> more_;
};

Expected<void, Error> read_record_object(Object&& object, std::span<const FieldSpec> fields,
                                         const FieldSink& sink) {
  SeenFields seen(fields.size());
  // Members that match no field are skipped. A repeated member reaches the sink once for each time
  // it appears, in object order.
  for (Object::Member& member : object) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != member.first) continue;
      seen.mark(i);
      ORVIK_TRY(sink(i, std::move(member.second)));
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Optional fields may be missing. Otherwise the first required field in spec order that was
    // never seen is reported.
    if (!fields[i].optional && !seen.has(i)) return Unexpected(missing_field(fields[i].name));
  }
  return {};
}

}  // namespace

Expected<void, Error> read_record(Value&& value, std::string_view type_name,
                                  std::span<const FieldSpec> fields, const FieldSink& sink) {
  if (value.is_object()) return read_record_object(std::move(value.as_object()), fields, sink);
  // Only the failure and the rare array form need the type's name spelled out.
  std::string expected = "struct ";
  expected += type_name;
  // In the array form element i goes to field i by position, so the length must equal the field
  // count and optional fields get no special treatment.
  if (value.is_array()) {
    return read_fixed(std::move(value.as_array()), fields.size(),
                      with_elements(expected, fields.size()), sink);
  }
  return Unexpected(invalid_type(value, expected));
}

Expected<void, Error> read_struct_variant_payload(std::optional<Value>&& payload,
                                                  std::span<const FieldSpec> fields,
                                                  const FieldSink& sink) {
  // A struct variant's payload must be an object, because the array form accepted by read_record
  // is not tried here.
  if (!payload) return Unexpected(invalid_type("unit variant", "struct variant"));
  if (!payload->is_object()) return Unexpected(invalid_type(*payload, "struct variant"));
  return read_record_object(std::move(payload->as_object()), fields, sink);
}

}  // namespace orvik::json
