#include "orvik/http/http_error.hpp"

#include <gtest/gtest.h>

#include "orvik/http/status.hpp"
#include "orvik/http/url_display.hpp"

namespace orvik::http {
namespace {

TEST(HttpError, DisplayIsTheKindTextWithTheUrlWhenThereIsOne) {
  struct Case {
    ErrorKind kind;
    std::optional<std::string> url;
    const char* expected;
  };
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
  EXPECT_EQ(HttpError::make(ErrorKind::Builder, std::nullopt, "").display_with_source(),
            "builder error");
}

TEST(HttpError, UrlPasswordIsMaskedInEveryError) {
  const auto error =
      HttpError::make(ErrorKind::Request, "https://alice:s3cret@h:8443/x?q=1", "refused");
  EXPECT_EQ(error.display(), "error sending request for url (https://alice:***@h:8443/x?q=1)");
  EXPECT_EQ(error.display().find("s3cret"), std::string::npos);
}

TEST(UrlDisplay, MasksOnlyAPasswordOfTheUserInfo) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://u:p@h/", "http://u:***@h/"},
      {"http://u:p@ss@h/a@b", "http://u:***@h/a@b"},   // last "@" of the authority
      {"http:u:pw-secret@h:1/x", "http:u:***@h:1/x"},  // a special URL needs no "//"
      {"x y://u:pw-secret@h/", "x y://u:***@h/"},      // not a URL, still masked
      {"http://u@h/", "http://u@h/"},
      {"http://u:@h/", "http://u:@h/"},
      {"http://h/path?user:pw@x", "http://h/path?user:pw@x"},
      {"http://h:8080/", "http://h:8080/"},
      {"not a url", "not a url"},
      {"/api/v1", "/api/v1"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mask_url_password(in), out) << in;
}

TEST(Status, ReasonPhrases) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_STREQ(reason_phrase(0), "<unknown status code>");
}

}  // namespace
}  // namespace orvik::http
