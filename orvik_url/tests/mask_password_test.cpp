#include "orvik/url/mask_password.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "orvik/url/url.hpp"

namespace {

using orvik::url::mask_password;
using namespace std::string_literals;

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
      // The parser drops tabs and newlines anywhere and trims C0 controls
      // and spaces at both ends; the rest stays as written.
      {"ht\ttp://a:pw@host", "ht\ttp://a:***@host"},
      {"ht\ntp:a:pw@host", "ht\ntp:a:***@host"},
      {"ht\rtp:\\a:pw@host", "ht\rtp:\\a:***@host"},
      {"http:\t//a:pw@host", "http:\t//a:***@host"},
      {"http:/\t/a:pw@host", "http:/\t/a:***@host"},
      {"http:/\n/a:pw@host", "http:/\n/a:***@host"},
      {"http:/\r/a:pw@host", "http:/\r/a:***@host"},
      {"http:\t\\a:pw@host", "http:\t\\a:***@host"},
      {"http:\r\n\\/a:pw@host", "http:\r\n\\/a:***@host"},
      {"ht\ttp:a:pw@host", "ht\ttp:a:***@host"},
      {"foo:/\t/a:pw@host/", "foo:/\t/a:***@host/"},
      {"FOO:/\n/a:pw@host/", "FOO:/\n/a:***@host/"},
      {"http://a\t:pw@host", "http://a\t:***@host"},
      {"http://a:\tpw@host", "http://a:***@host"},
      {"http://a:p\tw\n@host", "http://a:***@host"},
      {"http://a:pw\r@host", "http://a:***@host"},
      {"http://a:pw@\thost", "http://a:***@\thost"},
      {"\0http://a:pw@host"s, "\0http://a:***@host"s},
      {"\x01\x1f http://a:pw@host\x1f\x01", "\x01\x1f http://a:***@host\x1f\x01"},
      {" \t\nhttp://a:pw@host \r\n", " \t\nhttp://a:***@host \r\n"},
      {"hTTpS:////a:pw@host", "hTTpS:////a:***@host"},
      {"wss:\\/\\a:pw@host", "wss:\\/\\a:***@host"},
      {"http:a:pw@host", "http:a:***@host"},
      {"ftp:a:p@w@host/", "ftp:a:***@host/"},
  };
  for (const auto& [text, masked] : cases) {
    EXPECT_EQ(mask_password(text), masked) << text;
    // The parser agrees about which part is the password.
    const auto url = orvik::url::parse(text);
    ASSERT_TRUE(url.has_value()) << text;
    EXPECT_FALSE(url->password().empty()) << text;
    const auto reparsed = orvik::url::parse(masked);
    ASSERT_TRUE(reparsed.has_value()) << masked;
    EXPECT_EQ(reparsed->password(), "***") << masked;
    EXPECT_EQ(reparsed->username(), url->username()) << text;
  }
}

// libcurl quotes a proxy text it refuses as given, and reads a user info
// after "scheme://" up to "/", "?" or "#", "\" included: such a password is
// masked too, in texts the parser refuses or reads otherwise.
TEST(MaskPassword, MasksAPasswordAfterSchemeSlashesAsLibcurlReadsIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"x y://u:pw@h/", "x y://u:***@h/"},       {"x y:/\t/u:p\tw@h/", "x y:/\t/u:***@h/"},
      {"http://u:p\\w@h:1", "http://u:***@h:1"}, {"http://u:p\\w@h:1\t", "http://u:***@h:1\t"},
      {"http://u:1\\pw@h", "http://u:***@h"},    {"https://host\\a:b@c", "https://host\\a:***@c"},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(mask_password(text), masked) << text;
}

TEST(MaskPassword, LeavesTextWithoutPasswordAsWritten) {
  const std::string unchanged[] = {
      "https://alice@host/",
      "https://alice:@host/",
      "https://alice:\t@host/",
      "https://host/a:b@c",
      "https://host/?x=a:b@c",
      "https://host#a:b@c",
      "foo:a:b@host",
      "foo:/\\a:b@host",
      "no scheme a:b@host",
      "",
      "\t \n",
      "https://Ex ample:b",
      "https://h:8080/",
      "/api/v1",
  };
  for (const auto& text : unchanged) EXPECT_EQ(mask_password(text), text);
}

}  // namespace
