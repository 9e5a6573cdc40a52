/*
 * Accepts a header value only when it has no control byte except tab, and no DEL.
 */
#include "orvik/api/header_value.hpp"

namespace orvik::api {

bool is_valid_header_value(std::string_view value) noexcept {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 && byte != '\t') || byte == 127) return false;
  }
  return true;
}

}  // namespace orvik::api
