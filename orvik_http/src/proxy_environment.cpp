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
    proxy->goes_around = libcurl_goes_around(proxy->text);
  }
  proxies.no_proxy = first_set(lookup, {"no_proxy", "NO_PROXY"}).text;
  return proxies;
}

ProxyEnvironment read_proxy_environment() {
  return read_proxy_environment([](const char* name) { return std::getenv(name); });
}

bool libcurl_goes_around(const std::string& proxy) {
  // The flags of libcurl's own proxy reading: a text it refuses here fails
  // the transfer instead.
  UrlHandle url(curl_url());
  if (!url || proxy.empty() ||
      curl_url_set(url.get(), CURLUPART_URL, proxy.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) != CURLUE_OK) {
    return false;
  }
  return part_fails_to_decode(url.get(), CURLUPART_USER, CURLUE_NO_USER) ||
         part_fails_to_decode(url.get(), CURLUPART_PASSWORD, CURLUE_NO_PASSWORD);
}

}  // namespace orvik::http
