#include "curl_message.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace orvik::http {
namespace {

// libcurl writes its message into a buffer of CURL_ERROR_SIZE bytes, so a
// long quote stops wherever the buffer ends.
std::string cut_as_libcurl_does(std::string message) {
  if (message.size() > CURL_ERROR_SIZE - 1) message.resize(CURL_ERROR_SIZE - 1);
  return message;
}

// The quote of a long proxy text cut right before its last "@", and one byte
// either side: the user info is hidden up to the cut, or up to that "@" when
// the cut comes after it.
TEST(CurlMessage, AQuoteCutNearTheLastAtShowsNoPassword) {
  struct Form {
    const char* what;
    std::string_view before;  // libcurl's words up to the quote
    std::string_view after;
    std::string_view scheme;  // what the proxy text starts with
    std::string_view user;    // up to the password
  };
  const Form forms[] = {
      {"a text libcurl reads", "Unsupported proxy scheme for '", "'", "foo://", "u:"},
      // libcurl refuses a second "@"; any other reading may end the user
      // info at the first one.
      {"a text libcurl refuses", "Unsupported proxy syntax in '", "': Malformed input", "http://",
       "u@x:"},
  };
  for (const auto& form : forms) {
    const std::size_t shown = CURL_ERROR_SIZE - 1 - form.before.size();
    for (const std::size_t at : {shown - 1, shown, shown + 1}) {
      std::string proxy = std::string(form.scheme) + std::string(form.user) + "pw-secret";
      proxy.resize(at, 'x');
      proxy += "@127.0.0.1:9";
      const std::string message =
          scrub(cut_as_libcurl_does(std::string(form.before) + proxy + std::string(form.after)),
                proxy, "", "");
      const std::string ending = "'" + std::string(form.scheme) + "***" + (at < shown ? "@" : "");
      EXPECT_TRUE(message.ends_with(ending)) << form.what << ", at " << at << ": " << message;
      EXPECT_EQ(message.find("pw-secret"), std::string::npos) << form.what << ", at " << at;
    }
  }
}

// Only quotes of the proxy text and of the URL are masked: a password that
// is also a word of libcurl's, or part of one, leaves the words as they are.
TEST(CurlMessage, LibcurlsOwnWordsStay) {
  const std::string refused =
      "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't "
      "connect to server";
  const struct {
    const char* what;
    std::string message, proxy, url, url_shown, scrubbed;
  } cases[] = {
      {"proxy password in the address", refused, "http://u:1@127.0.0.1:9", "", "", refused},
      {"proxy password a word", refused, "http://u:connect@127.0.0.1:9", "", "", refused},
      // The message ends in the proxy text's start, with no quote opening
      // it: libcurl's words, not a quote cut short.
      {"proxy user name the last word", refused, "server@127.0.0.1:9", "", "", refused},
      {"URL password in the address", refused, "", "http://u:1@127.0.0.1:9/x",
       "http://u:***@127.0.0.1:9/x", refused},
      {"proxy quoted", "Unsupported proxy scheme for 'foo://u:to@127.0.0.1:9'",
       "foo://u:to@127.0.0.1:9", "", "", "Unsupported proxy scheme for 'foo://***@127.0.0.1:9'"},
      {"URL quoted", "Not to 'http://u:to@h/x' now", "", "http://u:to@h/x", "http://u:***@h/x",
       "Not to 'http://u:***@h/x' now"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scrub(c.message, c.proxy, c.url, c.url_shown), c.scrubbed) << c.what;
}

}  // namespace
}  // namespace orvik::http
