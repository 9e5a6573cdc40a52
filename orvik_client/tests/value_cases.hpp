#pragma once

// Table helpers for the JSON form of value-language types: a case is JSON
// text in, and either the compact text written back or the exact failure.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "orvik/expected.hpp"
#include "orvik/json/read.hpp"
#include "orvik/json/text_reader.hpp"
#include "orvik/json/writer.hpp"

namespace orvik::testing {

// Case texts use @E for the column reference {"Value":{"Node":"price"}}, @S
// for the sort options of three false flags and @X for the list of the 14
// expression variant names as the unknown-variant failure gives it.
inline std::string expand(std::string_view text) {
  static constexpr std::string_view kE = R"({"Value":{"Node":"price"}})";
  static constexpr std::string_view kS =
      R"({"descending":false,"nulls_last":false,"maintain_order":false})";
  static constexpr std::string_view kX =
      "one of `StringConcat`, `Coalesce`, `Null`, `BinaryExpression`, `MathFn`, "
      "`AggExpression`, `Value`, `Round`, `RowNumber`, `Sort`, `Over`, `RuleSet`, "
      "`Condition`, `StringFn`";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '@' && i + 1 < text.size()) {
      char marker = text[i + 1];
      if (marker == 'E' || marker == 'S' || marker == 'X') {
        out += marker == 'E' ? kE : (marker == 'S' ? kS : kX);
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

template <class T>
Expected<T, Error> read_text(std::string_view text) {
  ORVIK_TRY_ASSIGN(json::Value value, json::parse(text));
  return json::deserialize<T>(std::move(value));
}

// `compact` reads, is written back unchanged, and what either layout writes
// reads back equal to it.
template <class T>
void expect_round_trip(std::string_view case_text) {
  const std::string compact = expand(case_text);
  SCOPED_TRACE(compact);
  Expected<T, Error> read = read_text<T>(compact);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(json::to_json(*read, json::Layout::Compact), compact);
  for (json::Layout layout : {json::Layout::Compact, json::Layout::Indented}) {
    std::string text = json::to_json(*read, layout);
    Expected<T, Error> again = read_text<T>(text);
    ASSERT_TRUE(again.has_value()) << again.error().message << "\n" << text;
    EXPECT_TRUE(*again == *read) << text;
  }
}

// `input` reads, and the value is written as `written`.
template <class T>
void expect_reads_as(std::string_view input_case, std::string_view written) {
  const std::string input = expand(input_case);
  SCOPED_TRACE(input);
  Expected<T, Error> read = read_text<T>(input);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(json::to_json(*read), expand(written));
}

template <class T>
void expect_failure(std::string_view input_case, std::string_view message) {
  const std::string input = expand(input_case);
  SCOPED_TRACE(input);
  Expected<T, Error> read = read_text<T>(input);
  ASSERT_FALSE(read.has_value()) << json::to_json(*read);
  EXPECT_EQ(read.error().message, expand(message));
}

struct FailureCase {
  std::string_view input;
  std::string_view message;
};

struct ReadCase {
  std::string_view input;
  std::string_view written;
};

}  // namespace orvik::testing
