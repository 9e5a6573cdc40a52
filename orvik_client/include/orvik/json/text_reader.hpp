#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/json/value.hpp"
#include "orvik/support/error.hpp"

namespace orvik::json {

// Arrays and objects may nest this deep, the outermost included; one level
// more fails with "recursion limit exceeded". Deep enough for documents of
// long operator chains (each operator adds two levels), shallow enough that
// a hostile document cannot make a reader of parsed values overflow.
inline constexpr std::size_t kMaxNesting = 10000;

// A place in the text: line counted from 1, column in bytes within the line.
// Column 0 is the start of a line, before its first byte.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

// `message` followed by " at line L column C".
Error error_at(std::string_view message, TextPosition position);

// A pull reader over JSON text, for readers that take records straight from
// the text (and report positions), and the builder of parsed values.
//
// White space is the space, the tab, the line feed and the carriage return.
// Every failure carries the position where it was found:
//   syntax failures at an offending byte: the column of that byte;
//   failures at the end of the text: the column after the last byte.
// The syntax failures:
//   "EOF while parsing a value", "EOF while parsing a list",
//   "EOF while parsing an object", "EOF while parsing a string",
//   "expected value", "expected ident" (a misspelt true/false/null),
//   "expected `,` or `]`", "expected `,` or `}`", "expected `:`",
//   "key must be a string", "trailing comma", "trailing characters",
//   "invalid number", "number out of range", "invalid escape",
//   "control character (\u0000-\u001F) found while parsing a string",
//   "invalid unicode code point" (bytes inside a string that are not
//   UTF-8), "lone leading surrogate in hex escape" (a \uD800-\uDFFF escape
//   not part of a pair), "unexpected end of hex escape" (a leading
//   surrogate not followed by \u), "recursion limit exceeded".
//
// Numbers: an integer without fraction or exponent is a non-negative
// integer up to 2^64 - 1 or a negative integer down to -2^63 ("-0" is the
// integer 0); anything with a fraction or an exponent, and any integer
// outside both ranges, is a float. A float beyond the double range fails
// with "number out of range"; one too small for it reads as zero.
//
// Objects: a key repeated within one object keeps the place of its first
// occurrence and takes the value of the last.
//
// Nothing recurses on the machine stack: values of any depth up to
// kMaxNesting are read with explicit stacks.
class TextReader {
 public:
  explicit TextReader(std::string_view text);

  // What starts next, after white space; nothing is consumed.
  enum class Token { End, Null, Bool, Number, String, Array, Object, Invalid };
  Token peek();

  // One whole value.
  Expected<Value, Error> read_value();
  // Reads over one whole value, with the same checks, keeping nothing.
  Expected<void, Error> skip_value();
  // A string; anything else fails as by `invalid_type("a string")`.
  Expected<std::string, Error> read_string();

  // The next value read in place, for readers that build values of their
  // own: a scalar whole, or the start of an array or object.
  struct Item {
    enum class Kind { Null, Bool, PosInt, NegInt, Float, String, Array, Object };
    Kind kind = Kind::Null;
    union {
      bool boolean;
      std::uint64_t pos_int = 0;
      std::int64_t neg_int;
      double number;
    };
    // String: the decoded text, in the document itself when it holds no
    // escape, else in the reader's buffer until the next read.
    std::string_view text;
  };
  // A null, boolean, number or string, with the checks of `read_value`; an
  // array or object is opened as by begin_array or begin_object (read its
  // elements with next_element, its members with next_key or
  // next_key_in_place). Read the item where it is returned: a copy made at
  // once stalls on its text, stored in two halves an instant before.
  Expected<Item, Error> read_item();

  // Opens an array: anything else fails as by `invalid_type(expected)`.
  Expected<void, Error> begin_array(std::string_view expected = "a sequence");
  // Before each element of the innermost open array: true when an element
  // follows (read it next), false once the closing bracket is consumed.
  Expected<bool, Error> next_element();
  // Opens an object: anything else fails as by `invalid_type(expected)`.
  Expected<void, Error> begin_object(std::string_view expected = "a map");
  // Before each member of the innermost open object: its key, with the
  // colon consumed (read the value next), or nothing once the closing brace
  // is consumed.
  Expected<std::optional<std::string>, Error> next_key();
  // The same, the key read in place as `Item::text` is.
  Expected<std::optional<std::string_view>, Error> next_key_in_place();

  // The end of the document: only white space may follow the value.
  Expected<void, Error> finish();

  // The failure for a value of the wrong kind next:
  // "invalid type: {found}, expected {expected}" (found as `describe`
  // gives it). An array or object is not consumed and the position is just
  // before it; a scalar is consumed and the position is at its last byte.
  // At the end of the text, or where no value starts, the syntax failure.
  Error invalid_type(std::string_view expected);

  // The position after the last consumed byte, and a failure there.
  TextPosition position() const;
  Error error_here(std::string_view message) const;
  // Skips white space; a failure at the next byte (after the end: at the
  // end), as for "trailing characters" after a complete record.
  Error error_at_next(std::string_view message);

  // For readers that walk separators themselves. Defined here, so that the
  // reader's own calls, one or more per token, are inlined also in the
  // module's position-independent code; on a local pointer, as a byte read
  // could alias the member.
  void skip_whitespace() noexcept {
    const char* p = p_;
    while (p != end_ && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    p_ = p;
  }
  // Skips white space and consumes `c` when it comes next.
  bool consume(char c) noexcept;
  std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }
  // Arrays and objects opened by begin_array, begin_object or read_item and
  // not closed.
  std::size_t depth() const noexcept { return open_.size(); }

 private:
  // An array or object being built by read_value. Its storage is reserved
  // when it opens, before its children's, so a parsed tree lies in memory
  // in the order it is walked.
  struct Frame {
    bool object;
    Array elements;
    std::vector<Object::Member> members;
    // Object: the member that receives the value being read.
    std::size_t slot = 0;
    // Object with many members: an open-addressing table of member offsets
    // plus one, so repeated keys are found without a quadratic scan.
    std::vector<std::uint32_t> index;
  };
  std::size_t find_member(Frame& frame, std::string_view key);
  void index_member(Frame& frame, std::size_t offset);
  bool add_member(std::string&& key);
  Frame& push_frame(bool object);
  bool parse_value(Value& out);
  bool parse_scalar(Value& out);
  bool parse_string(std::string& out);
  bool parse_string_slow(std::string& out, const char* start);
  bool scan_string(std::string_view& out);
  bool scan_number(Item& out);
  bool parse_escape(std::string& out);
  bool parse_number(Value& out);
  bool parse_literal(std::string_view word);
  bool read_hex4(std::uint32_t& out);
  bool open_level();
  bool fail_at(const char* at, std::string_view message);
  bool fail_eof(std::string_view message);
  TextPosition position_of(std::size_t offset) const;

  const char* begin_;
  const char* p_;
  const char* end_;
  Error error_;
  // Containers opened through the pull interface: 'a' or 'o', upper case
  // until their first element or member.
  std::vector<char> open_;
  // The containers read_value has open; kept to reuse its storage.
  std::vector<Frame> frames_;
  // Strings with escapes read in place are decoded here.
  std::string scratch_;
};

// The whole text as one value; only white space may follow it.
Expected<Value, Error> parse(std::string_view text);

}  // namespace orvik::json
