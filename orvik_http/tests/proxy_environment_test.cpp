#include "proxy_environment.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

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

}  // namespace
}  // namespace orvik::http
