// The transport against real peers: nginx for TLS and HTTP/2, tinyproxy for
// proxies from the environment. Each test starts the servers it needs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "orvik/http/block_on_shared.hpp"
#include "orvik/http/client.hpp"
#include "support/loopback_server.hpp"
#include "support/peer_servers.hpp"
#include "support/test_client.hpp"

namespace orvik::http {
namespace {

using testing::expect_error;
using testing::expect_response;
using testing::get;
using testing::LoopbackServer;
using testing::make_client;

bool went_through_proxy(const std::string& echo) {
  return echo.find("\nVia: ") != std::string::npos;
}

class TlsPeer : public ::testing::Test {
 protected:
  LoopbackServer upstream;
  testing::NginxTls nginx{upstream.port()};
  void SetUp() override { ASSERT_EQ(nginx.failure(), ""); }
};

TEST_F(TlsPeer, NegotiatesHttp2WhenVerificationIsOff) {
  const auto client = make_client(ClientSettings{30, true, {{"Content-Type", "application/json"}}});
  for (int i = 0; i < 2; ++i) {
    Request request{"POST", nginx.url("/echo"), {{"X-Tenant-Id", "t"}}, "{}", std::nullopt};
    const auto response = expect_response(client->send(request));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("x-protocol"), "HTTP/2.0");
    EXPECT_TRUE(response.body.starts_with("POST /echo\n")) << response.body;
    // HTTP/2 carries header names in lower case.
    EXPECT_NE(response.body.find("\nx-tenant-id: t\n"), std::string::npos) << response.body;
    EXPECT_NE(response.body.find("\ncontent-type: application/json\n"), std::string::npos);
  }
}

TEST_F(TlsPeer, SelfSignedCertificateFailsVerification) {
  const auto client = make_client();
  const auto error = expect_error(client->send(get(nginx.url("/echo"))));
  EXPECT_EQ(error.kind, ErrorKind::Request);
  EXPECT_EQ(error.display(), "error sending request for url (" + nginx.url("/echo") + ")");
  EXPECT_NE(error.source.find("certificate"), std::string::npos) << error.source;
  EXPECT_EQ(upstream.requests_served(), 0);
}

class ProxyPeer : public ::testing::Test {
 protected:
  LoopbackServer target;
  testing::Tinyproxy proxy;
  void SetUp() override { ASSERT_EQ(proxy.failure(), ""); }

  bool proxied_with(const std::map<std::string, std::string>& env) {
    const auto response = expect_response(make_client({}, env)->send(get(target.url("/echo"))));
    EXPECT_EQ(response.status, 200);
    return went_through_proxy(response.body);
  }
};

TEST_F(ProxyPeer, ProxySelectionFromTheEnvironment) {
  const std::string p = proxy.address();
  EXPECT_FALSE(proxied_with({}));
  EXPECT_TRUE(proxied_with({{"http_proxy", p}}));
  // libcurl alone would not read the upper-case name.
  EXPECT_TRUE(proxied_with({{"HTTP_PROXY", p}}));
  EXPECT_TRUE(proxied_with({{"ALL_PROXY", p}}));
  EXPECT_FALSE(proxied_with({{"https_proxy", p}}));  // another scheme's proxy
}

TEST_F(ProxyPeer, NoProxyExemptsMatchingHosts) {
  const std::string p = proxy.address();
  EXPECT_FALSE(proxied_with({{"http_proxy", p}, {"NO_PROXY", "127.0.0.1"}}));
  EXPECT_FALSE(proxied_with({{"http_proxy", p}, {"no_proxy", "example.org, 127.0.0.0/8"}}));
  EXPECT_FALSE(proxied_with({{"HTTP_PROXY", p}, {"NO_PROXY", "*"}}));
  EXPECT_TRUE(proxied_with({{"http_proxy", p}, {"NO_PROXY", "example.org"}}));
}

TEST_F(ProxyPeer, CgiEnvironmentIgnoresUpperCaseHttpProxy) {
  const std::string p = proxy.address();
  EXPECT_FALSE(proxied_with({{"HTTP_PROXY", p}, {"REQUEST_METHOD", "GET"}}));
  EXPECT_TRUE(proxied_with({{"http_proxy", p}, {"REQUEST_METHOD", "GET"}}));
}

TEST_F(ProxyPeer, UnusableProxyIsASendingFailureWithoutItsPassword) {
  const std::string port = std::to_string(testing::free_port());
  const std::string at_proxy = "@127.0.0.1:" + port;
  const std::string https_target = "https://127.0.0.1:" + std::to_string(target.port()) + "/echo";
  // A password long enough that libcurl's message stops inside its quote.
  const std::string long_password = "pw-secret" + std::string(300, 'x');
  // The quote of a proxy text that keeps `kept`, hides the rest up to its
  // last "@" and shows the host and port after it.
  const auto quote = [&](const std::string& kept) { return "'" + kept + "***" + at_proxy + "'"; };
  struct Case {
    const char* what;
    const char* variable;
    std::string proxy;
    // What the failure shows of the proxy text, when it shows it.
    std::string quoted;
  };
  const Case cases[] = {
      {"unreachable", "http_proxy", "http://user:pw-secret" + at_proxy, ""},
      // libcurl quotes a proxy of a scheme it does not know, password and all.
      {"unsupported scheme", "HTTPS_PROXY", "foo://u:pw-secret" + at_proxy, quote("foo://")},
      {"one slash, unknown scheme", "http_proxy", "foo:/u:pw-secret" + at_proxy, quote("foo:")},
      {"one slash, misspelt scheme", "ALL_PROXY", "sock5:/u:pw-secret" + at_proxy, quote("sock5:")},
      {"quote cut short", "http_proxy", "foo://u:" + long_password + at_proxy, "'foo://***"},
      // A password that stands in libcurl's own words leaves them as they are.
      {"password in the address", "http_proxy", "http://u:1" + at_proxy,
       "Failed to connect to 127.0.0.1 port " + port + " "},
      {"password a word", "http_proxy", "http://u:connect" + at_proxy,
       "Failed to connect to 127.0.0.1 port " + port + " "},
  };
  for (const auto& c : cases) {
    const bool https = std::string_view(c.variable).starts_with("https") ||
                       std::string_view(c.variable).starts_with("HTTPS");
    const std::string url = https ? https_target : target.url("/echo");
    const auto error = expect_error(make_client({}, {{c.variable, c.proxy}})->send(get(url)));
    const std::string shown = error.display_with_source();
    EXPECT_EQ(error.kind, ErrorKind::Request) << c.what;
    EXPECT_EQ(error.display(), "error sending request for url (" + url + ")") << c.what;
    EXPECT_EQ(shown.find("pw-secret"), std::string::npos) << c.what << ": " << shown;
    EXPECT_NE(shown.find(c.quoted), std::string::npos) << c.what << ": " << shown;
  }
  EXPECT_EQ(target.requests_served(), 0);
}

// A proxy text that libcurl cannot read fails every transfer that would use
// it, and one whose user name or password decodes to a control byte libcurl
// drops, connecting straight to the target and reporting success: either
// fails the request instead, naming its variable as found and showing the
// text with all its possible user info hidden, unless NO_PROXY exempts the
// target. Bytes from 0x20 up, and "%" signs that decode nothing, pass.
TEST_F(ProxyPeer, AProxyLibcurlCannotUseFailsTheRequestNamingItsVariable) {
  const std::string at_proxy = "@" + proxy.address().substr(std::string("http://").size());
  const std::string https_target = "https://127.0.0.1:" + std::to_string(target.port()) + "/echo";
  const std::string goes_around = "whose user name or password decodes to a control character";
  const std::string unreadable = "that cannot be read as a URL";
  struct Case {
    const char* variable;
    std::string proxy;
    std::string shown;  // up to its host
    std::string after;  // after its host
    const std::string& why;
  };
  const Case cases[] = {
      {"http_proxy", "http://a%00b:pw-secret" + at_proxy, "http://***", "", goes_around},
      {"HTTP_PROXY", "http://a%0Ab:pw-secret" + at_proxy, "http://***", "", goes_around},
      {"ALL_PROXY", "http://user:pw-secret%1F" + at_proxy, "http://***", "", goes_around},
      {"all_proxy", "a%1fb:pw-secret" + at_proxy, "***", "", goes_around},
      {"HTTPS_PROXY", "https://a:pw-secret%0d" + at_proxy, "https://***", "", goes_around},
      {"https_proxy", "socks5h://a%01:pw-secret" + at_proxy, "socks5h://***", "", goes_around},
      // Blanks around it, as a careless shell line leaves them (one before
      // the scheme leaves all up to the "@" a possible user info).
      {"HTTP_PROXY", " http://u:pw-secret" + at_proxy, "***", "", unreadable},
      {"http_proxy", "http://u:pw-secret" + at_proxy + " ", "http://***", " ", unreadable},
      {"http_proxy", "\thttp://u:pw-secret" + at_proxy, "***", "", unreadable},
      // A second "@", a control character, a character that ends the user
      // info early.
      {"ALL_PROXY", "http://u:pw-secret@x" + at_proxy, "http://***", "", unreadable},
      {"https_proxy", "http:\t//u:pw-secret" + at_proxy, "http:***", "", unreadable},
      {"all_proxy", "u:pw-secret\r" + at_proxy, "u:***", "", unreadable},
      {"http_proxy", "http:pw-secret:more\t" + at_proxy, "http:***", "", unreadable},
      {"HTTPS_PROXY", "http://u:1\\pw-secret" + at_proxy + "\x01", "http://***", "\x01",
       unreadable},
      {"HTTP_PROXY", "http: //u:pw-secret" + at_proxy, "http:***", "", unreadable},
      {"HTTP_PROXY", "http:\v//u:pw-secret" + at_proxy, "http:***", "", unreadable},
      {"http_proxy", "foo:///u:pw-secret" + at_proxy + "\x01", "foo://***", "\x01", unreadable},
      {"http_proxy", "http://user:Pa#pw-secret" + at_proxy, "http://***", "", unreadable},
      {"http_proxy", "http://user:pw-secret?" + at_proxy, "http://***", "", unreadable},
      {"https_proxy", "http://user:pw/pw-secret" + at_proxy, "http://***", "", unreadable},
      {"http_proxy", "http://u:pw-secret" + std::string(300, 'x') + "#" + at_proxy, "http://***",
       "", unreadable},
  };
  int exempt = 0;
  for (const auto& c : cases) {
    const bool https = std::string_view(c.variable).starts_with("https") ||
                       std::string_view(c.variable).starts_with("HTTPS");
    const std::string url = https ? https_target : target.url("/echo");
    // Read as the environment gives it: any letter case of the name.
    const auto error = expect_error(make_client({}, {{c.variable, c.proxy}})->send(get(url)));
    EXPECT_EQ(error.kind, ErrorKind::Builder) << c.proxy;
    EXPECT_EQ(error.display(), "builder error for url (" + url + "): " + c.variable +
                                   " names a proxy (" + c.shown + at_proxy + c.after + ") " +
                                   c.why +
                                   ": such a proxy cannot be used, and the request is not sent "
                                   "without it")
        << c.proxy;
    EXPECT_EQ(error.display_with_source().find("pw-secret"), std::string::npos) << c.proxy;
    // The target that NO_PROXY exempts is reached straight, as it would be
    // with any proxy.
    if (!https) {
      ++exempt;
      EXPECT_EQ(
          expect_response(
              make_client({}, {{c.variable, c.proxy}, {"NO_PROXY", "127.0.0.1"}})->send(get(url)))
              .status,
          200);
    }
  }
  EXPECT_EQ(target.connections_accepted(), exempt);
  EXPECT_TRUE(proxied_with({{"http_proxy", "http://a%7Fb:pw" + at_proxy}}));
  EXPECT_TRUE(proxied_with({{"http_proxy", "http://a%zz:p%w" + at_proxy}}));
}

TEST(ProxiedTls, HttpsGoesThroughTheProxyTunnel) {
  LoopbackServer upstream;
  testing::NginxTls nginx{upstream.port()};
  testing::Tinyproxy proxy;
  ASSERT_EQ(nginx.failure(), "");
  ASSERT_EQ(proxy.failure(), "");
  const ClientSettings settings{30, true, {}};
  // The tunnel's own "200 Connection established" must not pass for the answer.
  const auto response = expect_response(make_client(settings, {{"HTTPS_PROXY", proxy.address()}})
                                            ->send(get(nginx.url("/status/404"))));
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.header("x-protocol"), "HTTP/2.0");
  // The same request with a proxy that is not there fails: the proxy was used.
  const std::string dead = "http://127.0.0.1:" + std::to_string(testing::free_port());
  EXPECT_EQ(expect_error(
                make_client(settings, {{"https_proxy", dead}})->send(get(nginx.url("/status/404"))))
                .kind,
            ErrorKind::Request);
}

TEST(NestedRequest, RequestStartedOnADrivingThreadRunsOnAWorker) {
  LoopbackServer server;
  const auto client = make_client();
  const auto outer = block_on_shared([&] {
    const auto first = client->send(get(server.url("/echo/outer")));
    // A log handler of this thread starting another request ends up here.
    auto nested = block_on_shared([&] { return client->send(get(server.url("/echo/inner"))); });
    const auto& inner = std::get<0>(nested);
    return first.value().status * 1000 + inner.value().status;
  });
  EXPECT_EQ(std::get<0>(outer), 200200);
}

}  // namespace
}  // namespace orvik::http
