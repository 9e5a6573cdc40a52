/*
 * Reads proxy settings from an environment lookup and predicts what libcurl does with them: which
 * variable wins, whether libcurl's URL parser accepts the text and its user info, where libcurl
 * connects, and whether the NOPROXY list exempts a host. read_proxy_environment picks the texts,
 * then passes each through libcurl_proxy_fault and, only when that finds no fault,
 * libcurl_proxy_endpoint; route later combines the scheme's proxy with no_proxy_exempts for each
 * request. Both checks parse with the same libcurl flags, so they read a text alike.
 */
#include "proxy_environment.hpp"

#include <curl/curl.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "curl_url_handle.hpp"

namespace orvik::http {
namespace {

ProxyEnvironment::Proxy first_set(const EnvironmentLookup& lookup,
                                  std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = lookup(name);
    // The first name in the list that is set and not empty wins, which puts lower case first
    // wherever both cases are listed.
    if (value != nullptr && *value != '\0') return {value, name, ProxyFault::None, {}};
  }
  return {};
}

// Asks the part the way libcurl's proxy reading does: a failure other than
// its absence is what makes libcurl drop the proxy.
bool part_fails_to_decode(CURLU* url, CURLUPart part, CURLUcode absent) {
  char* text = nullptr;
  // Only the result code is kept: a missing user or password is no fault, and any other failure to
  // decode counts as one.
  const CURLUcode code = curl_url_get(url, part, &text, CURLU_URLDECODE);
  curl_free(text);
  return code != CURLUE_OK && code != absent;
}

// The flags of libcurl's own proxy reading.
CURLUcode read_as_libcurl_does(CURLU* url, const std::string& proxy) {
  // NON_SUPPORT_SCHEME accepts schemes libcurl cannot fetch, and GUESS_SCHEME accepts a text with
  // no scheme at all, as a proxy setting may be written.
  return curl_url_set(url, CURLUPART_URL, proxy.c_str(),
                      CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool parse_ipv4(const std::string& text, std::uint32_t& address) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  // Converted to host byte order so that the mask below counts bits from the top of the address.
  address = ntohl(parsed.s_addr);
  return true;
}

// An IPv4 network item: "/bits" counted as atoi counts them; no bits, or
// 0 or 32 of them, compare whole addresses.
bool ipv4_item_matches(std::uint32_t address, std::string_view item) {
  std::string network(item);
  long bits = 0;
  if (const auto slash = network.find('/'); slash != std::string::npos) {
    // atol stops at the first non-digit, so "/abc" counts as 0 bits and "/8x" as 8.
    bits = std::atol(network.c_str() + slash + 1);
    network.resize(slash);
  }
  std::uint32_t check = 0;
  if (bits < 0 || bits > 32 || !parse_ipv4(network, check)) return false;
  // Taken out before the shift, since shifting a 32-bit value by 32 is undefined behaviour.
  if (bits == 0 || bits == 32) return address == check;
  const std::uint32_t mask = 0xffffffffu << (32 - bits);
  return ((address ^ check) & mask) == 0;
}

}  // namespace

const ProxyEnvironment::Proxy& ProxyEnvironment::for_scheme(std::string_view scheme) const {
  // The comparison is exact: any scheme other than "https", in any case, gets the http proxy.
  return scheme == "https" ? https : http;
}

ProxyEnvironment read_proxy_environment(const EnvironmentLookup& lookup) {
  // A set but empty REQUEST_METHOD still counts, unlike the proxy variables.
  const bool cgi = lookup("REQUEST_METHOD") != nullptr;
  const ProxyEnvironment::Proxy all = first_set(lookup, {"all_proxy", "ALL_PROXY"});
  ProxyEnvironment proxies;
  proxies.http =
      cgi ? first_set(lookup, {"http_proxy"}) : first_set(lookup, {"http_proxy", "HTTP_PROXY"});
  // all_proxy is copied whole, with its variable name, so a later message names the variable the
  // text actually came from.
  if (proxies.http.text.empty()) proxies.http = all;
  proxies.https = first_set(lookup, {"https_proxy", "HTTPS_PROXY"});
  if (proxies.https.text.empty()) proxies.https = all;
  for (ProxyEnvironment::Proxy* proxy : {&proxies.http, &proxies.https}) {
    proxy->fault = libcurl_proxy_fault(proxy->text);
    // A faulty text keeps the default endpoint: an empty host and port 0.
    if (proxy->fault == ProxyFault::None) proxy->endpoint = libcurl_proxy_endpoint(proxy->text);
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
  // When no URL handle can be made, no fault is reported.
  if (!url) return ProxyFault::None;
  if (read_as_libcurl_does(url.get(), proxy) != CURLUE_OK) return ProxyFault::Unreadable;
  const bool goes_around = part_fails_to_decode(url.get(), CURLUPART_USER, CURLUE_NO_USER) ||
                           part_fails_to_decode(url.get(), CURLUPART_PASSWORD, CURLUE_NO_PASSWORD);
  return goes_around ? ProxyFault::GoesAround : ProxyFault::None;
}

const ProxyEnvironment::Proxy* ProxyEnvironment::route(std::string_view scheme,
                                                       std::string_view host) const {
  const Proxy& proxy = for_scheme(scheme);
  if (proxy.text.empty() || no_proxy_exempts(no_proxy, host)) return nullptr;
  return &proxy;
}

ProxyEnvironment::Proxy::Endpoint libcurl_proxy_endpoint(const std::string& proxy) {
  ProxyEnvironment::Proxy::Endpoint endpoint;
  UrlHandle url(curl_url());
  if (!url || read_as_libcurl_does(url.get(), proxy) != CURLUE_OK) return endpoint;
  const std::string scheme = url_part(url.get(), CURLUPART_SCHEME);
  // Compared ignoring case because the text's scheme is used as libcurl reads it.
  const bool https = equal_ignoring_case(scheme, "https");
  endpoint.looks_up_target =
      equal_ignoring_case(scheme, "socks5") || equal_ignoring_case(scheme, "socks4") ||
      equal_ignoring_case(scheme, "socks");
  const bool known = https || endpoint.looks_up_target || equal_ignoring_case(scheme, "http") ||
                     equal_ignoring_case(scheme, "socks5h") ||
                     equal_ignoring_case(scheme, "socks4a");
  // A scheme outside this list returns the default endpoint, with an empty host.
  if (!known) return {};
  endpoint.host = url_part(url.get(), CURLUPART_HOST, CURLU_URLDECODE);
  const std::string port = url_part(url.get(), CURLUPART_PORT);
  endpoint.port = !port.empty() ? std::atol(port.c_str()) : https ? 443 : 1080;
  return endpoint;
}

bool no_proxy_exempts(std::string_view no_proxy, std::string_view host) {
  if (host.empty() || no_proxy.empty()) return false;
  if (no_proxy == "*") return true;
  // Brackets are stripped, so an IPv6 address is matched as a name would be.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  std::uint32_t address = 0;
  const bool ipv4 = parse_ipv4(std::string(host), address);
  // A trailing dot is dropped only from names; a parsed IPv4 address is matched by number.
  if (!ipv4 && host.ends_with('.')) host.remove_suffix(1);
  std::size_t at = 0;
  // Blanks and commas both end an item, so runs such as ", ," yield empty items, which are
  // skipped.
  while (at < no_proxy.size()) {
    while (at < no_proxy.size() && is_blank(no_proxy[at])) ++at;
    const std::size_t start = at;
    while (at < no_proxy.size() && !is_blank(no_proxy[at]) && no_proxy[at] != ',') ++at;
    std::string_view item = no_proxy.substr(start, at - start);
    if (!item.empty()) {
      if (ipv4) {
        if (ipv4_item_matches(address, item)) return true;
      } else {
        if (item.ends_with('.')) item.remove_suffix(1);
        if (item.starts_with('.')) item.remove_prefix(1);
        // Example: host "API.Example.com." becomes "API.Example.com", and item ".example.com"
        // becomes "example.com"; the host's byte before that suffix is '.', and the suffix matches
        // ignoring case, so it is exempt, while "badexample.com" would not be.
        if (item.size() == host.size()) {
          if (equal_ignoring_case(item, host)) return true;
        } else if (item.size() < host.size() && host[host.size() - item.size() - 1] == '.' &&
                   equal_ignoring_case(item, host.substr(host.size() - item.size()))) {
          return true;
        }
      }
    }
    while (at < no_proxy.size() && is_blank(no_proxy[at])) ++at;
    while (at < no_proxy.size() && no_proxy[at] == ',') ++at;
  }
  return false;
}

}  // namespace orvik::http
