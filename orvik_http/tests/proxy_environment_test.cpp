#include "proxy_environment.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "resolver.hpp"
#include "support/loopback_server.hpp"

namespace orvik::http {
namespace {

ProxyEnvironment read(const std::map<std::string, std::string>& env) {
  return read_proxy_environment([&](const char* name) -> const char* {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

TEST(ProxyEnvironment, SelectsByScheme) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string http, https;
  };
  const Case cases[] = {
      {"nothing set", {}, "", ""},
      {"lower case", {{"http_proxy", "h:1"}, {"https_proxy", "s:2"}}, "h:1", "s:2"},
      {"upper case alone", {{"HTTP_PROXY", "H:1"}, {"HTTPS_PROXY", "S:2"}}, "H:1", "S:2"},
      {"lower case wins", {{"http_proxy", "h:1"}, {"HTTP_PROXY", "H:1"}}, "h:1", ""},
      {"all_proxy fills both", {{"all_proxy", "a:3"}}, "a:3", "a:3"},
      {"ALL_PROXY fills both", {{"ALL_PROXY", "A:3"}}, "A:3", "A:3"},
      {"scheme beats all", {{"all_proxy", "a:3"}, {"HTTPS_PROXY", "S:2"}}, "a:3", "S:2"},
      {"empty counts as unset", {{"http_proxy", ""}, {"HTTP_PROXY", "H:1"}}, "H:1", ""},
      {"CGI ignores HTTP_PROXY",
       {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "evil:1"}, {"HTTPS_PROXY", "S:2"}},
       "",
       "S:2"},
      {"CGI keeps http_proxy", {{"REQUEST_METHOD", "GET"}, {"http_proxy", "h:1"}}, "h:1", ""},
      {"CGI falls back to all_proxy",
       {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "evil:1"}, {"all_proxy", "a:3"}},
       "a:3",
       "a:3"},
  };
  for (const auto& c : cases) {
    const auto proxies = read(c.env);
    EXPECT_EQ(proxies.for_scheme("http").text, c.http) << c.what;
    EXPECT_EQ(proxies.for_scheme("https").text, c.https) << c.what;
  }
}

// A proxy that cannot be used is named by the variable it came from.
TEST(ProxyEnvironment, KeepsTheVariableOfEachProxy) {
  const auto proxies = read({{"ALL_PROXY", "A:3"}, {"https_proxy", "s:2"}});
  EXPECT_EQ(proxies.for_scheme("http").variable, "ALL_PROXY");
  EXPECT_EQ(proxies.for_scheme("https").variable, "https_proxy");
  EXPECT_EQ(read({{"HTTP_PROXY", "H:1"}}).for_scheme("http").variable, "HTTP_PROXY");
}

// libcurl's own reading of a proxy text decides: what it refuses, and what
// it reads but would go around, are faults; the rest is its to use.
TEST(ProxyEnvironment, FindsWhatLibcurlCannotUse) {
  const struct {
    const char* text;
    ProxyFault fault;
  } cases[] = {
      {"http://u:pw@127.0.0.1:9", ProxyFault::None},
      {"127.0.0.1:9", ProxyFault::None},
      {"foo://127.0.0.1:9", ProxyFault::None},  // its scheme fails the transfer by its own words
      {"http://a%7Fb:p%zz@127.0.0.1:9", ProxyFault::None},
      {" http://127.0.0.1:9", ProxyFault::Unreadable},
      {"http://127.0.0.1:9 ", ProxyFault::Unreadable},
      {"http://127.0.0.1:9\x01", ProxyFault::Unreadable},
      {"http://u:p@q@127.0.0.1:9", ProxyFault::Unreadable},
      {"http://a%0Ab:pw@127.0.0.1:9", ProxyFault::GoesAround},
      {"http://u:pw%1F@127.0.0.1:9", ProxyFault::GoesAround},
  };
  for (const auto& c : cases) EXPECT_EQ(libcurl_proxy_fault(c.text), c.fault) << c.text;
  EXPECT_EQ(read({{"HTTPS_PROXY", " s:2"}}).for_scheme("https").fault, ProxyFault::Unreadable);
}

TEST(ProxyEnvironment, ReadsNoProxyInEitherCase) {
  EXPECT_EQ(read({{"NO_PROXY", "a.example"}}).no_proxy, "a.example");
  EXPECT_EQ(read({{"no_proxy", "b"}, {"NO_PROXY", "a"}}).no_proxy, "b");
  EXPECT_EQ(read({}).no_proxy, "");
}

// Where libcurl connects for a proxy: the port as written, or its default
// for the scheme, and whether it looks the target up itself.
TEST(ProxyEnvironment, ReadsWhereLibcurlConnectsForAProxy) {
  const struct {
    const char* text;
    const char* host;
    long port;
    bool looks_up_target;
  } cases[] = {
      {"http://proxy.example:3128", "proxy.example", 3128, false},
      {"proxy.example", "proxy.example", 1080, false},
      {"HTTPS://u:p@Proxy.Example", "Proxy.Example", 443, false},
      {"socks5h://[::1]:9", "[::1]", 9, false},
      {"socks4a://p.example", "p.example", 1080, false},
      {"socks5://p.example:9", "p.example", 9, true},
      {"socks4://p.example", "p.example", 1080, true},
      {"socks://p.example", "p.example", 1080, true},
      {"foo://p.example:9", "", 0, false},  // libcurl fails such a transfer itself
  };
  for (const auto& c : cases) {
    const auto endpoint = libcurl_proxy_endpoint(c.text);
    EXPECT_EQ(endpoint.host, c.host) << c.text;
    EXPECT_EQ(endpoint.port, c.port) << c.text;
    EXPECT_EQ(endpoint.looks_up_target, c.looks_up_target) << c.text;
  }
}

// The route is decided before libcurl is called (what is looked up depends
// on it), so it must be libcurl's own: each case is put to libcurl with the
// NOPROXY list, and the proxy (a loopback server) tells whether it was used.
TEST(ProxyEnvironment, NoProxyExemptsExactlyWhatLibcurlExempts) {
  testing::LoopbackServer proxy;
  const long closed = testing::free_port();
  const struct {
    const char* host;
    const char* no_proxy;
  } cases[] = {
      {"a.example", ""}, {"a.example", "*"}, {"a.example", " *"}, {"a.example", "*,b"},
      {"a.example", "*.example"}, {"a.example", "example"}, {"a.example", ".example"},
      {"a.example", "..example"}, {"a.example", "example."}, {"a.example", "A.Example"},
      {"a.example.", "a.example"}, {"xa.example", "a.example"}, {"a.example", "xa.example"},
      {"a.example", "b, a.example"}, {"a.example", "b\ta.example"}, {"a.example", "b;a.example"},
      {"a.example", "."}, {"a.example", ","}, {"a.example", "a.example.."},
      {"a.example", "a.example:80"}, {"127.0.0.1", "127.0.0.0/8"}, {"127.0.0.1", "127.0.0.2/0"},
      {"127.0.0.1", "127.0.0.1/0"}, {"127.0.0.1", "127.0.0.0/8x"}, {"127.0.0.1", "127.0.0.0/x"},
      {"127.0.0.1", "127.0.0.1/33"}, {"127.0.0.1", "127.0.0.1."}, {"127.0.0.1", "127.1"},
      {"127.0.0.1", "127.0.0.1:80"}, {"127.0.0.1", "10.0.0.0/8"}, {"127.0.0.1", "127.0.0.1 ,x"},
      {"[::1]", "::1"}, {"[::1]", "[::1]"}, {"[::1]", "::1/128"}, {"[::1]", ".::1"},
      {"[::1]", "::1."},
  };
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  for (const auto& c : cases) {
    const int before = proxy.requests_served();
    const std::string url = "http://" + std::string(c.host) + ":" + std::to_string(closed) + "/";
    // A name stands for 127.0.0.1, so that libcurl looks nothing up.
    curl_slist* resolve = nullptr;
    if (!needs_no_lookup(c.host))
      resolve = curl_slist_append(
          nullptr, resolve_entry(lookup_name(c.host), closed, {"127.0.0.1"}).c_str());
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy_url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, c.no_proxy);
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) {
      return size * count;
    });
    curl_easy_perform(curl);
    curl_slist_free_all(resolve);
    const bool proxied = proxy.requests_served() > before;
    ProxyEnvironment proxies =
        read({{"http_proxy", "http://127.0.0.1:9"}, {"NO_PROXY", c.no_proxy}});
    if (*c.no_proxy == '\0') proxies.no_proxy.clear();
    EXPECT_EQ(proxies.route("http", c.host) != nullptr, proxied)
        << c.host << " with NO_PROXY \"" << c.no_proxy << "\"";
  }
  curl_easy_cleanup(curl);
}

}  // namespace
}  // namespace orvik::http
