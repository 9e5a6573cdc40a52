#pragma once

#include <curl/curl.h>

#include <memory>

namespace orvik::http {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

// A libcurl URL handle (curl_url()), cleaned up with it.
using UrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;

}  // namespace orvik::http
