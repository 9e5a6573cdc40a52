#pragma once

#include <optional>
#include <string>

namespace orvik::http {

// The closed set of transport failure kinds; each has its own fixed text.
enum class ErrorKind {
  Builder,      // "builder error": the request could not be formed (URL, method, header)
  Request,      // "error sending request": no answer head arrived (connect, TLS, proxy, time limit)
  Redirect,     // "error following redirect": loop, too many hops, bad target or scheme
  Body,         // "request or response body error": the head arrived, the body did not
  Decode,       // "error decoding response body": the body arrived but could not be read as asked
  Interrupted,  // "request interrupted": the request's stop check ended it; no failure of the
                // peer's, and callers pass it on rather than report it
};

// One transport failure. `url` is already masked (no password) when set;
// `source` is the lower-level description (libcurl's or the parser's), kept
// apart from the display text so callers choose whether to show it.
struct HttpError {
  ErrorKind kind = ErrorKind::Request;
  std::optional<std::string> url;
  std::string source;
  bool timeout = false;
  // Our own words on what the caller must mend, shown by display(); never
  // holds a secret.
  std::string reason = {};
  // A redirect to another origin that a request of Redirects::SameOriginOnly
  // refused: `reason` names both origins.
  bool refused_other_origin = false;

  // Builds an error, masking any password in `url`.
  static HttpError make(ErrorKind kind, std::optional<std::string> url, std::string source,
                        bool timeout = false);

  // "error sending request for url (http://127.0.0.1:1/api)", or the kind's
  // text alone when there is no URL; then ": " and the reason when there is
  // one.
  std::string display() const;
  // display(), then ": " and the source when there is one; for diagnostics.
  std::string display_with_source() const;

  friend bool operator==(const HttpError&, const HttpError&) = default;
};

// The fixed text of a kind, e.g. "builder error".
const char* kind_text(ErrorKind kind) noexcept;

}  // namespace orvik::http
