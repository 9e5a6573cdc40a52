/*
 * Gives a response's headers by name and its body, either raw or decoded to UTF-8 by the
 * Content-Type charset; if a body error was recorded, both body accessors return it instead.
 */
#include "charset_decoding.hpp"
#include "header_check.hpp"
#include "orvik/http/client.hpp"

namespace orvik::http {

std::optional<std::string_view> Response::header(std::string_view name) const {
  if (const std::string* value = find_header(headers, name)) return std::string_view(*value);
  return std::nullopt;
}

Expected<std::string, HttpError> Response::bytes() const {
  if (body_error) return Unexpected(*body_error);
  return body;
}

Expected<std::string, HttpError> Response::text() const {
  if (body_error) return Unexpected(*body_error);
  std::optional<std::string> charset;
  // Without a Content-Type header, decode_to_utf8 gets no charset.
  if (const auto content_type = header("Content-Type")) charset = charset_of(*content_type);
  return decode_to_utf8(body, charset ? std::optional<std::string_view>(*charset) : std::nullopt);
}

}  // namespace orvik::http
