#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/json/serializer.hpp"
#include "orvik/json/value.hpp"

namespace orvik::json {

enum class Layout { Compact, Indented };

// Writes JSON text into the caller's buffer. Compact: no whitespace.
// Indented: two spaces per level, continuing `depth` of the enclosing
// document; an empty array or object is [] or {} with nothing inside.
class JsonWriter final : public Serializer {
 public:
  JsonWriter(std::string& out, Layout layout, int depth = 0);

  void null() override;
  void boolean(bool b) override;
  void i64(std::int64_t i) override;
  void u64(std::uint64_t u) override;
  void f64(double d) override;
  void string(std::string_view s) override;

  void unit_variant(std::string_view type, std::uint32_t index, std::string_view variant) override;
  void begin_newtype_variant(std::string_view type, std::uint32_t index,
                             std::string_view variant) override;
  void end_newtype_variant() override;
  void begin_tuple_variant(std::string_view type, std::uint32_t index, std::string_view variant,
                           std::size_t len) override;
  void end_tuple_variant() override;
  void begin_struct_variant(std::string_view type, std::uint32_t index, std::string_view variant,
                            std::size_t len) override;
  void end_struct_variant() override;
  void begin_record(std::string_view type, std::size_t len) override;
  void end_record() override;
  void field(std::string_view name) override;
  void begin_list(std::size_t len) override;
  void end_list() override;
  void begin_tuple(std::size_t len) override;
  void end_tuple() override;
  void begin_map(std::size_t len) override;
  void key(std::string_view name) override;
  void end_map() override;

  // Plain JSON structure, for writers that are not value-language types.
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();

 private:
  void before_value();
  // The separator and indentation before the next member or element.
  void next_entry();
  std::size_t prefix_room() const;
  char* put_separator(char* w);
  char* put_prefix(char* w);
  void token(const char* text, std::size_t size);
  template <class PutNumber>
  void number(PutNumber put);
  void open(char bracket);
  void close(char bracket);

  // (implementation state: open containers, whether each has members yet)
  std::string& out_;
  Layout layout_;
  int depth_;
  std::vector<std::uint8_t> has_members_;
  bool after_key_ = false;
};

// Counts the bytes a JsonWriter of the same layout and starting depth
// writes for the same calls, without writing them, so that a caller can
// refuse or reserve a text before making it. The count saturates at the
// largest std::uint64_t.
class SizeCounter final : public Serializer {
 public:
  explicit SizeCounter(Layout layout, int depth = 0);

  std::uint64_t size() const { return size_; }

  void null() override;
  void boolean(bool b) override;
  void i64(std::int64_t i) override;
  void u64(std::uint64_t u) override;
  void f64(double d) override;
  void string(std::string_view s) override;

  void unit_variant(std::string_view type, std::uint32_t index, std::string_view variant) override;
  void begin_newtype_variant(std::string_view type, std::uint32_t index,
                             std::string_view variant) override;
  void end_newtype_variant() override;
  void begin_tuple_variant(std::string_view type, std::uint32_t index, std::string_view variant,
                           std::size_t len) override;
  void end_tuple_variant() override;
  void begin_struct_variant(std::string_view type, std::uint32_t index, std::string_view variant,
                            std::size_t len) override;
  void end_struct_variant() override;
  void begin_record(std::string_view type, std::size_t len) override;
  void end_record() override;
  void field(std::string_view name) override;
  void begin_list(std::size_t len) override;
  void end_list() override;
  void begin_tuple(std::size_t len) override;
  void end_tuple() override;
  void begin_map(std::size_t len) override;
  void key(std::string_view name) override;
  void end_map() override;

 private:
  void add(std::uint64_t bytes);
  // The line break and indentation of the current depth (indented only).
  void add_line_start();
  void before_value();
  void next_entry();
  void open();
  void close();

  Layout layout_;
  std::uint64_t depth_;
  std::vector<std::uint8_t> has_members_;
  bool after_key_ = false;
  std::uint64_t size_ = 0;
};

// A parsed value written as it is, members in their order.
void serialize(const Value& value, Serializer& out);

// The float layout: shortest round-trip digits, plain notation for
// 1e-5 <= |x| < 1e16 (keeping ".0": "2.0", "0.00001"), otherwise
// d[.ddd]e<exp> with no "+" ("1e16", "1.5e-7"); zero is "0.0", negative
// zero "-0.0". Non-finite values have no text: the empty string (the writer
// writes null).
std::string format_float(double d);

// Writes any value that has `serialize(const T&, Serializer&)`.
template <class T>
std::string to_json(const T& value, Layout layout = Layout::Compact, int depth = 0) {
  std::string out;
  JsonWriter writer(out, layout, depth);
  serialize(value, writer);
  return out;
}

}  // namespace orvik::json
