#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvik::json {

// The type-independent writer interface. Every value-language type writes
// itself once, against this interface, with `serialize(const T&, Serializer&)`;
// bound to a JsonWriter it gives the compact or the indented text, so the
// two layouts cannot drift apart. Variant indices follow declaration order
// (the first variant is 0).
//
// Shapes and their JSON:
//   unit_variant                      "Name"
//   newtype variant (one payload)     {"Name": payload}
//   tuple variant (several elements)  {"Name": [e1, e2, ...]}
//   struct variant (named fields)     {"Name": {"f1": v1, ...}}
//   record                            {"f1": v1, ...}
//   list / tuple (pairs)              [e1, e2, ...]
//   map                               {"key": value, ...}
//   none (absent optional)            null; a present optional is its value
//
// Between a begin_* and its end_* come exactly the announced values; inside
// records, struct variants and maps each value is preceded by field()/key().
class Serializer {
 public:
  virtual ~Serializer() = default;

  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void i64(std::int64_t i) = 0;
  virtual void u64(std::uint64_t u) = 0;
  virtual void f64(double d) = 0;
  virtual void string(std::string_view s) = 0;

  void none() { null(); }

  virtual void unit_variant(std::string_view type, std::uint32_t index,
                            std::string_view variant) = 0;
  virtual void begin_newtype_variant(std::string_view type, std::uint32_t index,
                                     std::string_view variant) = 0;
  virtual void end_newtype_variant() = 0;
  virtual void begin_tuple_variant(std::string_view type, std::uint32_t index,
                                   std::string_view variant, std::size_t len) = 0;
  virtual void end_tuple_variant() = 0;
  virtual void begin_struct_variant(std::string_view type, std::uint32_t index,
                                    std::string_view variant, std::size_t len) = 0;
  virtual void end_struct_variant() = 0;

  virtual void begin_record(std::string_view type, std::size_t len) = 0;
  virtual void end_record() = 0;
  // The name of the next field of a record or struct variant.
  virtual void field(std::string_view name) = 0;

  virtual void begin_list(std::size_t len) = 0;
  virtual void end_list() = 0;
  // A fixed-size tuple; a pair is a tuple of 2.
  virtual void begin_tuple(std::size_t len) = 0;
  virtual void end_tuple() = 0;

  virtual void begin_map(std::size_t len) = 0;
  virtual void key(std::string_view name) = 0;
  virtual void end_map() = 0;
};

}  // namespace orvik::json
