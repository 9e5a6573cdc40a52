#include "proxy_environment.hpp"

#include <cstdlib>
#include <initializer_list>

namespace orvik::http {
namespace {

std::string first_set(const EnvironmentLookup& lookup, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = lookup(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

const std::string& ProxyEnvironment::for_scheme(std::string_view scheme) const {
  return scheme == "https" ? https : http;
}

ProxyEnvironment read_proxy_environment(const EnvironmentLookup& lookup) {
  const bool cgi = lookup("REQUEST_METHOD") != nullptr;
  const std::string all = first_set(lookup, {"all_proxy", "ALL_PROXY"});
  ProxyEnvironment proxies;
  proxies.http =
      cgi ? first_set(lookup, {"http_proxy"}) : first_set(lookup, {"http_proxy", "HTTP_PROXY"});
  if (proxies.http.empty()) proxies.http = all;
  proxies.https = first_set(lookup, {"https_proxy", "HTTPS_PROXY"});
  if (proxies.https.empty()) proxies.https = all;
  proxies.no_proxy = first_set(lookup, {"no_proxy", "NO_PROXY"});
  return proxies;
}

ProxyEnvironment read_proxy_environment() {
  return read_proxy_environment([](const char* name) { return std::getenv(name); });
}

}  // namespace orvik::http
