#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvik/json/value.hpp"
#include "orvik/support/result.hpp"

namespace orvik::json {

// The reading frame shared by every value-language reader. A reader takes a
// parsed value (consuming it) and returns the value or exactly one failure:
// the first met in document order, with no position and no path.
//
// Each type T provides `template <> Result<T> deserialize<T>(Value&&)`,
// declared in its own header.
template <class T>
Result<T> deserialize(Value&& value);

// ---- failure texts --------------------------------------------------------

// The found-value text: "null", "boolean `true`", "integer `5`",
// "floating point `2.0`", "string \"x\"", "sequence", "map".
std::string describe(const Value& found);

Error invalid_type(const Value& found, std::string_view expected);
// For found texts that are not a value, such as "unit variant".
Error invalid_type(std::string_view found_text, std::string_view expected);
Error invalid_value(std::string_view found_text, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error unknown_variant(std::string_view name, std::span<const std::string_view> variants);
Error missing_field(std::string_view name);

// ---- scalars --------------------------------------------------------------

Result<bool> read_bool(Value&& value);
Result<std::int64_t> read_i64(Value&& value);
Result<std::int32_t> read_i32(Value&& value);
Result<std::uint64_t> read_u64(Value&& value);
Result<std::uint32_t> read_u32(Value&& value);
Result<std::uint8_t> read_u8(Value&& value);
Result<double> read_f64(Value&& value);
Result<std::string> read_string(Value&& value);

// ---- lists, pairs, optionals ---------------------------------------------

// "invalid type: {}, expected a sequence" for anything but an array.
Result<Array> read_sequence(Value&& value);
// An array of exactly two elements.
Result<std::pair<Value, Value>> read_pair(Value&& value);

template <class T, class ReadElement>
Result<std::vector<T>> read_list(Value&& value, ReadElement&& read_element) {
  ORVIK_TRY_ASSIGN(Array elements, read_sequence(std::move(value)));
  std::vector<T> out;
  out.reserve(elements.size());
  for (Value& element : elements) {
    ORVIK_TRY_ASSIGN(T item, read_element(std::move(element)));
    out.push_back(std::move(item));
  }
  return out;
}

template <class T>
Result<std::vector<T>> read_list(Value&& value) {
  return read_list<T>(std::move(value), [](Value&& v) { return deserialize<T>(std::move(v)); });
}

// null is absent; anything else is read by `read_value`.
template <class T, class ReadValue>
Result<std::optional<T>> read_optional(Value&& value, ReadValue&& read_value) {
  if (value.is_null()) return std::optional<T>();
  ORVIK_TRY_ASSIGN(T item, read_value(std::move(value)));
  return std::optional<T>(std::move(item));
}

template <class T>
Result<std::optional<T>> read_optional(Value&& value) {
  return read_optional<T>(std::move(value), [](Value&& v) { return deserialize<T>(std::move(v)); });
}

// ---- enumerations ----------------------------------------------------------

// The variant named by a string or a one-member object. `payload` is empty
// when the variant was given as a bare string.
struct VariantAccess {
  std::size_t index;
  std::optional<Value> payload;
};

// Steps 1 and 2 of reading an enumeration: shape of the value, then the name
// matched byte for byte against `variants` (declaration order).
Result<VariantAccess> read_variant(Value&& value, std::span<const std::string_view> variants);

// Step 3, by the variant's shape.
Result<void> read_unit_payload(std::optional<Value>&& payload);
Result<Value> read_newtype_payload(std::optional<Value>&& payload);
// Exactly `len` elements; `enum_name`/`variant` name it in the failures
// ("tuple variant Condition::Equals with 3 elements").
Result<Array> read_tuple_payload(std::optional<Value>&& payload, std::string_view enum_name,
                                 std::string_view variant, std::size_t len);

// ---- records and struct variants ------------------------------------------

struct FieldSpec {
  std::string_view name;
  bool optional = false;
};

// Receives the value of field `index` (of the FieldSpec list); returns the
// failure of reading it, if any.
using FieldSink = std::function<Result<void>(std::size_t index, Value&& value)>;

// A record: an object (members matched by name in document order, unknown
// names ignored, then the first required field without a member is
// "missing field") or an array of all fields in declaration order.
Result<void> read_record(Value&& value, std::string_view type_name,
                         std::span<const FieldSpec> fields, const FieldSink& sink);

// The payload of a struct variant: an object only.
Result<void> read_struct_variant_payload(std::optional<Value>&& payload,
                                         std::span<const FieldSpec> fields, const FieldSink& sink);

}  // namespace orvik::json
