#include "url_check.hpp"

#include <curl/curl.h>

#include <memory>
#include <new>

namespace orvik::oidc {

std::optional<std::string> url_parse_error(std::string_view url) {
  // libcurl reads the URL up to a NUL: one inside the text is itself a fault.
  if (url.find('\0') != std::string_view::npos) {
    return std::string(curl_url_strerror(CURLUE_MALFORMED_INPUT));
  }
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) throw std::bad_alloc();
  std::string text(url);
  CURLUcode code =
      curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
  if (code != CURLUE_OK) return std::string(curl_url_strerror(code));
  return std::nullopt;
}

}  // namespace orvik::oidc
