#include "orvik/url/mask_password.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "orvik/url/url.hpp"

namespace {

using orvik::url::mask_password;
using orvik::url::mask_request_url;
using orvik::url::mask_user_info;
using namespace std::string_literals;

TEST(MaskPassword, MasksExactlyWhatTheParserTakesAsPassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://alice:s3cret@Example.COM:8443/a/../b", "https://alice:***@Example.COM:8443/a/../b"},
      {"https://alice:pa:ss@host", "https://alice:***@host"},
      {"https://a:b@c@host/", "https://a:***@host/"},
      {"https://a@b:c@host/", "https://a@b:***@host/"},
      {"https:\\\\a:b@host\\x", "https:\\\\a:***@host\\x"},
      {"https:\\\\a:b@host\\c@d", "https:\\\\a:***@host\\c@d"},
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

// Other readings (libcurl's among them) see a password in these; a request
// to such a URL sends none.
TEST(MaskPassword, ShowsAnAcceptedUrlAsWrittenWhenTheParserReadsNoPassword) {
  const std::string cases[] = {
      "http://127.0.0.1:9\\a:b@c", "https://host\\a:b@c",    "http://u:1\\pw@h",
      "file:///u:pw@host",         "FILE:u:pw@host",         "foo:/user:pw@h:1080",
      "sock5:/user:pw@h:1080",     "foo:///user:pw@h:1\x01", "u:pw\r@127.0.0.1:1",
  };
  for (const auto& text : cases) {
    const auto url = orvik::url::parse(text);
    ASSERT_TRUE(url.has_value()) << text;
    EXPECT_EQ(url->password(), "") << text;
    EXPECT_EQ(mask_password(text), text);
  }
}

// A text the parser refuses has no reading of ours: all that any reading
// could take as user info is hidden, up to the last "@".
TEST(MaskPassword, HidesAllPossibleUserInfoOfATextTheParserRefuses) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://user:Pa#ss@h:3128", "http://***@h:3128"},
      {"http://user:Pa?ss@h:3128", "http://***@h:3128"},
      {"http://user:Pa/ss@h:3128", "http://***@h:3128"},
      {"http: //user:pw@h", "http:***@h"},
      {"http:\v//user:pw@h", "http:***@h"},
      {"http://u:p\\w@h:1", "http://***@h:1"},
      {"http://u:p\\w@h:1\t", "http://***@h:1\t"},
      {"http://u:pw@h:99999", "http://***@h:99999"},
      {"http://u:pw@[::1", "http://***@[::1"},
      {"x y://u:pw@h/", "***@h/"},
      {"x y:/\t/u:p\tw@h/", "***@h/"},
      {"no scheme a:b@host", "***@host"},
      {"/u:pw@h", "***@h"},
  };
  for (const auto& [text, masked] : cases) {
    ASSERT_FALSE(orvik::url::parse(text).has_value()) << text;
    EXPECT_EQ(mask_password(text), masked) << text;
  }
}

// A proxy text is read by libcurl, whose readings differ from the parser's.
TEST(MaskUserInfo, HidesFromTheSchemeUpToTheLastAt) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://user:Pa#ss@h:3128", "http://***@h:3128"},
      {"http://u:pw@h:1", "http://***@h:1"},
      {"http://user@h:3128", "http://***@h:3128"},
      {"HTTPS://a:b@c@h:1/x", "HTTPS://***@h:1/x"},
      {"http://u:pw@h:1/x@y", "http://***@y"},
      {"foo:///user:pw@h:1\x01", "foo://***@h:1\x01"},
      {"foo:/user:pw@h:1080", "foo:***@h:1080"},
      {"sock5:/user:pw@h:1080", "sock5:***@h:1080"},
      {"http: //user:pw@h", "http:***@h"},
      {"http:\v//user:pw@h", "http:***@h"},
      {"http:\\\\u:pw@h", "http:***@h"},
      {"http://u:1\\pw@h", "http://***@h"},
      {"https://host\\a:b@c", "https://***@c"},
      {"http:pw:more\t@h:1", "http:***@h:1"},
      {"u:pw\r@127.0.0.1:1", "u:***@127.0.0.1:1"},
      {"user@h:3128", "***@h:3128"},
      {"ht\ttp://u:pw@h", "***@h"},
      {"\x01 http:\n//u:pw@h:1\r\n", "***@h:1\r\n"},
      {"h:3128", "h:3128"},
      {"http://h:3128", "http://h:3128"},
      {"http://@h", "http://@h"},
      {"@h", "@h"},
      {"", ""},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(mask_user_info(text), masked) << text;
}

// A request goes only to an http or https URL: a URL of another scheme is
// shown as a refused text, whatever the parser reads in it.
TEST(MaskRequestUrl, ShowsAUrlOfAnotherSchemeAsARefusedText) {
  const std::pair<std::string, std::string> cases[] = {
      {"u:s3cret@127.0.0.1:9", "u:***@127.0.0.1:9"},
      {"FILE:u:pw@host", "FILE:***@host"},
      {"ftp://u:pw@host/a@b", "ftp://***@b"},
      {"localhost:8080", "localhost:8080"},
      {"https://u:pw@host/a@b", "https://u:***@host/a@b"},
      {"HTTP:u:pw@host", "HTTP:u:***@host"},
      {"no url u:pw@host", "***@host"},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(mask_request_url(text), masked) << text;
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
      "",
      "\t \n",
      "https://Ex ample:b",
      "https://h:8080/",
      "/api/v1",
  };
  for (const auto& text : unchanged) EXPECT_EQ(mask_password(text), text);
}

}  // namespace
