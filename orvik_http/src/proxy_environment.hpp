#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orvik::http {

// What libcurl does with a proxy text that it cannot use as given.
enum class ProxyFault {
  None,
  // Its URL parser refuses the text (a blank or a control character in
  // it, a second "@", a port that is no number): every transfer that would
  // use the proxy fails, saying only that it could not be sent.
  Unreadable,
  // It reads the text, then drops the whole proxy when its user name or
  // password decodes to a byte below 0x20, and connects straight to the
  // target as if no proxy were set.
  GoesAround,
};

// The proxy settings of the process environment, read once per client.
// libcurl would read some of these by itself but not upper-case HTTP_PROXY,
// so every request gets its proxy and its exceptions set explicitly.
struct ProxyEnvironment {
  struct Proxy {
    std::string text;  // empty for none
    // The variable it came from, as named there ("HTTPS_PROXY", "all_proxy").
    std::string variable;
    // Why libcurl cannot use it as given (libcurl_proxy_fault).
    ProxyFault fault = ProxyFault::None;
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

// Which fault, if any, libcurl finds in `proxy` by its own reading of a
// proxy text. Every other fault of a proxy text (a scheme it has no proxy
// for, a host it cannot reach) fails the transfer with its own message.
ProxyFault libcurl_proxy_fault(const std::string& proxy);

}  // namespace orvik::http
