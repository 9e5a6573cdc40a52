#include "curl_message.hpp"

#include <algorithm>

#include "orvik/url/mask_password.hpp"

namespace orvik::http {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty() || from == to) return;
  for (auto pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// libcurl cuts its messages at CURL_ERROR_SIZE - 1 bytes, so the quote of a
// long proxy text may stop anywhere in it: a message that ends in "'" and a
// start of `proxy` gets that start masked as the whole text is.
void mask_cut_quote(std::string& text, std::string_view proxy) {
  const auto hidden = url::any_user_info(proxy);
  if (!hidden) return;
  for (std::size_t shown = std::min(proxy.size() - 1, text.size()); shown > hidden->begin;
       --shown) {
    const std::string_view start = proxy.substr(0, shown);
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

std::string scrub(std::string message, std::string_view proxy, std::string_view url,
                  std::string_view url_shown) {
  if (!proxy.empty()) {
    replace_all(message, proxy, url::mask_user_info(proxy));
    mask_cut_quote(message, proxy);
  }
  replace_all(message, url, url_shown);
  return message;
}

}  // namespace orvik::http
