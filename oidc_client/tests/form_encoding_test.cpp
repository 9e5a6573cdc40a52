#include "form_encoding.hpp"

#include <gtest/gtest.h>

namespace orvik::oidc {
namespace {

TEST(FormEncoding, KeepsUnreservedBytesAndPercentEncodesTheRest) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"a+b", "a%2Bb"},
      {"id:secret", "id%3Asecret"},
      {"100%", "100%25"},
      {"&=?#/", "%26%3D%3F%23%2F"},
      {"w\xC3\xB6rd", "w%C3%B6rd"},
      {std::string("nul\0byte", 8), "nul%00byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(form_urlencode(c.text), c.encoded) << c.text;
}

TEST(FormEncoding, EncodesLongTextsWhole) {
  // Longer than one piece handed to libcurl at a time.
  std::string text(3 * 1024 * 1024 + 7, ' ');
  std::string encoded = form_urlencode(text);
  ASSERT_EQ(encoded.size(), text.size() * 3);
  EXPECT_EQ(encoded.find_first_not_of("%20"), std::string::npos);
}

TEST(FormEncoding, BodyJoinsEncodedPairs) {
  EXPECT_EQ(form_body({}), "");
  EXPECT_EQ(form_body({{"grant_type", "refresh_token"}, {"refresh_token", "a&b=c d"}}),
            "grant_type=refresh_token&refresh_token=a%26b%3Dc%20d");
  EXPECT_EQ(form_body({{"scope", ""}}), "scope=");
}

TEST(FormEncoding, BasicAuthorizationEncodesIdAndSecretBeforeBase64) {
  // The example credentials of RFC 6749 section 2.3.1 need no encoding.
  EXPECT_EQ(basic_authorization("s6BhdRkqt3", "gX1fBat3bV"), "Basic czZCaGRSa3F0MzpnWDFmQmF0M2JW");
  // "my%20app:pa%3Ass%2541%20w%C3%B6rd": the ":" inside the secret cannot be
  // mistaken for the separator.
  EXPECT_EQ(basic_authorization("my app", "pa:ss%41 w\xC3\xB6rd"),
            "Basic bXklMjBhcHA6cGElM0FzcyUyNTQxJTIwdyVDMyVCNnJk");
  EXPECT_EQ(basic_authorization("", ""), "Basic Og==");
}

}  // namespace
}  // namespace orvik::oidc
