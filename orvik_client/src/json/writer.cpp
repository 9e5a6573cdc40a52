#include "orvik/json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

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

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const char* run = text.data();
  const char* end = run + text.size();
  for (const char* p = run; p != end; ++p) {
    char escape = kEscapes[static_cast<unsigned char>(*p)];
    if (escape == 0) continue;
    out.append(run, p);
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
  out.append(run, end);
  out += '"';
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  char buffer[24];
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// Lays out a finite double: the shortest round-trip digits d1...dn with
// decimal exponent e, plain for -5 <= e <= 15 (keeping ".0"), otherwise
// d1[.d2...dn]e<exp>.
void append_float(std::string& out, double d) {
  char sci[32];
  // Scientific form without a precision gives the shortest round-trip
  // digits: "-d.ddde+XX".
  char* sci_end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
  const char* p = sci;
  char text[48];
  char* w = text;
  if (*p == '-') {
    *w++ = '-';
    ++p;
  }
  char digits[20];
  int n = 0;
  while (*p != 'e') {
    if (*p != '.') digits[n++] = *p;
    ++p;
  }
  ++p;  // 'e'
  bool negative_exponent = *p == '-';
  ++p;  // the exponent's sign
  int exponent = 0;
  std::from_chars(p, sci_end, exponent);
  if (negative_exponent) exponent = -exponent;

  if (exponent >= 0 && exponent <= 15) {
    int integral = exponent + 1;
    if (n <= integral) {
      std::memcpy(w, digits, n);
      w += n;
      std::memset(w, '0', integral - n);
      w += integral - n;
      *w++ = '.';
      *w++ = '0';
    } else {
      std::memcpy(w, digits, integral);
      w += integral;
      *w++ = '.';
      std::memcpy(w, digits + integral, n - integral);
      w += n - integral;
    }
  } else if (exponent < 0 && exponent >= -5) {
    *w++ = '0';
    *w++ = '.';
    std::memset(w, '0', -exponent - 1);
    w += -exponent - 1;
    std::memcpy(w, digits, n);
    w += n;
  } else {
    *w++ = digits[0];
    if (n > 1) {
      *w++ = '.';
      std::memcpy(w, digits + 1, n - 1);
      w += n - 1;
    }
    *w++ = 'e';
    w = std::to_chars(w, text + sizeof text, exponent).ptr;
  }
  out.append(text, w);
}

}  // namespace

std::string format_float(double d) {
  std::string out;
  if (std::isfinite(d)) append_float(out, d);
  return out;
}

JsonWriter::JsonWriter(std::string& out, Layout layout, int depth)
    : out_(out), layout_(layout), depth_(depth) {}

// Before a value: nothing after a member name or at the top, otherwise the
// separator of an array element.
inline void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
  } else if (!has_members_.empty()) {
    next_entry();
  }
}

void JsonWriter::next_entry() {
  if (has_members_.back()) {
    out_ += ',';
  } else {
    has_members_.back() = true;
  }
  if (layout_ == Layout::Indented) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }
}

void JsonWriter::open(char bracket) {
  before_value();
  out_ += bracket;
  has_members_.push_back(false);
  ++depth_;
}

void JsonWriter::close(char bracket) {
  --depth_;
  bool had_members = has_members_.back();
  has_members_.pop_back();
  if (had_members && layout_ == Layout::Indented) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }
  out_ += bracket;
}

void JsonWriter::null() {
  before_value();
  out_.append("null", 4);
}

void JsonWriter::boolean(bool b) {
  before_value();
  if (b) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
}

void JsonWriter::i64(std::int64_t i) {
  before_value();
  append_integer(out_, i);
}

void JsonWriter::u64(std::uint64_t u) {
  before_value();
  append_integer(out_, u);
}

void JsonWriter::f64(double d) {
  before_value();
  if (std::isfinite(d)) {
    append_float(out_, d);
  } else {
    out_.append("null", 4);
  }
}

void JsonWriter::string(std::string_view s) {
  before_value();
  append_string(out_, s);
}

void JsonWriter::key(std::string_view name) {
  next_entry();
  append_string(out_, name);
  if (layout_ == Layout::Indented) {
    out_.append(": ", 2);
  } else {
    out_ += ':';
  }
  after_key_ = true;
}

void JsonWriter::field(std::string_view name) {
  key(name);
}

void JsonWriter::begin_object() {
  open('{');
}
void JsonWriter::end_object() {
  close('}');
}
void JsonWriter::begin_array() {
  open('[');
}
void JsonWriter::end_array() {
  close(']');
}

void JsonWriter::unit_variant(std::string_view, std::uint32_t, std::string_view variant) {
  string(variant);
}

void JsonWriter::begin_newtype_variant(std::string_view, std::uint32_t, std::string_view variant) {
  begin_object();
  key(variant);
}
void JsonWriter::end_newtype_variant() {
  end_object();
}

void JsonWriter::begin_tuple_variant(std::string_view, std::uint32_t, std::string_view variant,
                                     std::size_t) {
  begin_object();
  key(variant);
  begin_array();
}
void JsonWriter::end_tuple_variant() {
  end_array();
  end_object();
}

void JsonWriter::begin_struct_variant(std::string_view, std::uint32_t, std::string_view variant,
                                      std::size_t) {
  begin_object();
  key(variant);
  begin_object();
}
void JsonWriter::end_struct_variant() {
  end_object();
  end_object();
}

void JsonWriter::begin_record(std::string_view, std::size_t) {
  begin_object();
}
void JsonWriter::end_record() {
  end_object();
}
void JsonWriter::begin_list(std::size_t) {
  begin_array();
}
void JsonWriter::end_list() {
  end_array();
}
void JsonWriter::begin_tuple(std::size_t) {
  begin_array();
}
void JsonWriter::end_tuple() {
  end_array();
}
void JsonWriter::begin_map(std::size_t) {
  begin_object();
}
void JsonWriter::end_map() {
  end_object();
}

void serialize(const Value& value, Serializer& out) {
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
      with_stack([&] {
        const Array& elements = value.as_array();
        out.begin_list(elements.size());
        for (const Value& element : elements) serialize(element, out);
        out.end_list();
      });
      return;
    case Value::Kind::Object:
      with_stack([&] {
        const Object& object = value.as_object();
        out.begin_map(object.size());
        for (const Object::Member& member : object) {
          out.key(member.first);
          serialize(member.second, out);
        }
        out.end_map();
      });
      return;
  }
}

}  // namespace orvik::json
