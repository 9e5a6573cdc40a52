#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orvik::http {

// The proxy settings of the process environment, read once per client.
// libcurl would read some of these by itself but not upper-case HTTP_PROXY,
// so every request gets its proxy and its exceptions set explicitly.
struct ProxyEnvironment {
  struct Proxy {
    std::string text;  // empty for none
    // The variable it came from, as named there ("HTTPS_PROXY", "all_proxy").
    std::string variable;
    // Whether libcurl would go around it (libcurl_goes_around).
    bool goes_around = false;
  };
  Proxy http;            // for http URLs
  Proxy https;           // for https URLs
  std::string no_proxy;  // libcurl's NOPROXY list: hosts, domains, addresses, CIDR, "*"

  // The proxy for a URL scheme ("http" or "https").
  const Proxy& for_scheme(std::string_view scheme) const;
};

using EnvironmentLookup = std::function<const char*(const char* name)>;

// Lower-case names win over upper-case ones, scheme-specific ones over
// all_proxy, and an empty value counts as unset. Under CGI (REQUEST_METHOD
// set) HTTP_PROXY is ignored: a client's "Proxy:" request header arrives
// there under that name.
ProxyEnvironment read_proxy_environment(const EnvironmentLookup& lookup);
ProxyEnvironment read_proxy_environment();

// Whether libcurl, handed `proxy`, would connect straight to the target as
// if no proxy were set: it reads the proxy text, then drops the whole proxy
// when its user name or password decodes to a byte below 0x20. Every other
// fault of a proxy text fails the transfer.
bool libcurl_goes_around(const std::string& proxy);

}  // namespace orvik::http
