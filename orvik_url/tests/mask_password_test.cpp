#include "orvik/url/mask_password.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "orvik/url/url.hpp"

namespace {

using orvik::url::mask_password;

TEST(MaskPassword, MasksExactlyWhatTheParserTakesAsPassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://alice:s3cret@Example.COM:8443/a/../b", "https://alice:***@Example.COM:8443/a/../b"},
      {"https://alice:pa:ss@host", "https://alice:***@host"},
      {"https://a:b@c@host/", "https://a:***@host/"},
      {"https://a@b:c@host/", "https://a@b:***@host/"},
      {"https:\\\\a:b@host\\x", "https:\\\\a:***@host\\x"},
      {"HTTP:a:b@host", "HTTP:a:***@host"},
      {"foo://a:b@host/", "foo://a:***@host/"},
      {"  https://a:b@host", "  https://a:***@host"},
  };
  for (const auto& [text, masked] : cases) {
    EXPECT_EQ(mask_password(text), masked) << text;
    // The parser agrees about which part is the password.
    const auto url = orvik::url::parse(text);
    ASSERT_TRUE(url.has_value()) << text;
    const auto reparsed = orvik::url::parse(masked);
    ASSERT_TRUE(reparsed.has_value()) << masked;
    EXPECT_EQ(reparsed->password(), "***") << masked;
    EXPECT_EQ(reparsed->username(), url->username()) << text;
  }
}

TEST(MaskPassword, LeavesTextWithoutPasswordAsWritten) {
  const std::string unchanged[] = {
      "https://alice@host/", "https://alice:@host/", "https://host/a:b@c", "https://host/?x=a:b@c",
      "https://host#a:b@c",  "foo:a:b@host",         "no scheme a:b@host", "",
      "https://Ex ample:b",
  };
  for (const auto& text : unchanged) EXPECT_EQ(mask_password(text), text);
}

}  // namespace
