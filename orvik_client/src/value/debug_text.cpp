/*
 * Renders value trees as diagnostic text through DebugFormatter. The formatter buffers output and
 * hands it to its sink in chunks. It keeps the first sink error, skips every write after it, and
 * result() flushes and reports that error. Groups opened by record, tuple and list write brackets,
 * separators and indentation for a single-line or a multiline layout, opening their bracket only
 * when the first item starts. The debug_fmt overloads pick a layout per type and recurse into
 * children, with Expression and Condition trees running under with_stack.
 */
#include "orvik/value/debug_text.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

#include "orvik/support/stack.hpp"
#include "variant_support.hpp"

namespace orvik {

// ---- the formatter ----------------------------------------------------------

namespace {
// Buffer size at which write hands text to the sink. A single large write can push the buffer past
// it, since text is appended whole before the check.
constexpr std::size_t kFlushSize = 4096;
}  // namespace

void DebugFormatter::write(std::string_view text) {
  // After the first failure nothing more is buffered.
  if (failure_) return;
  buffer_.append(text);
  if (buffer_.size() >= kFlushSize) flush();
}

void DebugFormatter::flush() {
  if (failure_ || buffer_.empty()) return;
  // The buffer is cleared whether or not the sink accepted it, and only the error is kept.
  Expected<void, Error> written = sink_.write(buffer_);
  buffer_.clear();
  if (!written) failure_ = std::move(written).error();
}

// Rvalue-qualified so the formatter is consumed; the final flush sends whatever stayed below
// kFlushSize.
Expected<void, Error> DebugFormatter::result() && {
  flush();
  if (failure_) return Unexpected(std::move(*failure_));
  return {};
}

void DebugFormatter::indent() {
  static constexpr std::string_view kSpaces = "                                ";
  // Writes depth_ * 4 spaces in slices no longer than kSpaces, stopping if a write fails; depth 2
  // gives 8 spaces.
  for (std::size_t left = depth_ * 4; left > 0 && !failed();) {
    const std::size_t n = left < kSpaces.size() ? left : kSpaces.size();
    write(kSpaces.substr(0, n));
    left -= n;
  }
}

namespace {

// Characters shown as \u{...}: control characters and the invisible format
// characters that would make a diagnostic line misleading.
bool printable(char32_t c) {
  // Below 0x20 are the C0 controls; 0x7f to 0x9f are DEL and the C1 controls.
  if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return false;
  // Soft hyphen, zero-width characters and direction marks, line and paragraph separators with the
  // bidirectional embeddings and overrides, word joiner and invisible operators, the byte order
  // mark, and the interlinear annotation controls.
  if (c == 0xad || (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
      (c >= 0x2060 && c <= 0x2064) || c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb)) {
    return false;
  }
  return true;
}

// Decodes one UTF-8 sequence at the start of `text`; false for a malformed
// one, whose first byte then stands alone.
bool decode_utf8(std::string_view text, char32_t& c, std::size_t& length) {
  // Precondition: text is not empty. length is written only on success, so the caller's preset of
  // 1 makes a malformed byte consume one position.
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) {
    c = b0;
    length = 1;
    return true;
  }
  std::size_t n = 0;
  char32_t min = 0;
  // The lead byte's high bits give the sequence length and its low bits start the code point; each
  // continuation byte adds 6 bits. For 0xC3 0xA9, c starts at 0x03 and becomes (0x03 << 6) | 0x29
  // = 0xE9.
  if ((b0 & 0xe0) == 0xc0) {
    n = 2, c = b0 & 0x1f, min = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    n = 3, c = b0 & 0x0f, min = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    n = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    // Continuation bytes in lead position and bytes 0xF8 and above are malformed.
    return false;
  }
  if (text.size() < n) return false;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xc0) != 0x80) return false;
    c = (c << 6) | (b & 0x3f);
  }
  // Rejects overlong forms, such as 0xC0 0x80 decoding to 0, below the two-byte minimum 0x80. Also
  // rejects values past U+10FFFF and UTF-16 surrogates.
  if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return false;
  length = n;
  return true;
}

std::string hex(std::uint32_t value) {
  char buffer[16];
  // Lowercase hex digits without prefix or padding; 31 becomes "1f".
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value, 16).ptr;
  return std::string(buffer, end);
}

template <class Int>
void write_integer(DebugFormatter& f, Int value) {
  // 32 bytes hold any 64-bit integer with its sign.
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  f.write(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

}  // namespace

void DebugFormatter::quoted(std::string_view text) {
  write("\"");
  std::size_t plain = 0;  // start of the run written as it stands
  std::size_t i = 0;
  // This local flush shadows DebugFormatter::flush: it writes the pending unescaped run from plain
  // up to i, not the buffer.
  auto flush = [&] { write(text.substr(plain, i - plain)); };
  while (i < text.size() && !failed()) {
    char32_t c = 0;
    std::size_t length = 1;
    std::string escape;
    if (!decode_utf8(text.substr(i), c, length)) {
      // A malformed byte shows as \x and its hex value, so 0xff becomes \xff.
      escape = "\\x" + hex(static_cast<unsigned char>(text[i]));
    } else if (c == '"' || c == '\\') {
      escape = {'\\', static_cast<char>(c)};
    } else if (c == '\n') {
      escape = "\\n";
    } else if (c == '\r') {
      escape = "\\r";
    } else if (c == '\t') {
      escape = "\\t";
    } else if (c == 0) {
      escape = "\\0";
    } else if (!printable(c)) {
      escape = "\\u{" + hex(c) + "}";
    }
    // A character needing an escape closes the run: the run is written, then the escape, and the
    // next run starts after the character. For a"b, "a" goes out, then \", and the final flush
    // writes b.
    if (!escape.empty()) {
      flush();
      write(escape);
      plain = i + length;
    }
    i += length;
  }
  flush();
  write("\"");
}

DebugFormatter::Group DebugFormatter::record(std::string_view name) {
  // The name is written at once; the bracket follows only when the returned Group starts its first
  // item.
  write(name);
  return Group(*this, Group::Kind::Record);
}

DebugFormatter::Group DebugFormatter::tuple(std::string_view name) {
  write(name);
  return Group(*this, Group::Kind::Tuple);
}

DebugFormatter::Group DebugFormatter::list() {
  return Group(*this, Group::Kind::List);
}

void DebugFormatter::Group::begin_item() {
  // The opener is written lazily at the first item, so an empty record or tuple prints only its
  // name. Multiline layout then moves to a new line one level deeper; a single-line record gets a
  // space after "{".
  if (!has_items_) {
    has_items_ = true;
    const std::string_view opener =
        kind_ == Kind::Record ? " {" : (kind_ == Kind::Tuple ? "(" : "[");
    f_.write(opener);
    if (f_.multiline_) {
      f_.write("\n");
      ++f_.depth_;
    } else if (kind_ == Kind::Record) {
      f_.write(" ");
    }
  } else if (!f_.multiline_) {
    f_.write(", ");
  }
  if (f_.multiline_) f_.indent();
}

void DebugFormatter::Group::end_item() {
  if (f_.multiline_) f_.write(",\n");
}

void DebugFormatter::Group::finish() {
  // With no items, a list still prints "[]", while a record or tuple has already printed its name
  // and adds nothing. Otherwise the closer mirrors the opener: a single-line record with items A
  // and B reads Name { A, B }, a tuple reads Name(A, B).
  if (!has_items_) {
    if (kind_ == Kind::List) f_.write("[]");
    return;
  }
  const std::string_view closer = kind_ == Kind::Record ? "}" : (kind_ == Kind::Tuple ? ")" : "]");
  if (f_.multiline_) {
    --f_.depth_;
    f_.indent();
  } else if (kind_ == Kind::Record) {
    f_.write(" ");
  }
  f_.write(closer);
}

// ---- scalars and texts ------------------------------------------------------

void debug_fmt(DebugFormatter& f, bool value) {
  f.write(value ? "true" : "false");
}
void debug_fmt(DebugFormatter& f, std::int32_t value) {
  write_integer(f, value);
}
void debug_fmt(DebugFormatter& f, std::int64_t value) {
  write_integer(f, value);
}
void debug_fmt(DebugFormatter& f, std::uint8_t value) {
  write_integer(f, static_cast<unsigned>(value));
}
void debug_fmt(DebugFormatter& f, std::uint32_t value) {
  write_integer(f, value);
}
void debug_fmt(DebugFormatter& f, std::uint64_t value) {
  write_integer(f, value);
}

void debug_fmt(DebugFormatter& f, double value) {
  // NaN, inf and -inf are written as fixed words.
  if (std::isnan(value)) return f.write("NaN");
  if (std::isinf(value)) return f.write(value < 0 ? "-inf" : "inf");
  const double magnitude = std::fabs(value);
  char buffer[64];
  // Zero and magnitudes from 1e-4 up to but not including 1e16 use positional digits. ".0" is
  // added when no point appears, so 3.0 prints as 3.0 and -0.0 as -0.0 rather than 3 and -0.
  if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
    // Shortest round-trip digits in positional form.
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
    std::string_view digits(buffer, static_cast<std::size_t>(end - buffer));
    f.write(digits);
    if (digits.find('.') == std::string_view::npos) f.write(".0");
    return;
  }
  // Shortest digits in exponent form, "1.5e-07", rewritten as "1.5e-7".
  auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  f.write(text.substr(0, e + 1));
  std::string_view exponent = text.substr(e + 1);
  // The exponent's '+' is dropped and its leading zeros are removed down to one digit: 1e+20
  // prints as 1e20 and 1.5e-07 as 1.5e-7.
  if (exponent.front() == '-') {
    f.write("-");
    exponent.remove_prefix(1);
  } else if (exponent.front() == '+') {
    exponent.remove_prefix(1);
  }
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  f.write(exponent);
}

void debug_fmt(DebugFormatter& f, std::string_view text) {
  f.quoted(text);
}
void debug_fmt(DebugFormatter& f, const char* text) {
  f.quoted(text);
}
void debug_fmt(DebugFormatter& f, const std::string& text) {
  f.quoted(text);
}

// ---- names, references, literals --------------------------------------------

void debug_fmt(DebugFormatter& f, const NodeName& name) {
  // Names print as records holding their quoted text.
  f.record("NodeName").field("name", name.view()).finish();
}
void debug_fmt(DebugFormatter& f, const ColumnName& name) {
  f.record("ColumnName").field("name", name.view()).finish();
}
void debug_fmt(DebugFormatter& f, const DataViewName& name) {
  f.record("DataViewName").field("name", name.view()).finish();
}

void debug_fmt(DebugFormatter& f, const ValueNodeRef& ref) {
  f.tuple("NodeRef").element(ref.node).element(ref.column).finish();
}

// Dates print their to_string form without quotes.
void debug_fmt(DebugFormatter& f, const CivilDate& date) {
  f.write(date.to_string());
}
void debug_fmt(DebugFormatter& f, const CivilDateTime& date_time) {
  f.write(date_time.to_string());
}

void debug_fmt(DebugFormatter& f, DataType value) {
  f.write(to_string(value));
}
void debug_fmt(DebugFormatter& f, BinaryOperator value) {
  f.write(to_string(value));
}
void debug_fmt(DebugFormatter& f, RoundMode value) {
  f.write(to_string(value));
}
void debug_fmt(DebugFormatter& f, WindowMapping value) {
  f.write(to_string(value));
}
void debug_fmt(DebugFormatter& f, RankMethod value) {
  static constexpr std::string_view kNames[] = {"Average", "Min",     "Max",
                                                "Dense",   "Ordinal", "Random"};
  // kNames is indexed by the enumerator's numeric value, so the table must list names in
  // RankMethod's enumerator order.
  f.write(kNames[static_cast<std::size_t>(value)]);
}

void debug_fmt(DebugFormatter& f, const SortOptions& options) {
  f.record("SortOptions")
      .field("descending", options.descending)
      .field("nulls_last", options.nulls_last)
      .field("maintain_order", options.maintain_order)
      .finish();
}

void debug_fmt(DebugFormatter& f, const RankOptions& options) {
  f.record("RankOptions")
      .field("method", options.method)
      .field("descending", options.descending)
      .finish();
}

void debug_fmt(DebugFormatter& f, const PredicateValue& value) {
  const std::string_view name = variant_name(value);
  // Null shows its data type, Node its reference, and every other alternative its value, each as a
  // one-element tuple under the alternative's name.
  std::visit(detail::Overloaded{
                 [&](const PredicateValue::Null& v) { f.tuple(name).element(v.type).finish(); },
                 [&](const PredicateValue::Node& v) { f.tuple(name).element(v.ref).finish(); },
                 [&](const auto& v) { f.tuple(name).element(v.value).finish(); },
             },
             value.variant());
}

// ---- trees ------------------------------------------------------------------

void debug_fmt(DebugFormatter& f, const Expression& expression) {
  // Does nothing once the sink has failed. Child expressions reached through fields re-enter this
  // overload, each level under with_stack.
  if (f.failed()) return;
  const std::string_view name = expression.variant_name();
  with_stack([&] {
    std::visit(
        detail::Overloaded{
            [&](const Expression::StringConcat& v) {
              f.record(name)
                  .field("expressions", v.expressions)
                  .field("separator", v.separator)
                  .field("ignore_nulls", v.ignore_nulls)
                  .finish();
            },
            [&](const Expression::Coalesce& v) { f.tuple(name).element(v.expressions).finish(); },
            [&](const Expression::Null& v) { f.tuple(name).element(v.input).finish(); },
            [&](const Expression::BinaryExpression& v) {
              f.record(name)
                  .field("operator", v.op)
                  .field("left", v.left)
                  .field("right", v.right)
                  .finish();
            },
            [&](const Expression::Round& v) {
              f.record(name)
                  .field("input", v.input)
                  .field("decimals", v.decimals)
                  .field("round_mode", v.round_mode)
                  .finish();
            },
            [&](const Expression::RowNumber& v) {
              f.record(name).field("offset", v.offset).finish();
            },
            [&](const Expression::Sort& v) {
              f.record(name).field("input", v.input).field("sort_options", v.sort_options).finish();
            },
            [&](const Expression::Over& v) {
              f.record(name)
                  .field("input", v.input)
                  .field("partition_by", v.partition_by)
                  .field("order_by", v.order_by)
                  .field("options", v.options)
                  .finish();
            },
            // MathFn, AggExpression, Value, RuleSet, Condition, StringFn.
            [&](const auto& v) { f.tuple(name).element(v).finish(); },
        },
        expression.variant());
  });
}

void debug_fmt(DebugFormatter& f, const StringFn& fn) {
  const std::string_view name = fn.variant_name();
  std::visit(detail::Overloaded{
                 [&](const StringFn::Zfill& v) {
                   f.record(name).field("input", v.input).field("len", v.len).finish();
                 },
                 [&](const StringFn::Uppercase& v) { f.tuple(name).element(v.input).finish(); },
                 [&](const StringFn::Lowercase& v) { f.tuple(name).element(v.input).finish(); },
                 [&](const StringFn::ReplaceN& v) {
                   f.record(name)
                       .field("input", v.input)
                       .field("pattern", v.pattern)
                       .field("value", v.value)
                       .field("literal", v.literal)
                       .field("n", v.n)
                       .finish();
                 },
                 [&](const StringFn::StripPrefix& v) {
                   f.record(name).field("input", v.input).field("prefix", v.prefix).finish();
                 },
                 [&](const StringFn::StripSuffix& v) {
                   f.record(name).field("input", v.input).field("suffix", v.suffix).finish();
                 },
                 // StripChars, StripCharsEnd, StripCharsStart.
                 [&](const auto& v) {
                   f.record(name).field("input", v.input).field("chars", v.chars).finish();
                 },
             },
             fn.variant());
}

void debug_fmt(DebugFormatter& f, const MathFn& fn) {
  const std::string_view name = fn.variant_name();
  std::visit(detail::Overloaded{
                 [&](const MathFn::Log& v) {
                   f.record(name).field("input", v.input).field("base", v.base).finish();
                 },
                 [&](const MathFn::Pow& v) {
                   f.record(name).field("input", v.input).field("power", v.power).finish();
                 },
                 [&](const MathFn::Rank& v) {
                   f.record(name)
                       .field("input", v.input)
                       .field("rank_options", v.rank_options)
                       .field("seed", v.seed)
                       .finish();
                 },
                 // The functions of one operand.
                 [&](const auto& v) { f.tuple(name).element(v.input).finish(); },
             },
             fn.variant());
}

void debug_fmt(DebugFormatter& f, const AggExpression& agg) {
  const std::string_view name = agg.variant_name();
  auto extremum = [&](const auto& v) {
    f.record(name).field("input", v.input).field("propagate_nans", v.propagate_nans).finish();
  };
  std::visit(detail::Overloaded{
                 [&](const AggExpression::Min& v) { extremum(v); },
                 [&](const AggExpression::Max& v) { extremum(v); },
                 [&](const AggExpression::Count& v) {
                   f.tuple(name).element(v.input).element(v.flag).finish();
                 },
                 [&](const AggExpression::StandardDeviation& v) {
                   f.tuple(name).element(v.input).element(v.param).finish();
                 },
                 [&](const AggExpression::Variance& v) {
                   f.tuple(name).element(v.input).element(v.param).finish();
                 },
                 [&](const AggExpression::Len&) { f.write(name); },
                 // First, Last, Sum, Product, Mean, Median, NUnique.
                 [&](const auto& v) { f.tuple(name).element(v.input).finish(); },
             },
             agg.variant());
}

void debug_fmt(DebugFormatter& f, const Aggregation& aggregation) {
  const std::string_view name = aggregation.variant_name();
  std::visit(
      [&](const auto& v) {
        // Alternatives with a weight member print as a record of value and weight; all others as a
        // one-element tuple of their column.
        if constexpr (requires { v.weight; }) {
          f.record(name).field("value", v.value).field("weight", v.weight).finish();
        } else {
          f.tuple(name).element(v.column).finish();
        }
      },
      aggregation.variant());
}

void debug_fmt(DebugFormatter& f, const Condition& condition) {
  if (f.failed()) return;
  const std::string_view name = condition.variant_name();
  with_stack([&] {
    std::visit(detail::Overloaded{
                   [&](const Condition::Equals& v) {
                     f.tuple(name).element(v.left).element(v.right).element(v.flag).finish();
                   },
                   [&](const Condition::Between& v) {
                     f.tuple(name).element(v.first).element(v.second).element(v.third).finish();
                   },
                   [&](const Condition::IsEmpty& v) { f.tuple(name).element(v.input).finish(); },
                   [&](const Condition::True&) { f.write(name); },
                   [&](const Condition::False&) { f.write(name); },
                   [&](const Condition::And& v) { f.tuple(name).element(v.conditions).finish(); },
                   [&](const Condition::Or& v) { f.tuple(name).element(v.conditions).finish(); },
                   [&](const Condition::Not& v) { f.tuple(name).element(v.condition).finish(); },
                   [&](const auto& v) {
                     // Decided at compile time: alternatives with a text member are the text
                     // tests, and the rest reaching this lambda are the four orderings.
                     if constexpr (requires { v.text; }) {
                       // StartsWith, EndsWith, Contains.
                       f.tuple(name).element(v.input).element(v.text).element(v.flag).finish();
                     } else {
                       // Less, LessOrEqual, Greater, GreaterOrEqual.
                       f.tuple(name).element(v.left).element(v.right).finish();
                     }
                   },
               },
               condition.variant());
  });
}

void debug_fmt(DebugFormatter& f, const Rule& rule) {
  f.record("Rule")
      .field("condition", rule.condition)
      .field("on_match", rule.on_match)
      .field("priority", rule.priority)
      .finish();
}

void debug_fmt(DebugFormatter& f, const RuleSet& rule_set) {
  // default_value is labelled "default" in the output.
  f.record("RuleSet")
      .field("rules", rule_set.rules)
      .field("default", rule_set.default_value)
      .finish();
}

}  // namespace orvik
