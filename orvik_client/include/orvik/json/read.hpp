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
#include "orvik/support/error.hpp"

namespace orvik::json {

// The reading frame shared by every value-language reader. A reader takes a
// parsed value (consuming it) and returns the value or exactly one failure:
// the first met in document order, with no position and no path.
//
// Each type T provides `template <> Expected<T, Error> deserialize<T>(Value&&)`,
// declared in its own header.
template <class T>
Expected<T, Error> deserialize(Value&& value);

// ---- failure texts --------------------------------------------------------
//
// Every reading failure is one of these templates:
//   "invalid type: {found}, expected {expected}"
//   "invalid value: {found}, expected {expected}"
//   "invalid length {count}, expected {expected}"
//   "unknown variant `{name}`, expected {list}"
//   "missing field `{name}`"
// A reader returns the first failure met in document order, unchanged by the
// readers around it: no position, no path.

// The found-value text: "null", "boolean `true`", "integer `5`",
// "integer `-5`", "floating point `2.0`" (the float layout of the writer),
// "string \"x\"", "sequence", "map". Inside a string's text the quotation
// mark, the backslash, \t, \r, \n and \0 are escaped with a backslash and
// other control characters as \u{1b}; other characters stay as they are.
std::string describe(const Value& found);

// "invalid type: {describe(found)}, expected {expected}".
Error invalid_type(const Value& found, std::string_view expected);
// For found texts that are not a value, such as "unit variant".
Error invalid_type(std::string_view found_text, std::string_view expected);
// A text is a found text, never a JSON string value (Value converts
// implicitly from both, which would make the call ambiguous).
inline Error invalid_type(const char* found_text, std::string_view expected) {
  return invalid_type(std::string_view(found_text), expected);
}
inline Error invalid_type(const std::string& found_text, std::string_view expected) {
  return invalid_type(std::string_view(found_text), expected);
}
Error invalid_value(std::string_view found_text, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
// The list is "`A`" for one variant, "`A` or `B`" for two, and
// "one of `A`, `B`, `C`" for more (declaration order).
Error unknown_variant(std::string_view name, std::span<const std::string_view> variants);
Error missing_field(std::string_view name);

// ---- scalars --------------------------------------------------------------
//
// bool: "invalid type: {}, expected a boolean".
// Integers: an integer outside the type's range is "invalid value: integer
// `{}`, expected i64" (i32, u64, u32, u8); a float or a non-number is
// "invalid type: {}, expected i64" (and so on). No float is ever accepted
// as an integer, 10.0 included.
// f64: any number, integers converted; else "invalid type: {}, expected f64".
// string: "invalid type: {}, expected a string".

Expected<bool, Error> read_bool(Value&& value);
Expected<std::int64_t, Error> read_i64(Value&& value);
Expected<std::int32_t, Error> read_i32(Value&& value);
Expected<std::uint64_t, Error> read_u64(Value&& value);
Expected<std::uint32_t, Error> read_u32(Value&& value);
Expected<std::uint8_t, Error> read_u8(Value&& value);
Expected<double, Error> read_f64(Value&& value);
Expected<std::string, Error> read_string(Value&& value);

// ---- lists, pairs, optionals ---------------------------------------------

// "invalid type: {}, expected a sequence" for anything but an array.
Expected<Array, Error> read_sequence(Value&& value);

// Receives element `index` of a fixed-size array; returns the failure of
// reading it, if any.
using ElementSink = std::function<Expected<void, Error>(std::size_t index, Value&& element)>;

// A pair: an array of exactly two elements. Not an array: "invalid type: {},
// expected a tuple of size 2". The present elements (at most two) go to
// `sink` in order, and only then does a short array fail with "invalid
// length k, expected a tuple of size 2" and a long one with "invalid length
// L, expected fewer elements in array": a bad first element is reported
// before a wrong length, as document order has it.
Expected<void, Error> read_pair(Value&& value, const ElementSink& sink);
// The same checks, handing back both elements unread. Use the sink form when
// the elements can fail, so that their failures keep document order.
Expected<std::pair<Value, Value>, Error> read_pair(Value&& value);

template <class T, class ReadElement>
Expected<std::vector<T>, Error> read_list(Value&& value, ReadElement&& read_element) {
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
Expected<std::vector<T>, Error> read_list(Value&& value) {
  return read_list<T>(std::move(value), [](Value&& v) { return deserialize<T>(std::move(v)); });
}

// null is absent; anything else is read by `read_value`.
template <class T, class ReadValue>
Expected<std::optional<T>, Error> read_optional(Value&& value, ReadValue&& read_value) {
  if (value.is_null()) return std::optional<T>();
  ORVIK_TRY_ASSIGN(T item, read_value(std::move(value)));
  return std::optional<T>(std::move(item));
}

template <class T>
Expected<std::optional<T>, Error> read_optional(Value&& value) {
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
//   a string names the variant (no payload);
//   an object of one member names it by the key, the value is the payload;
//   an object of 0 or 2+ members: "invalid value: map, expected map with a
//   single key"; anything else: "invalid type: {}, expected string or map";
//   an unknown name: "unknown variant `{}`, expected {list}".
Expected<VariantAccess, Error> read_variant(Value&& value,
                                            std::span<const std::string_view> variants);

// Step 3, by the variant's shape.
// Unit: no payload or null; else "invalid type: {}, expected unit".
Expected<void, Error> read_unit_payload(std::optional<Value>&& payload);
// One payload: none is "invalid type: unit variant, expected newtype variant".
Expected<Value, Error> read_newtype_payload(std::optional<Value>&& payload);
// Several unnamed elements (`len` >= 2), with E::V = `enum_name`::`variant`:
//   no payload:      "invalid type: unit variant, expected tuple variant"
//   not an array:    "invalid type: {}, expected tuple variant"
//   an empty array:  "invalid type: null, expected tuple variant E::V"
//   k < len:         "invalid length k, expected tuple variant E::V with N elements"
//   longer:          "invalid length L, expected fewer elements in array"
// The present elements (at most `len`) go to `sink` in order before a wrong
// length is reported.
Expected<void, Error> read_tuple_payload(std::optional<Value>&& payload, std::string_view enum_name,
                                         std::string_view variant, std::size_t len,
                                         const ElementSink& sink);
// The same checks, handing back exactly `len` elements unread. Use the sink
// form when the elements can fail, so that their failures keep document order.
Expected<Array, Error> read_tuple_payload(std::optional<Value>&& payload,
                                          std::string_view enum_name, std::string_view variant,
                                          std::size_t len);

// ---- records and struct variants ------------------------------------------

struct FieldSpec {
  std::string_view name;
  bool optional = false;
};

// Receives the value of field `index` (of the FieldSpec list); returns the
// failure of reading it, if any.
using FieldSink = std::function<Expected<void, Error>(std::size_t index, Value&& value)>;

// A record named `type_name` (T below) with N = fields.size():
//   an object: members matched by exact name and handed to `sink` in
//   document order, unknown names ignored; then the first required field in
//   declaration order without a member fails with "missing field `{}`". An
//   optional field's member may be null; the sink reads it as absent.
//   an array: its elements are the fields in declaration order, all
//   required (null makes an optional one absent); the present elements go to
//   `sink` first, then k < N fails with "invalid length k, expected struct T
//   with N elements" ("with 1 element" for N = 1) and a longer array with
//   "invalid length L, expected fewer elements in array".
//   anything else: "invalid type: {}, expected struct T".
Expected<void, Error> read_record(Value&& value, std::string_view type_name,
                                  std::span<const FieldSpec> fields, const FieldSink& sink);

// The payload of a struct variant: an object only, read like a record's
// object form. No payload: "invalid type: unit variant, expected struct
// variant"; anything else: "invalid type: {}, expected struct variant".
Expected<void, Error> read_struct_variant_payload(std::optional<Value>&& payload,
                                                  std::span<const FieldSpec> fields,
                                                  const FieldSink& sink);

}  // namespace orvik::json
