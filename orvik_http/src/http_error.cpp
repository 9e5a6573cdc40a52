/*
 * Builds HttpError values with the password of any URL masked, and renders them as text: the
 * kind's phrase, then the URL in parentheses, then the reason, and for display_with_source the
 * source.
 */
#include "orvik/http/http_error.hpp"

#include <utility>

#include "orvik/url/mask_password.hpp"

namespace orvik::http {

const char* kind_text(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::Builder:
      return "builder error";
    case ErrorKind::Request:
      return "error sending request";
    case ErrorKind::Redirect:
      return "error following redirect";
    case ErrorKind::Body:
      return "request or response body error";
    case ErrorKind::Decode:
      return "error decoding response body";
    case ErrorKind::Interrupted:
      return "request interrupted";
  }
  // Reached for any value the switch does not name, such as one cast from an integer; it reuses
  // the Request phrase.
  return "error sending request";
}

HttpError HttpError::make(ErrorKind kind, std::optional<std::string> url, std::string source,
                          bool timeout) {
  // Masked once here, so both display methods print the stored, masked text.
  if (url) url = orvik::url::mask_password(*url);
  return HttpError{kind, std::move(url), std::move(source), timeout};
}

std::string HttpError::display() const {
  std::string text = kind_text(kind);
  if (url) {
    text += " for url (";
    text += *url;
    text += ')';
  }
  if (!reason.empty()) {
    text += ": ";
    text += reason;
  }
  return text;
}

std::string HttpError::display_with_source() const {
  std::string text = display();
  if (!source.empty()) {
    text += ": ";
    text += source;
  }
  return text;
}

}  // namespace orvik::http
