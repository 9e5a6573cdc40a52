#include "charset_decoding.hpp"

#include <gtest/gtest.h>

#include "orvik/http/client.hpp"

namespace orvik::http {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(CharsetDecoding, FindsTheCharsetParameter) {
  EXPECT_EQ(charset_of("text/csv; charset=ISO-8859-1"), "ISO-8859-1");
  EXPECT_EQ(charset_of("text/plain;format=flowed; Charset=\"utf-8\""), "utf-8");
  EXPECT_EQ(charset_of("text/plain"), std::nullopt);
  EXPECT_EQ(charset_of("text/plain; format=flowed"), std::nullopt);
}

TEST(CharsetDecoding, Utf8ReplacesEachMalformedSubpartOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + kFffd + "b"},
      {"\xE2\x82", kFffd},  // cut short at the end
      {"\xE2\x82"
       "A",
       kFffd + "A"},                            // cut short, next byte starts over
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},  // surrogate: lead then two strays
      {"\xC0\xAF", kFffd + kFffd},              // overlong
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_to_utf8(in, std::nullopt), out);
}

TEST(CharsetDecoding, DecodesByLabelWithBomFirst) {
  struct Case {
    std::string bytes;
    std::optional<std::string_view> label;
    std::string expected;
  };
  const Case cases[] = {
      {"caf\xE9", "iso-8859-1", "caf\xC3\xA9"},
      {"\x80", "latin1", "\xE2\x82\xAC"},  // read as windows-1252, as browsers do
      {"\xCF\xF0\xE8", "windows-1251", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"caf\xC3\xA9", std::nullopt, "caf\xC3\xA9"},
      {"caf\xC3\xA9", "no-such-charset", "caf\xC3\xA9"},
      {"\xEF\xBB\xBFhi", "iso-8859-1", "hi"},
      {std::string("\xFF\xFEh\0i\0", 6), std::nullopt, "hi"},
      {std::string("\0h\0i", 4), "utf-16be", "hi"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_to_utf8(c.bytes, c.label), c.expected);
}

TEST(CharsetDecoding, ResponseTextUsesTheContentTypeAndReportsABodyFailure) {
  Response response;
  response.headers = {{"content-type", "text/csv; charset=iso-8859-1"}};
  response.body = "a;\xE9";
  EXPECT_EQ(response.text().value(), "a;\xC3\xA9");
  EXPECT_EQ(response.bytes().value(), "a;\xE9");

  response.body_error = HttpError::make(ErrorKind::Body, "http://h/", "reset");
  EXPECT_EQ(response.text().error().kind, ErrorKind::Body);
  EXPECT_EQ(response.bytes().error().kind, ErrorKind::Body);
}

}  // namespace
}  // namespace orvik::http
