#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace orvik::http {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

// A libcurl URL handle (curl_url()), cleaned up with it.
using UrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;

// One part of a URL handle's URL, read with `flags`; empty where it has none.
inline std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string copy(text);
  curl_free(text);
  return copy;
}

}  // namespace orvik::http
