/*
 * Tests that `parse_response_format` accepts the four format names in any mix of letter case. It
 * refuses every other text with a fixed message that quotes the input unchanged. `format_name` and
 * `accept_value` give each format its display name and its Accept header value.
 */
#include "orvik/api/response_format.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvik::api {
namespace {

TEST(ResponseFormat, ParsesTheFourNamesInAnyLetterCase) {
  const struct {
    std::string text;
    ResponseFormat format;
  } cases[] = {{"json", ResponseFormat::Json},   {"JSON", ResponseFormat::Json},
               {"Json", ResponseFormat::Json},   {"csv", ResponseFormat::Csv},
               {"TaBlE", ResponseFormat::Table}, {"Parquet", ResponseFormat::Parquet}};
  for (const auto& c : cases) {
    auto parsed = parse_response_format(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.format) << c.text;
  }
}

TEST(ResponseFormat, RefusesAnythingElseQuotingItUnchanged) {
  // Covers leading and trailing spaces, the empty string, names that merely resemble a valid one
  // and a name with a non-ASCII character, all of which must be refused.
  for (std::string text : {" json", "json ", "", "xml", "jsonl", "\u212Asv"}) {
    auto parsed = parse_response_format(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message,
              "Invalid response format: " + text + ". Must be one of: json, csv, table, parquet");
  }
}

TEST(ResponseFormat, NamesAndAcceptValues) {
  // This display name is what the request log line shows, for example "format=Json".
  EXPECT_EQ(format_name(ResponseFormat::Json), "Json");
  EXPECT_EQ(format_name(ResponseFormat::Parquet), "Parquet");
  EXPECT_EQ(accept_value(ResponseFormat::Json), "application/json");
  EXPECT_EQ(accept_value(ResponseFormat::Csv), "text/csv");
  EXPECT_EQ(accept_value(ResponseFormat::Table), "text/plain");
  EXPECT_EQ(accept_value(ResponseFormat::Parquet), "application/parquet");
}

}  // namespace
}  // namespace orvik::api
