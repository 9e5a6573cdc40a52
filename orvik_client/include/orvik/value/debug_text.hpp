#pragma once

// The debug text of the value language: a rendering for diagnostics only,
// never shown to users. One scheme serves every type:
//   records and kinds with named fields   Name { a: 1, b: "x" }
//   kinds with unnamed elements           Name(1, "x")
//   kinds without payload, plain enums    Name
//   lists                                 [1, 2]
//   optionals                             None, Some(2)
//   texts                                 "quoted", with \" \\ \n \r \t \0
//                                         and \u{hex} for other control
//                                         characters
// A child held in a node of its own shows as its content. The multi-line
// layout puts each field or element on a line of its own, four spaces
// deeper than its opener and followed by ",", and the closing bracket on a
// line of its own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvik/support/error.hpp"
#include "orvik/value/agg_expression.hpp"
#include "orvik/value/aggregation.hpp"
#include "orvik/value/binary_operator.hpp"
#include "orvik/value/civil_time.hpp"
#include "orvik/value/condition.hpp"
#include "orvik/value/data_type.hpp"
#include "orvik/value/expression.hpp"
#include "orvik/value/math_fn.hpp"
#include "orvik/value/names.hpp"
#include "orvik/value/predicate_value.hpp"
#include "orvik/value/rank.hpp"
#include "orvik/value/round_mode.hpp"
#include "orvik/value/rule_set.hpp"
#include "orvik/value/sort_options.hpp"
#include "orvik/value/string_fn.hpp"
#include "orvik/value/value_node_ref.hpp"
#include "orvik/value/window_mapping.hpp"

namespace orvik {

// Where a debug text goes. A failing write ends the rendering: nothing more
// is written and the failure is handed back unchanged.
class DebugSink {
 public:
  virtual ~DebugSink() = default;
  virtual Expected<void, Error> write(std::string_view text) = 0;
};

// Renders values into a sink. Types outside the value language render
// themselves with the same builders:
//   void debug_fmt(DebugFormatter& f, const Mine& v) {
//     f.record("Mine").field("name", v.name).field("rows", v.rows).finish();
//   }
class DebugFormatter {
 public:
  DebugFormatter(DebugSink& sink, bool multiline) : sink_(sink), multiline_(multiline) {}

  bool multiline() const noexcept { return multiline_; }
  bool failed() const noexcept { return failure_.has_value(); }
  // Hands the rest of the text to the sink: success, or the sink's first
  // failure.
  Expected<void, Error> result() &&;

  // Text is collected in pieces of a few KiB before it goes to the sink.
  void write(std::string_view text);
  // A text between double quotes, escaped.
  void quoted(std::string_view text);

  // Opens a bracketed group; fields or elements follow, then finish().
  class Group {
   public:
    template <class T>
    Group& field(std::string_view name, const T& value);
    template <class T>
    Group& element(const T& value);
    void finish();

   private:
    friend class DebugFormatter;
    enum class Kind { Record, Tuple, List };
    Group(DebugFormatter& f, Kind kind) : f_(f), kind_(kind) {}
    void begin_item();
    void end_item();

    DebugFormatter& f_;
    Kind kind_;
    bool has_items_ = false;
  };

  // Name { field: value, ... }
  Group record(std::string_view name);
  // Name(element, ...); with an empty name, a plain tuple (a, b).
  Group tuple(std::string_view name);
  // [element, ...]
  Group list();

 private:
  void indent();
  void flush();

  DebugSink& sink_;
  std::string buffer_;
  bool multiline_;
  std::size_t depth_ = 0;
  std::optional<Error> failure_;
};

// The debug text of each type.
void debug_fmt(DebugFormatter& f, bool value);
void debug_fmt(DebugFormatter& f, std::int32_t value);
void debug_fmt(DebugFormatter& f, std::int64_t value);
void debug_fmt(DebugFormatter& f, std::uint8_t value);
void debug_fmt(DebugFormatter& f, std::uint32_t value);
void debug_fmt(DebugFormatter& f, std::uint64_t value);
// The shortest digits that read back as the same value, with at least one
// digit after the point; exponent form (1e16, 1.5e-7) at or above 1e16 and
// below 1e-4; NaN, inf, -inf.
void debug_fmt(DebugFormatter& f, double value);
void debug_fmt(DebugFormatter& f, std::string_view text);
void debug_fmt(DebugFormatter& f, const char* text);
void debug_fmt(DebugFormatter& f, const std::string& text);
void debug_fmt(DebugFormatter& f, const NodeName& name);
void debug_fmt(DebugFormatter& f, const ColumnName& name);
void debug_fmt(DebugFormatter& f, const DataViewName& name);
void debug_fmt(DebugFormatter& f, const ValueNodeRef& ref);
void debug_fmt(DebugFormatter& f, const CivilDate& date);
void debug_fmt(DebugFormatter& f, const CivilDateTime& date_time);
void debug_fmt(DebugFormatter& f, DataType value);
void debug_fmt(DebugFormatter& f, BinaryOperator value);
void debug_fmt(DebugFormatter& f, RoundMode value);
void debug_fmt(DebugFormatter& f, WindowMapping value);
void debug_fmt(DebugFormatter& f, RankMethod value);
void debug_fmt(DebugFormatter& f, const SortOptions& options);
void debug_fmt(DebugFormatter& f, const RankOptions& options);
void debug_fmt(DebugFormatter& f, const PredicateValue& value);
void debug_fmt(DebugFormatter& f, const Expression& expression);
void debug_fmt(DebugFormatter& f, const StringFn& fn);
void debug_fmt(DebugFormatter& f, const MathFn& fn);
void debug_fmt(DebugFormatter& f, const AggExpression& agg);
void debug_fmt(DebugFormatter& f, const Aggregation& aggregation);
void debug_fmt(DebugFormatter& f, const Condition& condition);
void debug_fmt(DebugFormatter& f, const Rule& rule);
void debug_fmt(DebugFormatter& f, const RuleSet& rule_set);

// A node of its own shows as its content.
template <class T>
void debug_fmt(DebugFormatter& f, const std::shared_ptr<const T>& node) {
  debug_fmt(f, *node);
}
template <class T>
void debug_fmt(DebugFormatter& f, const std::vector<T>& list) {
  auto group = f.list();
  for (const T& item : list) group.element(item);
  group.finish();
}
template <class T>
void debug_fmt(DebugFormatter& f, const std::optional<T>& value) {
  if (value) {
    f.tuple("Some").element(*value).finish();
  } else {
    f.write("None");
  }
}
template <class A, class B>
void debug_fmt(DebugFormatter& f, const std::pair<A, B>& pair) {
  f.tuple("").element(pair.first).element(pair.second).finish();
}

template <class T>
DebugFormatter::Group& DebugFormatter::Group::field(std::string_view name, const T& value) {
  begin_item();
  f_.write(name);
  f_.write(": ");
  debug_fmt(f_, value);
  end_item();
  return *this;
}

template <class T>
DebugFormatter::Group& DebugFormatter::Group::element(const T& value) {
  begin_item();
  debug_fmt(f_, value);
  end_item();
  return *this;
}

// Writes the debug text of `value` into `sink`: success, or the sink's
// first failure, after which nothing more was written.
template <class T>
Expected<void, Error> write_debug(const T& value, DebugSink& sink, bool multiline = false) {
  DebugFormatter f(sink, multiline);
  debug_fmt(f, value);
  return std::move(f).result();
}

// Collects a debug text in memory; it never fails.
class StringDebugSink final : public DebugSink {
 public:
  Expected<void, Error> write(std::string_view piece) override {
    text.append(piece);
    return {};
  }

  std::string text;
};

// The debug text of `value` as a string.
template <class T>
std::string debug_text(const T& value, bool multiline = false) {
  StringDebugSink sink;
  (void)write_debug(value, sink, multiline);
  return std::move(sink.text);
}

}  // namespace orvik
