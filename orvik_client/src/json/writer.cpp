#include "orvik/json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "orvik/support/stack.hpp"

namespace orvik::json {
namespace {

// For each byte: 0 when it is written as it is, otherwise the character
// after the backslash ('u' for the \u00XX form).
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

// Appends [first, last) in one step (the iterator-pair overload of append
// goes through the general replace).
template <class Text>
inline void append_range(Text& out, const char* first, const char* last) {
  out.append(first, static_cast<std::size_t>(last - first));
}

// Whether one of the eight bytes of `word` needs an escape: a control byte,
// '"' or '\\' (exact tests for a byte below a bound and for a zero byte).
inline bool word_needs_escape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return (((word - kOnes * 0x20) & ~word & kHighs) | has_zero(word ^ (kOnes * '"')) |
          has_zero(word ^ (kOnes * '\\'))) != 0;
}

// The first byte of `text` that needs an escape, or its end. Looked at eight
// bytes at a time: a byte loop here is as long as the names written, and its
// speed swung by a fifth with where the loop fell in the code.
const char* first_escape(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  for (; end - p >= 8; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (word_needs_escape(word)) break;
  }
  while (p != end && kEscapes[static_cast<unsigned char>(*p)] == 0) ++p;
  return p;
}

template <class Text>
void append_string(Text& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* run = text.data();
  const char* end = run + text.size();
  const char* p = first_escape(text);
  if (p == end) {
    // Most texts need no escape: one reservation, three copies.
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    out.append(text.data(), text.size());
    out += '"';
    return;
  }
  out += '"';
  for (; p != end; ++p) {
    char escape = kEscapes[static_cast<unsigned char>(*p)];
    if (escape == 0) continue;
    append_range(out, run, p);
    if (escape == 'u') {
      auto byte = static_cast<unsigned char>(*p);
      const char unicode[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xf]};
      out.append(unicode, 6);
    } else {
      const char pair[2] = {'\\', escape};
      out.append(pair, 2);
    }
    run = p + 1;
  }
  append_range(out, run, end);
  out += '"';
}

// Lays out a finite double at `w` (at most 32 bytes): the shortest digits
// that read back as `d`, plain for 1e-5 <= |x| < 1e16 (keeping ".0"),
// otherwise d[.ddd]e<exp>. The magnitude test matches the decimal exponent
// of the shortest digits: both bounds are exact for the doubles nearest to
// them.
char* put_float(char* w, double d) {
  double magnitude = std::fabs(d);
  if (magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e16)) {
    char* end = std::to_chars(w, w + 32, d, std::chars_format::fixed).ptr;
    const char* point = w;
    while (point != end && *point != '.') ++point;
    if (point == end) {
      *end++ = '.';
      *end++ = '0';
    }
    return end;
  }
  // "1.5e+16" or "1e-07": drop the plus sign and the exponent's leading zeros.
  char* end = std::to_chars(w, w + 32, d, std::chars_format::scientific).ptr;
  char* e = static_cast<char*>(std::memchr(w, 'e', static_cast<std::size_t>(end - w)));
  char* out = e + 1;
  const char* r = e + 1;
  if (*r == '+') {
    ++r;
  } else if (*r == '-') {
    *out++ = *r++;
  }
  while (*r == '0' && r + 1 != end) ++r;
  while (r != end) *out++ = *r++;
  return out;
}

bool needs_escape(std::string_view text) {
  return first_escape(text) != text.data() + text.size();
}

// One piece of output composed on the stack (a separator and a token), so
// that it reaches the text buffer in a single append.
constexpr std::size_t kPieceSize = 256;
// Room for the longest number or literal.
constexpr std::size_t kTokenRoom = 40;

}  // namespace

std::string format_float(double d) {
  if (!std::isfinite(d)) return std::string();
  char text[kTokenRoom];
  return std::string(text, put_float(text, d));
}

template <class Text>
BasicJsonWriter<Text>::BasicJsonWriter(Text& out, Layout layout, int depth)
    : out_(out), layout_(layout), depth_(depth) {}

// Before a value: nothing after a member name or at the top, otherwise the
// separator of an array element.
template <class Text>
inline void BasicJsonWriter<Text>::before_value() {
  if (after_key_) {
    after_key_ = false;
  } else if (!has_members_.empty()) {
    next_entry();
  }
}

template <class Text>
void BasicJsonWriter<Text>::next_entry() {
  char piece[kPieceSize];
  if (prefix_room() <= kPieceSize) {
    out_.append(piece, static_cast<std::size_t>(put_separator(piece) - piece));
    return;
  }
  if (has_members_.back()) {
    out_ += ',';
  } else {
    has_members_.back() = 1;
  }
  if (layout_ == Layout::Indented) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }
}

// The most bytes put_prefix may write.
template <class Text>
inline std::size_t BasicJsonWriter<Text>::prefix_room() const {
  return layout_ == Layout::Indented ? 2 + static_cast<std::size_t>(depth_) * 2 : 1;
}

// The separator of the next member or element, at `w`.
template <class Text>
inline char* BasicJsonWriter<Text>::put_separator(char* w) {
  if (has_members_.back()) {
    *w++ = ',';
  } else {
    has_members_.back() = 1;
  }
  if (layout_ == Layout::Indented) {
    *w++ = '\n';
    std::size_t indent = static_cast<std::size_t>(depth_) * 2;
    std::memset(w, ' ', indent);
    w += indent;
  }
  return w;
}

// What before_value writes, at `w`.
template <class Text>
inline char* BasicJsonWriter<Text>::put_prefix(char* w) {
  if (after_key_) {
    after_key_ = false;
    return w;
  }
  if (has_members_.empty()) return w;
  return put_separator(w);
}

template <class Text>
void BasicJsonWriter<Text>::set_check_point(std::size_t at,
                                            std::function<std::size_t(std::size_t)> reached) {
  check_point_ = at;
  reached_ = std::move(reached);
}

template <class Text>
void BasicJsonWriter<Text>::open(char bracket) {
  if (out_.size() >= check_point_) [[unlikely]] {
    check_point_ = reached_(out_.size());
  }
  char piece[kPieceSize];
  if (prefix_room() + 1 <= kPieceSize) {
    char* w = put_prefix(piece);
    *w++ = bracket;
    out_.append(piece, static_cast<std::size_t>(w - piece));
  } else {
    before_value();
    out_ += bracket;
  }
  has_members_.push_back(0);
  ++depth_;
}

template <class Text>
void BasicJsonWriter<Text>::close(char bracket) {
  --depth_;
  bool had_members = has_members_.back() != 0;
  has_members_.pop_back();
  if (had_members && layout_ == Layout::Indented) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }
  out_ += bracket;
}

// A short token after its separator, in one append.
template <class Text>
inline void BasicJsonWriter<Text>::token(const char* text, std::size_t size) {
  char piece[kPieceSize];
  if (prefix_room() + size <= kPieceSize) {
    char* w = put_prefix(piece);
    std::memcpy(w, text, size);
    w += size;
    out_.append(piece, static_cast<std::size_t>(w - piece));
  } else {
    before_value();
    out_.append(text, size);
  }
}

template <class Text>
void BasicJsonWriter<Text>::null() {
  token("null", 4);
}

template <class Text>
void BasicJsonWriter<Text>::boolean(bool b) {
  if (b) {
    token("true", 4);
  } else {
    token("false", 5);
  }
}

// A number after its separator, composed in place.
template <class Text>
template <class PutNumber>
inline void BasicJsonWriter<Text>::number(PutNumber put) {
  char piece[kPieceSize];
  if (prefix_room() + kTokenRoom <= kPieceSize) {
    char* w = put(put_prefix(piece));
    out_.append(piece, static_cast<std::size_t>(w - piece));
  } else {
    char text[kTokenRoom];
    token(text, static_cast<std::size_t>(put(text) - text));
  }
}

template <class Text>
void BasicJsonWriter<Text>::i64(std::int64_t i) {
  number([i](char* w) { return std::to_chars(w, w + kTokenRoom, i).ptr; });
}

template <class Text>
void BasicJsonWriter<Text>::u64(std::uint64_t u) {
  number([u](char* w) { return std::to_chars(w, w + kTokenRoom, u).ptr; });
}

template <class Text>
void BasicJsonWriter<Text>::f64(double d) {
  if (!std::isfinite(d)) {
    token("null", 4);
    return;
  }
  number([d](char* w) { return put_float(w, d); });
}

template <class Text>
void BasicJsonWriter<Text>::string(std::string_view s) {
  char piece[kPieceSize];
  if (prefix_room() + s.size() + 2 <= kPieceSize && !needs_escape(s)) {
    char* w = put_prefix(piece);
    *w++ = '"';
    if (!s.empty()) std::memcpy(w, s.data(), s.size());
    w += s.size();
    *w++ = '"';
    out_.append(piece, static_cast<std::size_t>(w - piece));
    return;
  }
  before_value();
  append_string(out_, s);
}

template <class Text>
void BasicJsonWriter<Text>::key(std::string_view name) {
  bool indented = layout_ == Layout::Indented;
  char piece[kPieceSize];
  if (prefix_room() + name.size() + 4 <= kPieceSize && !needs_escape(name)) {
    char* w = put_separator(piece);
    *w++ = '"';
    if (!name.empty()) std::memcpy(w, name.data(), name.size());
    w += name.size();
    *w++ = '"';
    *w++ = ':';
    if (indented) *w++ = ' ';
    out_.append(piece, static_cast<std::size_t>(w - piece));
  } else {
    next_entry();
    append_string(out_, name);
    if (indented) {
      out_.append(": ", 2);
    } else {
      out_ += ':';
    }
  }
  after_key_ = true;
}

template <class Text>
void BasicJsonWriter<Text>::begin_object() {
  open('{');
}
template <class Text>
void BasicJsonWriter<Text>::end_object() {
  close('}');
}
template <class Text>
void BasicJsonWriter<Text>::begin_array() {
  open('[');
}
template <class Text>
void BasicJsonWriter<Text>::end_array() {
  close(']');
}

template class BasicJsonWriter<std::string>;
template class BasicJsonWriter<TextBuffer>;

// ---- SizeCounter ---------------------------------------------------------
// The same layout rules as JsonWriter above, adding up lengths instead of
// appending text.

namespace {

// How often a counter looks at its step limit.
constexpr std::uint64_t kStepsBetweenChecks = 256;

// The bytes an escape adds to `c`.
inline std::uint64_t escape_growth(char c) {
  const char escape = kEscapes[static_cast<unsigned char>(c)];
  return escape == 0 ? 0 : escape == 'u' ? 5 : 1;
}

// A string's length once quoted and escaped. Names grow long along join
// chains and most need no escape, so they are looked at eight bytes at a
// time: the count costs a fraction of the writing it guards.
std::uint64_t quoted_size(std::string_view text) {
  std::uint64_t size = 2 + text.size();
  const char* p = text.data();
  const char* const end = p + text.size();
  for (; end - p >= 8; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (!word_needs_escape(word)) continue;
    for (int i = 0; i < 8; ++i) size += escape_growth(p[i]);
  }
  for (; p != end; ++p) size += escape_growth(*p);
  return size;
}

}  // namespace

SizeCounter::SizeCounter(Layout layout, int depth)
    : layout_(layout), depth_(static_cast<std::uint64_t>(depth)) {}

void SizeCounter::limit(const std::optional<Pace>& pace, std::uint64_t most_steps) {
  pace_ = pace;
  if (pace_) pace_->bytes_per_step = std::max<std::uint64_t>(pace_->bytes_per_step, 1);
  most_steps_ = most_steps;
  next_check_ = next_look();
}

std::uint64_t SizeCounter::next_look() const {
  const std::uint64_t paced = pace_ ? steps_ + kStepsBetweenChecks : UINT64_MAX;
  // most_steps_ < paced <= UINT64_MAX: one more cannot overflow.
  return most_steps_ < paced ? most_steps_ + 1 : paced;
}

inline void SizeCounter::step() {
  if (++steps_ >= next_check_) [[unlikely]] {
    check_steps();
  }
}

void SizeCounter::check_steps() {
  if (steps_ > most_steps_) throw GaveUp{};
  // Otherwise this is the look the pace asks for.
  if (pace_) {
    const Pace& pace = *pace_;
    if (size_ < pace.skip) {
      if (steps_ > pace.skip_steps) throw GaveUp{};
    } else {
      if (steps_at_skip_ == UINT64_MAX) steps_at_skip_ = steps_;
      const std::uint64_t allowed = (size_ - pace.skip) / pace.bytes_per_step + kStepsBetweenChecks;
      if (steps_ - steps_at_skip_ > allowed) throw GaveUp{};
    }
  }
  next_check_ = next_look();
}

inline void SizeCounter::add(std::uint64_t bytes) {
  if (__builtin_add_overflow(size_, bytes, &size_)) size_ = UINT64_MAX;
}

inline void SizeCounter::add_line_start() {
  if (layout_ != Layout::Indented) return;
  add(1);
  // The depth is bounded by the memory that holds the open containers, so
  // twice it cannot overflow.
  add(depth_ * 2);
}

inline void SizeCounter::before_value() {
  step();
  if (after_key_) {
    after_key_ = false;
  } else if (!has_members_.empty()) {
    next_entry();
  }
}

inline void SizeCounter::next_entry() {
  if (has_members_.back()) {
    add(1);
  } else {
    has_members_.back() = 1;
  }
  add_line_start();
}

void SizeCounter::open() {
  before_value();
  add(1);
  has_members_.push_back(0);
  ++depth_;
}

void SizeCounter::resume_array(bool has_members) {
  has_members_.push_back(has_members ? 1 : 0);
  ++depth_;
}

void SizeCounter::close() {
  step();
  --depth_;
  bool had_members = has_members_.back() != 0;
  has_members_.pop_back();
  if (had_members) add_line_start();
  add(1);
}

void SizeCounter::null() {
  before_value();
  add(4);
}

void SizeCounter::boolean(bool b) {
  before_value();
  add(b ? 4 : 5);
}

void SizeCounter::i64(std::int64_t i) {
  char text[kTokenRoom];
  before_value();
  add(static_cast<std::uint64_t>(std::to_chars(text, text + kTokenRoom, i).ptr - text));
}

void SizeCounter::u64(std::uint64_t u) {
  char text[kTokenRoom];
  before_value();
  add(static_cast<std::uint64_t>(std::to_chars(text, text + kTokenRoom, u).ptr - text));
}

void SizeCounter::f64(double d) {
  before_value();
  if (!std::isfinite(d)) {
    add(4);
    return;
  }
  char text[kTokenRoom];
  add(static_cast<std::uint64_t>(put_float(text, d) - text));
}

void SizeCounter::string(std::string_view s) {
  before_value();
  add(quoted_size(s));
}

void SizeCounter::key(std::string_view name) {
  step();
  next_entry();
  add(quoted_size(name));
  add(layout_ == Layout::Indented ? 2 : 1);
  after_key_ = true;
}

namespace {

// The walk over a parsed value, once for the concrete JsonWriter (whose
// calls are direct, as the class is final) and once for any serializer.
// The stack is checked every kStackCheckLevels levels: far fewer frames than
// the margin with_stack keeps, and checking every level costs a sixth of
// the writing time.
constexpr unsigned kStackCheckLevels = 8;

template <class Out>
void write_value(const Value& value, Out& out, unsigned level) {
  auto write_members = [&] {
    if (value.is_array()) {
      const Array& elements = value.as_array();
      out.begin_list(elements.size());
      for (const Value& element : elements) write_value(element, out, level + 1);
      out.end_list();
    } else {
      const Object& object = value.as_object();
      out.begin_map(object.size());
      for (const Object::Member& member : object) {
        out.key(member.first);
        write_value(member.second, out, level + 1);
      }
      out.end_map();
    }
  };
  switch (value.kind()) {
    case Value::Kind::Null:
      out.null();
      return;
    case Value::Kind::Bool:
      out.boolean(value.as_bool());
      return;
    case Value::Kind::PosInt:
      out.u64(value.as_pos_int());
      return;
    case Value::Kind::NegInt:
      out.i64(value.as_neg_int());
      return;
    case Value::Kind::Float:
      out.f64(value.as_float());
      return;
    case Value::Kind::String:
      out.string(value.as_string());
      return;
    case Value::Kind::Array:
    case Value::Kind::Object:
      if (level % kStackCheckLevels == 0) {
        with_stack(write_members);
      } else {
        write_members();
      }
      return;
  }
}

}  // namespace

void serialize(const Value& value, Serializer& out) {
  if (auto* writer = dynamic_cast<JsonWriter*>(&out)) {
    write_value(value, *writer, 0);
  } else if (auto* buffer_writer = dynamic_cast<TextBufferWriter*>(&out)) {
    write_value(value, *buffer_writer, 0);
  } else {
    write_value(value, out, 0);
  }
}

}  // namespace orvik::json
