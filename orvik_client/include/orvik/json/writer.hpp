#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/json/serializer.hpp"
#include "orvik/json/text_buffer.hpp"
#include "orvik/json/value.hpp"

namespace orvik::json {

enum class Layout { Compact, Indented };

// The value-language shapes as plain JSON (see Serializer): a variant with
// data is an object of one member named after it, records and maps are
// objects, lists and tuples arrays. `Out` gives the plain structure
// (`begin_object`, `key`, `begin_array`, ... and the scalars); the writer
// and the size counter both take the mapping from here, so the text and its
// counted size cannot drift apart.
template <class Out>
class JsonShapes : public Serializer {
 public:
  void unit_variant(std::string_view, std::uint32_t, std::string_view variant) override {
    out().string(variant);
  }
  void begin_newtype_variant(std::string_view, std::uint32_t, std::string_view variant) override {
    out().begin_object();
    out().key(variant);
  }
  void end_newtype_variant() override { out().end_object(); }
  void begin_tuple_variant(std::string_view, std::uint32_t, std::string_view variant,
                           std::size_t) override {
    out().begin_object();
    out().key(variant);
    out().begin_array();
  }
  void end_tuple_variant() override {
    out().end_array();
    out().end_object();
  }
  void begin_struct_variant(std::string_view, std::uint32_t, std::string_view variant,
                            std::size_t) override {
    out().begin_object();
    out().key(variant);
    out().begin_object();
  }
  void end_struct_variant() override {
    out().end_object();
    out().end_object();
  }
  void begin_record(std::string_view, std::size_t) override { out().begin_object(); }
  void end_record() override { out().end_object(); }
  void field(std::string_view name) override { out().key(name); }
  void begin_list(std::size_t) override { out().begin_array(); }
  void end_list() override { out().end_array(); }
  void begin_tuple(std::size_t) override { out().begin_array(); }
  void end_tuple() override { out().end_array(); }
  void begin_map(std::size_t) override { out().begin_object(); }
  void end_map() override { out().end_object(); }

 private:
  Out& out() { return static_cast<Out&>(*this); }
};

// Writes JSON text into the caller's buffer: a std::string, or a
// TextBuffer for texts that may grow long. Compact: no whitespace.
// Indented: two spaces per level, continuing `depth` of the enclosing
// document; an empty array or object is [] or {} with nothing inside.
template <class Text>
class BasicJsonWriter final : public JsonShapes<BasicJsonWriter<Text>> {
 public:
  BasicJsonWriter(Text& out, Layout layout, int depth = 0);

  void null() override;
  void boolean(bool b) override;
  void i64(std::int64_t i) override;
  void u64(std::uint64_t u) override;
  void f64(double d) override;
  void string(std::string_view s) override;

  void key(std::string_view name) override;

  // Plain JSON structure, also for writers that are not value-language types.
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();

  // Once the text is `at` bytes long or longer, the next container to open
  // first calls `reached` with the text's length. It returns the next such
  // length (SIZE_MAX: none) or throws to stop the writing; it may move the
  // text into another buffer. Looked at only as containers open (one
  // compare each): a text grows far past its tree only through the
  // indentation of nested containers.
  void set_check_point(std::size_t at, std::function<std::size_t(std::size_t)> reached);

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
  Text& out_;
  Layout layout_;
  int depth_;
  std::vector<std::uint8_t> has_members_;
  bool after_key_ = false;
  std::size_t check_point_ = SIZE_MAX;
  std::function<std::size_t(std::size_t)> reached_;
};

using JsonWriter = BasicJsonWriter<std::string>;
using TextBufferWriter = BasicJsonWriter<TextBuffer>;
extern template class BasicJsonWriter<std::string>;
extern template class BasicJsonWriter<TextBuffer>;

// Counts the bytes a JsonWriter of the same layout and starting depth
// writes for the same calls, without writing them, so that a caller can
// refuse or reserve a text before making it. The count saturates at the
// largest std::uint64_t.
class SizeCounter final : public JsonShapes<SizeCounter> {
 public:
  explicit SizeCounter(Layout layout, int depth = 0);

  std::uint64_t size() const { return size_; }

  void null() override;
  void boolean(bool b) override;
  void i64(std::int64_t i) override;
  void u64(std::uint64_t u) override;
  void f64(double d) override;
  void string(std::string_view s) override;

  void key(std::string_view name) override;

  void begin_object() { open(); }
  void end_object() { close(); }
  void begin_array() { open(); }
  void end_array() { close(); }

  // Counts on from inside an array whose opening was written elsewhere,
  // before its first element or after one: the rest of a text whose
  // beginning exists already.
  void resume_array(bool has_members);

  // The pace a count must keep: it gives up once it has taken more steps
  // (values, member names and closing brackets) than `skip_steps` over its
  // first `skip` bytes, a part the caller needs no count of (a text written
  // up to the same place), or, past them, more than one step per
  // `bytes_per_step` bytes beyond `skip` and 256 steps: a count that costs
  // more than a small share of the writing of the text it measures. Looked
  // at every 256 steps.
  struct Pace {
    std::uint64_t skip;
    std::uint64_t skip_steps;
    std::uint64_t bytes_per_step;
  };

  // Runs `walk(counter)` on a counter of `layout` that gives up when it falls
  // behind `pace` (none: never) or would take a step past `most_steps`;
  // returns the size it counted, or nullopt when it gave up. A count that
  // may give up exists only in here, and every one of its steps, the last
  // one included, is taken inside the `try`: its giving up cannot reach
  // the caller.
  template <class Walk>
  static std::optional<std::uint64_t> count_within(Layout layout, const std::optional<Pace>& pace,
                                                   std::uint64_t most_steps, Walk&& walk) {
    SizeCounter counter(layout);
    counter.limit(pace, most_steps);
    try {
      walk(counter);
    } catch (const GaveUp&) {
      return std::nullopt;
    }
    return counter.size();
  }

 private:
  struct GaveUp {};
  void limit(const std::optional<Pace>& pace, std::uint64_t most_steps);
  // The step at which the limits are looked at next.
  std::uint64_t next_look() const;
  void step();
  void check_steps();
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
  std::uint64_t steps_ = 0;
  // The step at which the limits are looked at next; none when UINT64_MAX.
  std::uint64_t next_check_ = UINT64_MAX;
  std::optional<Pace> pace_;
  std::uint64_t most_steps_ = UINT64_MAX;
  // The steps taken when the count was first seen past the pace's `skip`.
  std::uint64_t steps_at_skip_ = UINT64_MAX;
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
