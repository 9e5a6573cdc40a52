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
// so every request gets its proxy set explicitly: the one `route` picks, by
// libcurl's rules, or none.
struct ProxyEnvironment {
  struct Proxy {
    std::string text;  // empty for none
    // The variable it came from, as named there ("HTTPS_PROXY", "all_proxy").
    std::string variable;
    // Why libcurl cannot use it as given (libcurl_proxy_fault).
    ProxyFault fault = ProxyFault::None;
    // Where libcurl connects for it (libcurl_proxy_endpoint).
    struct Endpoint {
      std::string host;  // a URL's host as libcurl reads it; empty: libcurl refuses the text
      long port = 0;     // the text's, or libcurl's default for the scheme
      // libcurl looks the target's name up itself and hands the proxy an
      // address (socks4, socks5); other proxies are handed the name.
      bool looks_up_target = false;
    } endpoint;
  };
  Proxy http;            // for http URLs
  Proxy https;           // for https URLs
  std::string no_proxy;  // libcurl's NOPROXY list: hosts, domains, addresses, CIDR, "*"

  // The proxy for a URL scheme ("http" or "https").
  const Proxy& for_scheme(std::string_view scheme) const;
  // The proxy a request to `host` (a URL's host as libcurl reads it) of
  // that scheme goes through, as libcurl decides it from the proxy and the
  // NOPROXY list; null for none.
  const Proxy* route(std::string_view scheme, std::string_view host) const;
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

// Where libcurl connects for a proxy text that has no fault, read as
// libcurl reads it; no host for a scheme libcurl has no proxy for, whose
// transfers fail before connecting.
ProxyEnvironment::Proxy::Endpoint libcurl_proxy_endpoint(const std::string& proxy);

// Whether libcurl's NOPROXY list exempts `host` (a URL's host as libcurl
// reads it), by libcurl's own rules: "*" alone exempts every host; items
// are parted by commas and blanks; a name matches itself and the names
// under it, one trailing dot of either and one leading dot of the item
// ignored, in any letter case; an IPv4 address matches an address or a
// network ("10.0.0.0/8"); an IPv6 address matches only as a name does.
bool no_proxy_exempts(std::string_view no_proxy, std::string_view host);

}  // namespace orvik::http
