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

TEST(ProxyEnvironment, ReadsNoProxyInEitherCase) {
  EXPECT_EQ(read({{"NO_PROXY", "a.example"}}).no_proxy, "a.example");
  EXPECT_EQ(read({{"no_proxy", "b"}, {"NO_PROXY", "a"}}).no_proxy, "b");
  EXPECT_EQ(read({}).no_proxy, "");
}

}  // namespace
}  // namespace orvik::http
