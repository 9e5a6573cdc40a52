/*
 * Checks the text of HttpError for each error kind: the kind's words, with the url in parentheses
 * when one is given. It also checks that the source detail appears only in display_with_source and
 * that a URL's password is masked. Last, it checks that status_text and reason_phrase give reason
 * phrases, with a fallback for codes they do not know.
 */
#include "orvik/http/http_error.hpp"

#include <gtest/gtest.h>

#include "orvik/http/status.hpp"

namespace orvik::http {
namespace {

TEST(HttpError, DisplayIsTheKindTextWithTheUrlWhenThereIsOne) {
  struct Case {
    ErrorKind kind;
    std::optional<std::string> url;
    const char* expected;
  };
  // The Builder and Decode cases have no url, so their text has no "for url (...)" part, and
  // "detail" never shows in display.
  const Case cases[] = {
      {ErrorKind::Builder, std::nullopt, "builder error"},
      {ErrorKind::Request, "http://127.0.0.1:1/api",
       "error sending request for url (http://127.0.0.1:1/api)"},
      {ErrorKind::Redirect, "http://h/loop", "error following redirect for url (http://h/loop)"},
      {ErrorKind::Body, "http://h/", "request or response body error for url (http://h/)"},
      {ErrorKind::Decode, std::nullopt, "error decoding response body"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpError::make(c.kind, c.url, "detail").display(), c.expected);
  }
}

TEST(HttpError, SourceStaysOutOfTheDisplayButJoinsTheDiagnosticText) {
  const auto error = HttpError::make(ErrorKind::Request, "http://h/", "Connection refused");
  EXPECT_EQ(error.display(), "error sending request for url (http://h/)");
  EXPECT_EQ(error.display_with_source(),
            "error sending request for url (http://h/): Connection refused");
  // With an empty source, display_with_source adds no ": " and equals the display.
  EXPECT_EQ(HttpError::make(ErrorKind::Builder, std::nullopt, "").display_with_source(),
            "builder error");
}

TEST(HttpError, UrlPasswordIsMaskedInEveryError) {
  const auto error =
      HttpError::make(ErrorKind::Request, "https://alice:s3cret@h:8443/x?q=1", "refused");
  // Only the password becomes "***"; the user name, host, port, path and query stay as given.
  EXPECT_EQ(error.display(), "error sending request for url (https://alice:***@h:8443/x?q=1)");
  EXPECT_EQ(error.display().find("s3cret"), std::string::npos);
}

TEST(Status, ReasonPhrases) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  // reason_phrase returns a C string, hence EXPECT_STREQ rather than EXPECT_EQ.
  EXPECT_STREQ(reason_phrase(0), "<unknown status code>");
}

}  // namespace
}  // namespace orvik::http
