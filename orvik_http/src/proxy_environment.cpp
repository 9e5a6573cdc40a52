#include "proxy_environment.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <initializer_list>

#include "curl_url_handle.hpp"

namespace orvik::http {
namespace {

ProxyEnvironment::Proxy first_set(const EnvironmentLookup& lookup,
                                  std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = lookup(name);
    if (value != nullptr && *value != '\0') return {value, name};
  }
  return {};
}

// Asks the part the way libcurl's proxy reading does: a failure other than
// its absence is what makes libcurl drop the proxy.
bool part_fails_to_decode(CURLU* url, CURLUPart part, CURLUcode absent) {
  char* text = nullptr;
  const CURLUcode code = curl_url_get(url, part, &text, CURLU_URLDECODE);
  curl_free(text);
  return code != CURLUE_OK && code != absent;
}

// The flags of libcurl's own proxy reading.
CURLUcode read_as_libcurl_does(CURLU* url, const std::string& proxy) {
  return curl_url_set(url, CURLUPART_URL, proxy.c_str(),
                      CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
}

}  // namespace

const ProxyEnvironment::Proxy& ProxyEnvironment::for_scheme(std::string_view scheme) const {
  return scheme == "https" ? https : http;
}

ProxyEnvironment read_proxy_environment(const EnvironmentLookup& lookup) {
  const bool cgi = lookup("REQUEST_METHOD") != nullptr;
  const ProxyEnvironment::Proxy all = first_set(lookup, {"all_proxy", "ALL_PROXY"});
  ProxyEnvironment proxies;
  proxies.http =
      cgi ? first_set(lookup, {"http_proxy"}) : first_set(lookup, {"http_proxy", "HTTP_PROXY"});
  if (proxies.http.text.empty()) proxies.http = all;
  proxies.https = first_set(lookup, {"https_proxy", "HTTPS_PROXY"});
  if (proxies.https.text.empty()) proxies.https = all;
  for (ProxyEnvironment::Proxy* proxy : {&proxies.http, &proxies.https}) {
    proxy->fault = libcurl_proxy_fault(proxy->text);
  }
  proxies.no_proxy = first_set(lookup, {"no_proxy", "NO_PROXY"}).text;
  return proxies;
}

ProxyEnvironment read_proxy_environment() {
  return read_proxy_environment([](const char* name) { return std::getenv(name); });
}

ProxyFault libcurl_proxy_fault(const std::string& proxy) {
  if (proxy.empty()) return ProxyFault::None;
  UrlHandle url(curl_url());
  if (!url) return ProxyFault::None;
  if (read_as_libcurl_does(url.get(), proxy) != CURLUE_OK) return ProxyFault::Unreadable;
  const bool goes_around = part_fails_to_decode(url.get(), CURLUPART_USER, CURLUE_NO_USER) ||
                           part_fails_to_decode(url.get(), CURLUPART_PASSWORD, CURLUE_NO_PASSWORD);
  return goes_around ? ProxyFault::GoesAround : ProxyFault::None;
}

}  // namespace orvik::http
