#include "curl_message.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "orvik/url/mask_password.hpp"

namespace orvik::http {
namespace {

// libcurl reads a proxy text without "://" as if "http://" came first.
constexpr std::string_view kGuessedProxyScheme = "http://";

struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

std::string proxy_password(const std::string& proxy) {
  if (proxy.empty()) return {};
  const std::string with_scheme =
      proxy.find("://") == std::string::npos ? std::string(kGuessedProxyScheme) + proxy : proxy;
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  char* password = nullptr;
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, with_scheme.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_PASSWORD, &password, 0) != CURLUE_OK || !password) {
    return {};
  }
  std::string copy(password);
  curl_free(password);
  return copy;
}

void replace_all(std::string& text, const std::string& from, std::string_view to) {
  if (from.empty()) return;
  for (auto pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// libcurl cuts its messages at CURL_ERROR_SIZE - 1 bytes, so the quote of a
// long proxy text may stop anywhere in it: a message that ends in "'" and a
// start of `proxy` gets that start masked as the whole text is.
void mask_cut_quote(std::string& text, const std::string& proxy) {
  const auto hidden = url::any_user_info(proxy);
  if (!hidden) return;
  for (std::size_t shown = std::min(proxy.size() - 1, text.size()); shown > hidden->begin;
       --shown) {
    const std::string_view start(proxy.data(), shown);
    if (!std::string_view(text).ends_with(start) || text.size() == shown ||
        text[text.size() - shown - 1] != '\'') {
      continue;
    }
    const std::string masked = shown > hidden->end
                                   ? url::mask_user_info(start)
                                   : std::string(start.substr(0, hidden->begin)) + "***";
    text.replace(text.size() - shown, shown, masked);
    return;
  }
}

}  // namespace

std::string scrub(std::string text, const std::string& url_password, const std::string& proxy) {
  if (!proxy.empty()) {
    replace_all(text, proxy, url::mask_user_info(proxy));
    mask_cut_quote(text, proxy);
    replace_all(text, proxy_password(proxy), "***");
  }
  replace_all(text, url_password, "***");
  return text;
}

}  // namespace orvik::http
