/*
 * Parses JSON text in place through two paths that share one cursor (p_), one nesting limit and
 * one stored error. parse_value builds a whole Value without recursion: each open non-empty
 * container gets a Frame on frames_, a finished value is handed to the innermost frame, and
 * closing brackets pop frames until one wants another value. The pull interface (begin_array,
 * next_element, begin_object, next_key, read_item, skip_value) instead records each open container
 * as a letter on open_, upper case until its first element or key is read. Scanning failures go
 * through fail_at, which stores error_ with its line and column and returns false; the
 * Expected-returning methods hand error_ on.
 */
#include "orvik/json/text_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <tuple>
#include <utility>

#include "orvik/json/read.hpp"

namespace orvik::json {
namespace {

// Bytes that end the fast scan of a string: the closing quotation mark, a
// backslash, control characters, and the start of a multi-byte character
// (which is checked to be UTF-8).
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  for (int c = 0x80; c < 0x100; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

// ASCII digits only, independent of the locale.
constexpr bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// Encodes a code point of at most 0x10FFFF as one to four bytes; parse_escape, its only caller
// here, never passes more. For U+00E9 the two-byte branch gives 0xC3 then 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  char buffer[4];
  std::size_t n;
  if (cp < 0x80) {
    buffer[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    buffer[0] = static_cast<char>(0xC0 | (cp >> 6));
    buffer[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buffer[0] = static_cast<char>(0xE0 | (cp >> 12));
    buffer[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buffer[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buffer[0] = static_cast<char>(0xF0 | (cp >> 18));
    buffer[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buffer[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buffer[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(buffer, n);
}

// The length of the UTF-8 character at `p` (its first byte is >= 0x80), or
// 0 with `bad` at the first byte that cannot belong to it (`end` when the
// text ends inside it).
std::size_t utf8_length(const char* p, const char* end, const char*& bad) noexcept {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(p[i]); };
  unsigned char lead = byte(0);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // C0 and C1 as leads would only encode overlong forms of ASCII, and F5 and above start nothing
  // valid, so they, and any continuation byte 0x80 to 0xBF met as a lead, fall to the else branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 needs a second byte from A0 so that no three-byte form encodes what two bytes could; ED
    // stops at 9F so that the surrogates U+D800 to U+DFFF are never encoded.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // Likewise F0 starts from 90 to refuse overlong four-byte forms, and F4 stops at 8F so nothing
    // above U+10FFFF passes.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    bad = p;
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    // A text ending inside the character reports `end` as the bad place, which parse_string_slow
    // turns into an EOF error rather than an invalid code point.
    if (p + i == end) {
      bad = end;
      return 0;
    }
    unsigned char b = byte(i);
    bool fits = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!fits) {
      bad = p + i;
      return 0;
    }
  }
  return length;
}

// Objects with up to this many members find a repeated key by a linear scan; the hash index is
// built only for the member after that.
constexpr std::size_t kIndexThreshold = 16;

}  // namespace

Error error_at(std::string_view message, TextPosition position) {
  std::string text(message);
  text += " at line ";
  text += std::to_string(position.line);
  text += " column ";
  text += std::to_string(position.column);
  return Error{std::move(text)};
}

// The reader keeps only pointers into `text`, so the text must outlive it and every string_view it
// returns.
TextReader::TextReader(std::string_view text)
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

// ---- positions and failures ------------------------------------------------

TextPosition TextReader::position_of(std::size_t offset) const {
  // Rescans from the start of the text on each call, counting newlines; the column is the distance
  // from the byte after the last newline before `offset`.
  TextPosition position;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (begin_[i] == '\n') {
      ++position.line;
      line_start = i + 1;
    }
  }
  position.column = offset - line_start;
  return position;
}

TextPosition TextReader::position() const {
  return position_of(offset());
}

Error TextReader::error_here(std::string_view message) const {
  return error_at(message, position());
}

Error TextReader::error_at_next(std::string_view message) {
  skip_whitespace();
  fail_at(p_, message);
  return error_;
}

bool TextReader::fail_at(const char* at, std::string_view message) {
  std::size_t offset = static_cast<std::size_t>(at - begin_);
  std::size_t length = static_cast<std::size_t>(end_ - begin_);
  // Taking the offset one past `at` gives the first byte of a line column 1; the clamp keeps a
  // failure at end_ inside the text.
  error_ = error_at(message, position_of(std::min(offset + 1, length)));
  return false;
}

bool TextReader::fail_eof(std::string_view message) {
  return fail_at(end_, message);
}

// ---- white space and peeking -----------------------------------------------

bool TextReader::consume(char c) noexcept {
  skip_whitespace();
  // Leaves p_ at the first non-space byte when `c` does not match, so a later call sees the same
  // byte.
  if (p_ == end_ || *p_ != c) return false;
  ++p_;
  return true;
}

TextReader::Token TextReader::peek() {
  skip_whitespace();
  if (p_ == end_) return Token::End;
  // Chooses by the first byte only: "nil" still peeks as Null, and the read that follows reports
  // the failure.
  switch (*p_) {
    case 'n':
      return Token::Null;
    case 't':
    case 'f':
      return Token::Bool;
    case '"':
      return Token::String;
    case '[':
      return Token::Array;
    case '{':
      return Token::Object;
    case '-':
      return Token::Number;
    default:
      return is_digit(*p_) ? Token::Number : Token::Invalid;
  }
}

// ---- scalars -----------------------------------------------------------------

bool TextReader::parse_literal(std::string_view word) {
  // Starts at index 1: the caller chose `word` by its first byte, which therefore matches already.
  // A text ending early, as in "tru", fails at EOF; a wrong letter fails at that letter.
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (p_ + i == end_) return fail_eof("EOF while parsing a value");
    if (p_[i] != word[i]) return fail_at(p_ + i, "expected ident");
  }
  p_ += word.size();
  return true;
}

bool TextReader::parse_scalar(Value& out) {
  // p_ stands on a non-space byte here; both callers skip white space and check for the end first.
  switch (*p_) {
    case '"': {
      std::string text;
      if (!parse_string(text)) return false;
      out = Value(std::move(text));
      return true;
    }
    case 't':
      if (!parse_literal("true")) return false;
      out = Value(true);
      return true;
    case 'f':
      if (!parse_literal("false")) return false;
      out = Value(false);
      return true;
    case 'n':
      if (!parse_literal("null")) return false;
      out = Value();
      return true;
    default:
      if (*p_ == '-' || is_digit(*p_)) return parse_number(out);
      return fail_at(p_, "expected value");
  }
}

bool TextReader::parse_number(Value& out) {
  Item number;
  if (!scan_number(number)) return false;
  // Non-negative integers that fit 64 bits stay exact as unsigned, negative ones as int64, and all
  // others become doubles.
  switch (number.kind) {
    case Item::Kind::PosInt:
      out = Value::pos_int(number.pos_int);
      break;
    case Item::Kind::NegInt:
      out = Value::int64(number.neg_int);
      break;
    default:
      out = Value::float64(number.number);
  }
  return true;
}

bool TextReader::scan_number(Item& out) {
  const char* start = p_;
  // `start` keeps the sign so from_chars below reads the whole literal, minus included.
  bool negative = *p_ == '-';
  if (negative) {
    ++p_;
    if (p_ == end_) return fail_eof("EOF while parsing a value");
    if (!is_digit(*p_)) return fail_at(p_, "invalid number");
  }
  std::uint64_t magnitude = 0;
  bool overflow = false;
  // A leading zero stands alone: "012" fails at the 1, while "0", "0.5" and "0e3" pass.
  if (*p_ == '0') {
    ++p_;
    if (p_ != end_ && is_digit(*p_)) return fail_at(p_, "invalid number");
  } else {
    for (; p_ != end_ && is_digit(*p_); ++p_) {
      auto digit = static_cast<std::uint64_t>(*p_ - '0');
      // Once the next digit would pass 2^64 - 1, overflow is set; the wrapped magnitude is then
      // ignored and the literal goes to from_chars as a double, as "18446744073709551616" does.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      magnitude = magnitude * 10 + digit;
    }
  }
  const char* integral_end = p_;
  bool is_float = false;
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_) return fail_eof("EOF while parsing a value");
    if (!is_digit(*p_)) return fail_at(p_, "invalid number");
    while (p_ != end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  const char* exponent_start = nullptr;
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return fail_eof("EOF while parsing a value");
    if (!is_digit(*p_)) return fail_at(p_, "invalid number");
    exponent_start = p_;
    while (p_ != end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }

  if (!is_float && !overflow) {
    // "-0" is the integer 0.
    if (!negative || magnitude == 0) {
      out.kind = Item::Kind::PosInt;
      out.pos_int = magnitude;
      return true;
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    // The magnitude 2^63 is allowed because int64 reaches -2^63: for "-9223372036854775808", 0 -
    // 2^63 wraps to 2^63 in unsigned arithmetic and converts to the int64 minimum.
    if (magnitude <= kMinMagnitude) {
      out.kind = Item::Kind::NegInt;
      out.neg_int = static_cast<std::int64_t>(0 - magnitude);
      return true;
    }
  }

  double d = 0;
  // from_chars leaves `d` as it was on out_of_range, so the branch below decides from the digits
  // whether to fail or give zero.
  auto [end, error] = std::from_chars(start, p_, d);
  if (error == std::errc::result_out_of_range) {
    // Too large fails; too small is zero. The magnitude is about
    // 10^(integral digits + exponent), counted from the first non-zero digit.
    const char* digits = negative ? start + 1 : start;
    long long scale = 0;
    const char* first_nonzero = digits;
    // Skipping zeros and the point finds the first significant digit: for "0.0001e-400" it stops
    // at the 1.
    while (first_nonzero != p_ && (*first_nonzero == '0' || *first_nonzero == '.')) {
      ++first_nonzero;
    }
    // Digits before the point give a positive scale: "123e400" has scale 3, then 403 with the
    // exponent, and fails. Otherwise the leading zeros after the point count negative:
    // "0.0001e-400" gives -(5 - 1 - 1) = -3, then -403, and becomes zero.
    if (first_nonzero < integral_end) {
      scale = integral_end - first_nonzero;
    } else {
      scale = -(first_nonzero - integral_end - 1);
    }
    if (exponent_start != nullptr) {
      bool exponent_negative = exponent_start[-1] == '-';
      long long exponent = 0;
      // Reading stops once the exponent reaches 10^9, which keeps the sum in long long range
      // however many exponent digits follow.
      for (const char* e = exponent_start; e != p_ && exponent < 1'000'000'000; ++e) {
        exponent = exponent * 10 + (*e - '0');
      }
      scale += exponent_negative ? -exponent : exponent;
    }
    // A too-large number fails at its last digit; a too-small one becomes a zero that keeps its
    // sign.
    if (scale > 0) return fail_at(p_ - 1, "number out of range");
    d = negative ? -0.0 : 0.0;
  } else if (error != std::errc()) {
    return fail_at(p_ - 1, "invalid number");
  }
  out.kind = Item::Kind::Float;
  out.number = d;
  return true;
}

// Reads exactly four hex digits of either case, most significant first, leaving p_ after them;
// "00e9" gives 0xE9.
bool TextReader::read_hex4(std::uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    if (p_ == end_) return fail_eof("EOF while parsing a string");
    char c = *p_;
    std::uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return fail_at(p_, "invalid escape");
    }
    out = out * 16 + digit;
    ++p_;
  }
  return true;
}

bool TextReader::parse_escape(std::string& out) {
  if (p_ == end_) return fail_eof("EOF while parsing a string");
  // p_ stands just past the backslash; each single-character escape appends one byte and returns.
  char escape = *p_++;
  switch (escape) {
    case '"':
      out += '"';
      return true;
    case '\\':
      out += '\\';
      return true;
    case '/':
      out += '/';
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      // The place reported is the escape letter itself, one behind p_.
      return fail_at(p_ - 1, "invalid escape");
  }
  std::uint32_t cp;
  if (!read_hex4(cp)) return false;
  // A trailing surrogate with no leading one before it is refused.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(p_ - 1, "lone leading surrogate in hex escape");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // A leading surrogate must be followed by the escape of a trailing one.
    for (char expected : {'\\', 'u'}) {
      if (p_ == end_) return fail_eof("EOF while parsing a string");
      if (*p_ != expected) return fail_at(p_, "unexpected end of hex escape");
      ++p_;
    }
    std::uint32_t low;
    if (!read_hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) {
      return fail_at(p_ - 1, "lone leading surrogate in hex escape");
    }
    // The pair combines into one code point: D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600, appended as four bytes.
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, cp);
  return true;
}

bool TextReader::parse_string(std::string& out) {
  const char* start = ++p_;  // past the opening quotation mark
  while (p_ != end_ && !kStringStop[static_cast<unsigned char>(*p_)]) ++p_;
  if (p_ != end_ && *p_ == '"') {
    out.assign(start, p_);
    ++p_;
    return true;
  }
  // The slow path receives `start` so the bytes already scanned are copied once, not scanned
  // again.
  return parse_string_slow(out, start);
}

// As parse_string, leaving the text where it is unless it holds an escape.
// The scan runs on a local pointer: a byte read could alias the member,
// which would then be stored at every byte.
bool TextReader::scan_string(std::string_view& out) {
  const char* const start = ++p_;  // past the opening quotation mark
  const char* p = start;
  for (;;) {
    while (p != end_ && !kStringStop[static_cast<unsigned char>(*p)]) ++p;
    // Unlike parse_string, bytes from 0x80 up are checked as UTF-8 and stepped over, so non-ASCII
    // text without an escape still needs no copy; the quote, a backslash or a control byte ends
    // the loop.
    if (p == end_ || static_cast<unsigned char>(*p) < 0x80) break;
    const char* bad = nullptr;
    std::size_t length = utf8_length(p, end_, bad);
    if (length == 0) break;  // the slow road reports it
    p += length;
  }
  p_ = p;
  if (p != end_ && *p == '"') {
    out = std::string_view(start, static_cast<std::size_t>(p - start));
    ++p_;
    return true;
  }
  // The decoded text lives in scratch_, so the view stays valid only until the next string read
  // this way overwrites it.
  if (!parse_string_slow(scratch_, start)) return false;
  out = scratch_;
  return true;
}

bool TextReader::parse_string_slow(std::string& out, const char* start) {
  // Copies the run already scanned, then walks the rest from the byte that stopped the fast scan.
  out.assign(start, p_);
  for (;;) {
    if (p_ == end_) return fail_eof("EOF while parsing a string");
    auto byte = static_cast<unsigned char>(*p_);
    if (byte == '"') {
      ++p_;
      return true;
    }
    if (byte == '\\') {
      ++p_;
      if (!parse_escape(out)) return false;
      continue;
    }
    if (byte < 0x20) {
      return fail_at(p_, "control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (byte >= 0x80) {
      const char* bad = nullptr;
      std::size_t length = utf8_length(p_, end_, bad);
      if (length == 0) {
        if (bad == end_) return fail_eof("EOF while parsing a string");
        return fail_at(bad, "invalid unicode code point");
      }
      out.append(p_, length);
      p_ += length;
      continue;
    }
    // Plain bytes are appended a run at a time, up to the next byte that needs a look.
    const char* run = p_;
    while (p_ != end_ && !kStringStop[static_cast<unsigned char>(*p_)]) ++p_;
    out.append(run, p_);
  }
}

// ---- whole values ------------------------------------------------------------

std::size_t TextReader::find_member(Frame& frame, std::string_view key) {
  const std::vector<Object::Member>& members = frame.members;
  // Without an index an object has at most kIndexThreshold members, so comparing each name is
  // enough.
  if (frame.index.empty()) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      const std::string& name = members[i].first;
      if (name.size() == key.size() && name == key) return i;
    }
    return members.size();
  }
  std::size_t mask = frame.index.size() - 1;
  // Linear probing from the hashed slot; the mask works because the index size is always a power
  // of two, and an entry of 0 means an empty slot, since entries store position + 1.
  for (std::size_t slot = std::hash<std::string_view>()(key) & mask;; slot = (slot + 1) & mask) {
    std::uint32_t entry = frame.index[slot];
    // The index is at most half full, so probing for a missing key always reaches an empty slot.
    if (entry == 0) return members.size();
    if (members[entry - 1].first == key) return entry - 1;
  }
}

void TextReader::index_member(Frame& frame, std::size_t offset) {
  const std::vector<Object::Member>& members = frame.members;
  std::size_t count = offset + 1;
  // The 17th member is the first to be indexed; until then find_member scans.
  if (frame.index.empty() && count <= kIndexThreshold) return;
  // The index is rebuilt when it would pass half full: the 17th member builds 128 slots (64 is
  // under 4 x 17 = 68), and the 65th rebuilds to 512.
  if (count * 2 > frame.index.size()) {
    // (Re)build at twice the load it must carry, so probes stay short.
    std::size_t capacity = 64;
    while (capacity < count * 4) capacity *= 2;
    frame.index.assign(capacity, 0);
    std::size_t mask = capacity - 1;
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t slot = std::hash<std::string_view>()(members[i].first) & mask;
      while (frame.index[slot] != 0) slot = (slot + 1) & mask;
      frame.index[slot] = static_cast<std::uint32_t>(i + 1);
    }
    return;
  }
  std::size_t mask = frame.index.size() - 1;
  // Otherwise only the new member is inserted, at the first empty slot after its hash.
  std::size_t slot = std::hash<std::string_view>()(members[offset].first) & mask;
  while (frame.index[slot] != 0) slot = (slot + 1) & mask;
  frame.index[slot] = static_cast<std::uint32_t>(offset + 1);
}

// Reads a key (the reader stands on its quotation mark) and the colon, and
// points the innermost frame at the member that takes the value.
bool TextReader::add_member(std::string&& key) {
  Frame& frame = frames_.back();
  if (!parse_string(key)) return false;
  skip_whitespace();
  if (p_ == end_) return fail_eof("EOF while parsing an object");
  if (*p_ != ':') return fail_at(p_, "expected `:`");
  ++p_;
  // A repeated key reuses its first member, so the later value replaces the earlier one while the
  // member keeps its first place.
  std::size_t offset = find_member(frame, key);
  if (offset == frame.members.size()) {
    frame.members.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                               std::forward_as_tuple());
    index_member(frame, offset);
  }
  // parse_value stores the next complete value in frame.members[frame.slot].
  frame.slot = offset;
  return true;
}

bool TextReader::open_level() {
  // Both paths count toward one limit: the containers open on open_ and on frames_, plus the one
  // about to open; empty containers are counted too.
  if (open_.size() + frames_.size() + 1 > kMaxNesting) {
    return fail_at(p_, "recursion limit exceeded");
  }
  return true;
}

// Opens a frame for a non-empty container.
TextReader::Frame& TextReader::push_frame(bool object) {
  // Reserving a few places up front puts the container's storage before
  // its children's in memory; most containers need no more.
  constexpr std::size_t kInitialPlaces = 4;
  // emplace_back may move the frames, so a Frame reference taken before this call must not be used
  // after it.
  Frame& frame = frames_.emplace_back();
  frame.object = object;
  if (object) {
    frame.members.reserve(kInitialPlaces);
  } else {
    frame.elements.reserve(kInitialPlaces);
  }
  return frame;
}

bool TextReader::parse_value(Value& out) {
  // A completed value waits here until it is handed to its container or returned.
  Value value;
  for (;;) {
    // The start of a value.
    skip_whitespace();
    if (p_ == end_) return fail_eof("EOF while parsing a value");
    char c = *p_;
    // An empty container becomes a value at once with no frame; a non-empty one pushes a frame and
    // loops to read its first value, after its first key for an object.
    if (c == '[' || c == '{') {
      if (!open_level()) return false;
      ++p_;
      skip_whitespace();
      if (p_ == end_) {
        return fail_eof(c == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      }
      if (c == '[') {
        if (*p_ != ']') {
          push_frame(false);
          continue;
        }
        ++p_;
        value = Value(Array());
      } else {
        if (*p_ == '"') {
          push_frame(true);
          if (!add_member(std::string())) return false;
          continue;
        }
        if (*p_ != '}') return fail_at(p_, "key must be a string");
        ++p_;
        value = Value(Object());
      }
    } else if (!parse_scalar(value)) {
      return false;
    }

    // A complete value: hand it to the container around it, closing every
    // container that ends here, until one wants another value.
    for (;;) {
      if (frames_.empty()) {
        out = std::move(value);
        return true;
      }
      Frame& frame = frames_.back();
      if (frame.object) {
        // The member was created with an empty value when its key was read.
        frame.members[frame.slot].second = std::move(value);
      } else {
        frame.elements.push_back(std::move(value));
      }
      skip_whitespace();
      if (p_ == end_) {
        return fail_eof(frame.object ? "EOF while parsing an object" : "EOF while parsing a list");
      }
      char next = *p_;
      // After a comma the loop breaks out to read the next value; for an object the key and colon
      // are read first.
      if (next == ',') {
        ++p_;
        skip_whitespace();
        if (!frame.object) {
          // The end of text here is left to the outer loop, which reports EOF while parsing a
          // value.
          if (p_ != end_ && *p_ == ']') return fail_at(p_, "trailing comma");
          break;
        }
        if (p_ == end_) return fail_eof("EOF while parsing a value");
        if (*p_ == '}') return fail_at(p_, "trailing comma");
        if (*p_ != '"') return fail_at(p_, "key must be a string");
        if (!add_member(std::string())) return false;
        break;
      }
      if (!frame.object && next == ']') {
        ++p_;
        value = Value(std::move(frame.elements));
        frames_.pop_back();
        continue;
      }
      if (frame.object && next == '}') {
        ++p_;
        Object object;
        object.members() = std::move(frame.members);
        value = Value(std::move(object));
        frames_.pop_back();
        continue;
      }
      return fail_at(p_, frame.object ? "expected `,` or `}`" : "expected `,` or `]`");
    }
  }
}

Expected<Value, Error> TextReader::read_value() {
  Value value;
  if (parse_value(value)) return value;
  // Drop what the failed read left half-built.
  frames_.clear();
  return Unexpected(error_);
}

Expected<void, Error> TextReader::skip_value() {
  // Through the pull interface, so that nothing is built, not even a string.
  const std::size_t outer = open_.size();
  // Each pass reads one item: inside a container this skip opened, it first steps to the next
  // element or key, and a pass that closes a container only rechecks the depth. A scalar at the
  // outer depth ends the loop after one read.
  do {
    if (open_.size() != outer) {
      bool more;
      // Both letters mark an object; the case only tells whether a key was read yet, which
      // next_key_in_place handles.
      if (open_.back() == 'o' || open_.back() == 'O') {
        auto key = next_key_in_place();
        if (!key) return Unexpected(std::move(key).error());
        more = key->has_value();
      } else {
        ORVIK_TRY_ASSIGN(more, next_element());
      }
      // `continue` in a do-while goes to the depth check, which ends the loop when the container
      // just closed was the outermost one.
      if (!more) continue;
    }
    ORVIK_TRY(read_item());
  } while (open_.size() != outer);
  return {};
}

// The result is filled where it is returned: a copy of an item just written
// would load its text whole from the two halves just stored, which stalls
// the processor on every string.
Expected<TextReader::Item, Error> TextReader::read_item() {
  Expected<Item, Error> result{Item{}};
  // A container item only opens it on open_; its contents are left to next_element or next_key.
  auto scan = [this](Item& item) {
    skip_whitespace();
    if (p_ == end_) return fail_eof("EOF while parsing a value");
    switch (*p_) {
      case '"':
        item.kind = Item::Kind::String;
        return scan_string(item.text);
      case 't':
      case 'f':
        item.kind = Item::Kind::Bool;
        item.boolean = *p_ == 't';
        return parse_literal(item.boolean ? "true" : "false");
      case 'n':
        return parse_literal("null");
      case '[':
      case '{':
        if (!open_level()) return false;
        item.kind = *p_ == '[' ? Item::Kind::Array : Item::Kind::Object;
        // 'A' and 'O' mark a container whose first element or key is not yet read; next_element
        // and next_key_in_place change them to lower case.
        open_.push_back(*p_ == '[' ? 'A' : 'O');
        ++p_;
        return true;
      default:
        return *p_ == '-' || is_digit(*p_) ? scan_number(item) : fail_at(p_, "expected value");
    }
  };
  if (!scan(*result)) result = Unexpected(error_);
  return result;
}

Expected<std::string, Error> TextReader::read_string() {
  skip_whitespace();
  // A non-string value is reported as the wrong type, naming what was found.
  if (p_ == end_ || *p_ != '"') return Unexpected(invalid_type("a string"));
  std::string text;
  if (!parse_string(text)) return Unexpected(error_);
  return text;
}

// ---- the pull interface --------------------------------------------------------

Error TextReader::invalid_type(std::string_view expected) {
  skip_whitespace();
  if (p_ == end_) {
    fail_eof("EOF while parsing a value");
    return error_;
  }
  // A container is named but not read past; a scalar is parsed so the message can say what it
  // held.
  if (*p_ == '[' || *p_ == '{') {
    return error_at(json::invalid_type(*p_ == '[' ? "sequence" : "map", expected).message,
                    position());
  }
  Value found;
  if (!parse_scalar(found)) return error_;
  return error_at(json::invalid_type(found, expected).message, position());
}

Expected<void, Error> TextReader::begin_array(std::string_view expected) {
  skip_whitespace();
  if (p_ == end_ || *p_ != '[') return Unexpected(invalid_type(expected));
  if (!open_level()) return Unexpected(error_);
  ++p_;
  open_.push_back('A');
  return {};
}

Expected<bool, Error> TextReader::next_element() {
  skip_whitespace();
  // Upper case 'A' means nothing was read yet, so no comma is due before this element.
  bool first = open_.back() == 'A';
  if (p_ == end_) {
    fail_eof("EOF while parsing a list");
    return Unexpected(error_);
  }
  if (*p_ == ']') {
    ++p_;
    open_.pop_back();
    return false;
  }
  if (first) {
    open_.back() = 'a';
    return true;
  }
  // Every element after the first must follow a comma: "[1 2]" fails at the 2.
  if (*p_ != ',') {
    fail_at(p_, "expected `,` or `]`");
    return Unexpected(error_);
  }
  ++p_;
  skip_whitespace();
  // "[1,]" fails at the bracket; the end of text is left to the value read that follows.
  if (p_ != end_ && *p_ == ']') {
    fail_at(p_, "trailing comma");
    return Unexpected(error_);
  }
  return true;
}

Expected<void, Error> TextReader::begin_object(std::string_view expected) {
  skip_whitespace();
  if (p_ == end_ || *p_ != '{') return Unexpected(invalid_type(expected));
  if (!open_level()) return Unexpected(error_);
  ++p_;
  open_.push_back('O');
  return {};
}

Expected<std::optional<std::string>, Error> TextReader::next_key() {
  ORVIK_TRY_ASSIGN(auto key, next_key_in_place());
  if (!key) return std::optional<std::string>();
  // Copies the key, which may point into the text or into scratch_, into a string of its own.
  return std::optional<std::string>(std::in_place, *key);
}

// As read_item, the key is read where it is returned.
Expected<std::optional<std::string_view>, Error> TextReader::next_key_in_place() {
  Expected<std::optional<std::string_view>, Error> result{std::optional<std::string_view>()};
  auto scan = [this](std::optional<std::string_view>& key) {
    skip_whitespace();
    // As in next_element, upper case 'O' means no key was read, so no comma is due.
    bool first = open_.back() == 'O';
    if (p_ == end_) return fail_eof("EOF while parsing an object");
    if (*p_ == '}') {
      ++p_;
      open_.pop_back();
      return true;
    }
    if (first) {
      open_.back() = 'o';
    } else {
      if (*p_ != ',') return fail_at(p_, "expected `,` or `}`");
      ++p_;
      skip_whitespace();
      if (p_ == end_) return fail_eof("EOF while parsing a value");
      if (*p_ == '}') return fail_at(p_, "trailing comma");
    }
    if (*p_ != '"') return fail_at(p_, "key must be a string");
    // The view points into the text, or into scratch_ when the key held an escape, and stays valid
    // only until the next string read into scratch_.
    if (!scan_string(key.emplace())) return false;
    skip_whitespace();
    if (p_ == end_) return fail_eof("EOF while parsing an object");
    if (*p_ != ':') return fail_at(p_, "expected `:`");
    ++p_;
    return true;
  };
  if (!scan(*result)) result = Unexpected(error_);
  return result;
}

Expected<void, Error> TextReader::finish() {
  skip_whitespace();
  // Only white space may follow the last value.
  if (p_ != end_) {
    fail_at(p_, "trailing characters");
    return Unexpected(error_);
  }
  return {};
}

// One whole JSON text: a single value and nothing but white space after it.
Expected<Value, Error> parse(std::string_view text) {
  TextReader reader(text);
  ORVIK_TRY_ASSIGN(Value value, reader.read_value());
  ORVIK_TRY(reader.finish());
  return value;
}

}  // namespace orvik::json
