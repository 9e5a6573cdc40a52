#pragma once

#include <string>

namespace orvik::http {

// The standard reason phrase of an HTTP status ("Not Found" for 404), or
// "<unknown status code>" when the number has none.
const char* reason_phrase(int status) noexcept;

// "404 Not Found", "599 <unknown status code>".
std::string status_text(int status);

}  // namespace orvik::http
