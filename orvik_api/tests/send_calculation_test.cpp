#include "orvik/api/send_calculation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_stand_in.hpp"
#include "fake_clocks.hpp"
#include "log_capture.hpp"
#include "oauth_test_server.hpp"
#include "test_support.hpp"

namespace orvik::api {
namespace {

using testing::EngineStandIn;
using testing::LogCapture;
using testing::ReceivedRequest;
using testing::Reply;

// One node named t, which is also the target, so the request log line reads "target=t, nodes=1".
CalculationRequest small_request(ResponseFormat format = ResponseFormat::Json) {
  CalculationRequest request;
  request.graph_nodes = NodesJson{R"([{"name":"t","spec":{"type":"Table"}}])", 1};
  request.target_node_name = "t";
  request.format = format;
  return request;
}

config::OrvikClientConfig config_for(const std::string& url) {
  config::OrvikClientConfig config;
  config.url = url;
  config.timeout_seconds = 30;
  return config;
}

Reply json_reply(std::string body) {
  // With no promised length, the body is sent whole and the connection stays open.
  return Reply{200, {{"Content-Type", "application/json"}}, std::move(body), std::nullopt};
}

// The capture is process-wide, so clearing it in `SetUp` keeps one test's log lines out of the
// next.
class SendCalculation : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::instance().clear(); }
};

TEST_F(SendCalculation, PostsTheBodyToTheCalculatePathWithItsHeaders) {
  EngineStandIn engine(
      [](const ReceivedRequest&) { return json_reply(R"({"result":{"b":1,"a":2}})"); });
  auto config = config_for(engine.base_url() + "///");
  config.auth_token = "Bearer configured";
  config.tenant = "acme";
  auto client = testing::make_client(config);
  CalculationRequest request = small_request();
  // Only the parameter names are logged, as `["year"]`, and never their values.
  request.params.emplace("year", json::Value::pos_int(2024));
  request.output = "target";

  auto answer = send_single_calculation(*client, request, {});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(std::get<JsonAnswer>(*answer).body, R"({"result":{"b":1,"a":2}})");

  auto received = engine.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].target, "/api/v1/calculate/single");
  EXPECT_EQ(received[0].body, write_request_body(request));
  EXPECT_EQ(received[0].header("authorization"), "Bearer configured");
  EXPECT_EQ(received[0].header("x-tenant-id"), "acme");
  EXPECT_EQ(received[0].header("accept"), "application/json");
  // The client must send exactly one Accept header.
  EXPECT_EQ(received[0].header_count("accept"), 1u);
  EXPECT_EQ(received[0].header("content-type"), "application/json");

  const std::string url = engine.base_url() + "/api/v1/calculate/single";
  EXPECT_EQ(LogCapture::instance().messages_starting("POST "),
            std::vector<std::string>{"POST " + url + " \u2014 target=t, nodes=1, format=Json"});
  EXPECT_EQ(LogCapture::instance().messages_starting("  params: "),
            std::vector<std::string>{"  params: [\"year\"]"});
  EXPECT_EQ(LogCapture::instance().messages_starting("Response from "),
            std::vector<std::string>{"Response from " + url + " \u2014 status=200 OK"});
  // Neither the configured token nor any part of it may appear in any log line.
  EXPECT_EQ(LogCapture::instance().all_text().find("configured"), std::string::npos);
}

TEST_F(SendCalculation, OverridesReplaceUrlTokenAndTimeLimit) {
  EngineStandIn engine([](const ReceivedRequest&) { return json_reply("[]"); });
  // Port 1 is never contacted, because the per-call URL replaces the configured one entirely,
  // including its "/unused" path.
  auto config = config_for("http://127.0.0.1:1/unused");
  config.auth_token = "configured";
  config.tenant = "";
  auto client = testing::make_client(config);

  RequestOverrides overrides;
  overrides.url = engine.base_url() + "/prefix/";
  // An empty override token is sent as an empty Authorization header, not left out, and the empty
  // tenant likewise yields an empty X-Tenant-Id.
  overrides.api_token = "";
  auto answer = send_single_calculation(*client, small_request(), overrides);
  ASSERT_TRUE(answer) << answer.error().message;
  auto received = engine.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].target, "/prefix/api/v1/calculate/single");
  EXPECT_EQ(received[0].header("authorization"), "");
  EXPECT_EQ(received[0].header("x-tenant-id"), "");
  // A request without parameters writes no params line.
  EXPECT_TRUE(LogCapture::instance().messages_starting("  params: ").empty());

  // A zero time limit fails at once: the override reaches the request.
  overrides.timeout_seconds = 0;
  auto timed_out = send_single_calculation(*client, small_request(), overrides);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message.rfind("Request failed: ", 0), 0u)
      << timed_out.error().message;
}

TEST_F(SendCalculation, NoAuthenticationMeansNoAuthorizationHeader) {
  EngineStandIn engine([](const ReceivedRequest&) { return json_reply("1"); });
  // With neither a token nor OAuth settings, the client reports "none" as its authentication.
  auto client = testing::make_client(config_for(engine.base_url()));
  ASSERT_EQ(client->auth_label(), "none");
  ASSERT_TRUE(send_single_calculation(*client, small_request(), {}));
  // Here both headers are missing altogether, unlike the empty values sent in the override test.
  EXPECT_EQ(engine.requests().at(0).header_count("authorization"), 0u);
  EXPECT_EQ(engine.requests().at(0).header_count("x-tenant-id"), 0u);
}

TEST_F(SendCalculation, EachFormatAsksForItsTypeAndReadsItsAnswer) {
  EngineStandIn engine([](const ReceivedRequest& request) {
    std::string accept = request.header("accept").value_or("");
    // Each branch answers by the Accept value the format sent, which shows the client asks for the
    // matching type.
    if (accept == "text/csv")
      return Reply{200, {{"Content-Type", "text/csv; charset=ISO-8859-1"}}, "caf\xe9\n", {}};
    // Every status from 200 to 299 is a success.
    if (accept == "text/plain") return Reply{299, {}, "| a |\n", {}};
    // The bytes contain a NUL, so the string is built with an explicit length of 6.
    if (accept == "application/parquet") return Reply{200, {}, std::string("PAR1\0\xff", 6), {}};
    return json_reply(R"({"result": [1, 2.5]})");
  });
  auto client = testing::make_client(config_for(engine.base_url()));
  auto json_answer = send_single_calculation(*client, small_request(ResponseFormat::Json), {});
  auto csv = send_single_calculation(*client, small_request(ResponseFormat::Csv), {});
  auto table = send_single_calculation(*client, small_request(ResponseFormat::Table), {});
  auto parquet = send_single_calculation(*client, small_request(ResponseFormat::Parquet), {});
  ASSERT_TRUE(json_answer && csv && table && parquet);
  EXPECT_EQ(*json_answer, ApiResponse(JsonAnswer{R"({"result": [1, 2.5]})"}));
  // The text is read in the charset named in Content-Type, so the single Latin-1 byte comes back
  // as its two-byte UTF-8 form.
  EXPECT_EQ(*csv, ApiResponse(TextAnswer{"caf\xc3\xa9\n"}));
  EXPECT_EQ(*table, ApiResponse(TextAnswer{"| a |\n"}));
  // Binary answers are returned byte for byte, NUL included.
  EXPECT_EQ(*parquet, ApiResponse(BytesAnswer{std::string("PAR1\0\xff", 6)}));
}

TEST_F(SendCalculation, StatusesOutsideTwoHundredsFailWithPhraseAndBody) {
  const struct {
    Reply reply;
    std::string failure;
  } cases[] = {
      {Reply{404, {}, "no such graph", {}},
       "API request failed with status 404 Not Found: no such graph"},
      {Reply{599, {}, "odd", {}}, "API request failed with status 599 <unknown status code>: odd"},
      {Reply{500, {}, "partial", 100},
       "API request failed with status 500 Internal Server Error: Unknown error"},
      {Reply{302, {}, "moved nowhere", {}},
       "API request failed with status 302 Found: moved nowhere"},
  };
  for (const auto& c : cases) {
    LogCapture::instance().clear();
    EngineStandIn engine([&](const ReceivedRequest&) { return c.reply; });
    auto client = testing::make_client(config_for(engine.base_url()));
    auto answer = send_single_calculation(*client, small_request(), {});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, c.failure);
    // "API request failed with status " is 31 characters, so for the 404 case this gives "404 Not
    // Found". The log body is the text after the first ": ", here "no such graph". For the case
    // with a promised length the body cannot be read whole, and "Unknown error" stands in for it.
    const std::string status = c.failure.substr(31, c.failure.find(':') - 31);
    EXPECT_EQ(LogCapture::instance().messages_starting("API request failed"),
              std::vector<std::string>{"API request failed \u2014 url=" + engine.base_url() +
                                       "/api/v1/calculate/single, status=" + status +
                                       ", body=" + c.failure.substr(c.failure.find(": ") + 2)});
  }
}

// Covers an empty 204 body, truncated JSON, and bodies cut short by a promised length that is
// never delivered.
TEST_F(SendCalculation, UnreadableAnswersFailByFormat) {
  const struct {
    Reply reply;
    ResponseFormat format;
    std::string prefix;
  } cases[] = {
      {Reply{204, {}, "", {}}, ResponseFormat::Json,
       "Failed to parse JSON response: EOF while parsing a value"},
      {Reply{200, {}, "{\"result\": 1", {}}, ResponseFormat::Json,
       "Failed to parse JSON response: EOF while parsing an object"},
      {Reply{200, {}, "{\"result\"", 50}, ResponseFormat::Json,
       "Failed to parse JSON response: request or response body error"},
      {Reply{200, {}, "a,b", 50}, ResponseFormat::Csv, "Failed to read response text: "},
      {Reply{200, {}, "PAR", 50}, ResponseFormat::Parquet, "Failed to read response bytes: "},
  };
  for (const auto& c : cases) {
    EngineStandIn engine([&](const ReceivedRequest&) { return c.reply; });
    auto client = testing::make_client(config_for(engine.base_url()));
    auto answer = send_single_calculation(*client, small_request(c.format), {});
    // A JSON body comes as it is, and fails where it is read.
    if (answer && c.format == ResponseFormat::Json) {
      auto value = testing::answer_value(answer);
      ASSERT_FALSE(value);
      EXPECT_EQ(value.error().message.rfind(c.prefix, 0), 0u) << value.error().message;
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message.rfind(c.prefix, 0), 0u) << answer.error().message;
  }
}

TEST_F(SendCalculation, RequestsThatCannotBeSentFailWithTheTransportDescription) {
  // Connections to this port are refused, so the request cannot be sent at all.
  oidc::testing::RefusingPort refusing;
  const std::string refused_base = "http://127.0.0.1:" + std::to_string(refusing.port());
  auto client = testing::make_client(config_for(refused_base));
  auto answer = send_single_calculation(*client, small_request(), {});
  ASSERT_FALSE(answer);
  const std::string url = refused_base + "/api/v1/calculate/single";
  // The error and its log line both quote the full URL that failed.
  EXPECT_EQ(answer.error().message, "Request failed: error sending request for url (" + url + ")");
  EXPECT_EQ(LogCapture::instance().messages_starting("Request to "),
            std::vector<std::string>{"Request to " + url +
                                     " failed: error sending request for url (" + url + ")"});

  // A base of slashes alone leaves the bare path, which is no URL.
  auto slashes = testing::make_client(config_for("///"));
  // With every slash stripped, only "/api/v1/calculate/single" is left, which has no scheme or
  // host, so the request cannot even be built.
  auto bare = send_single_calculation(*slashes, small_request(), {});
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message.rfind("Request failed: builder error", 0), 0u)
      << bare.error().message;
}

TEST_F(SendCalculation, BadTenantAndFailedAuthenticationSendNothing) {
  EngineStandIn engine([](const ReceivedRequest&) { return json_reply("1"); });
  auto config = config_for(engine.base_url());
  config.tenant = "acme\r\nx-injected: 1";
  auto tenant_client = testing::make_client(config);
  auto answer = send_single_calculation(*tenant_client, small_request(), {});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message.rfind("Request failed: builder error", 0), 0u)
      << answer.error().message;

  // The authentication failure wins over the bad tenant, and the POST line
  // has been written already.
  LogCapture::instance().clear();
  RequestOverrides overrides;
  // The override token's newline is rejected with its own message, ahead of the bad tenant. The
  // POST log line is written before either check, so it still appears.
  overrides.api_token = "line\nbreak";
  auto refused = send_single_calculation(*tenant_client, small_request(), overrides);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Invalid auth token override: failed to parse header value");
  EXPECT_EQ(LogCapture::instance().messages_starting("POST ").size(), 1u);
  EXPECT_TRUE(LogCapture::instance().messages_starting("Request to ").empty());
  EXPECT_TRUE(engine.requests().empty());
}

// A 401 from the engine must not drop the cached OAuth token. The second call reuses the token, so
// the token endpoint sees exactly one request and both calls carry the same Authorization header.
TEST_F(SendCalculation, ARejectedRequestLeavesTheCachedTokenInPlace) {
  auto& server = oidc::testing::OAuthTestServer::shared();
  EngineStandIn engine([](const ReceivedRequest&) { return Reply{401, {}, "expired?", {}}; });
  auto config = config_for(engine.base_url());
  config.oauth_client_id = "confidential-app";
  config.oauth_client_secret = testing::kConfidentialSecret;
  config.oauth_token_endpoint = server.base_url() + "/token";
  auto client = testing::make_client(config);
  // The shared OAuth server is used by other tests too, so only the requests made after this count
  // belong to this test.
  const std::size_t before = server.request_count();
  for (int i = 0; i < 2; ++i) {
    auto answer = send_single_calculation(*client, small_request(), {});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "API request failed with status 401 Unauthorized: expired?");
  }
  EXPECT_EQ(server.requests_since(before).size(), 1u);
  auto received = engine.requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].header("authorization"), received[1].header("authorization"));
}

// The tool's credentials belong to the server of its context: they go only
// to that origin (scheme, host as read, port), never to another through the
// configured URL, a per-call URL or a redirect, and for another nothing is
// read or refreshed. A context without a server sends them anywhere.
TEST_F(SendCalculation, StoredCredentialsGoOnlyToTheOriginOfTheContextsServer) {
  // `home` redirects any "/away/" target to `other` with a 307, which lets one case check that
  // credentials do not follow a redirect.
  EngineStandIn other([](const ReceivedRequest&) { return json_reply("1"); });
  EngineStandIn home([&](const ReceivedRequest& request) {
    if (request.target.starts_with("/away/"))
      return Reply{307, {{"Location", other.base_url() + "/api/v1/calculate/single"}}, "", {}};
    return json_reply("1");
  });
  const std::string port = home.base_url().substr(home.base_url().rfind(':') + 1);
  // A store of its own for each case: credentials seen with one server stay
  // its own when the context names another later.
  std::optional<testing::TempDir> store;
  // Each case writes a new store with a stored token for context "dev" and a config whose "dev"
  // context holds the given settings.
  const auto context = [&](const std::string& server) {
    store.emplace();
    testing::write_file(store->path() / "credentials" / "dev", "accessToken: stored-token\n");
    testing::write_file(store->path() / "config",
                        "currentContext: dev\ncontexts:\n  dev: {" + server + "}\n");
  };
  const std::string withheld_from_other =
      "Not sending the stored credentials of vedovoda context 'dev' to " + other.base_url() +
      ": they belong to its server " + home.base_url() +
      "; authenticate with auth_token (or ORVIK_API_AUTH_TOKEN), or point url at " +
      home.base_url();
  const struct {
    const char* what;
    std::string server;  // the context's, as written in the tool's file
    std::string url;
    std::optional<std::string> per_call_url;
    bool home_gets_it;  // else the other stand-in gets the request
    bool token_sent;
    std::string warning;
  } cases[] = {
      {"the server's origin", home.base_url() + "/some/path/", home.base_url(), std::nullopt, true,
       true, ""},
      {"the same origin written otherwise", home.base_url(), "HTTP://0x7f.1:" + port + "/x//",
       std::nullopt, true, true, ""},
      {"another port", home.base_url(), other.base_url(), std::nullopt, false, false,
       withheld_from_other},
      {"another host name for the same address", home.base_url(), "http://localhost:" + port,
       std::nullopt, true, false,
       "Not sending the stored credentials of vedovoda context 'dev' to http://localhost:" + port +
           ": they belong to its server " + home.base_url() +
           "; authenticate with auth_token (or ORVIK_API_AUTH_TOKEN), or point url at " +
           home.base_url()},
      {"another scheme", "https://127.0.0.1:" + port, home.base_url(), std::nullopt, true, false,
       "Not sending the stored credentials of vedovoda context 'dev' to " + home.base_url() +
           ": they belong to its server https://127.0.0.1:" + port +
           "; authenticate with auth_token (or ORVIK_API_AUTH_TOKEN), or point url at "
           "https://127.0.0.1:" +
           port},
      {"a server that is no URL", "u:pw@" + home.base_url().substr(7), home.base_url(),
       std::nullopt, true, false,
       "Not sending the stored credentials of vedovoda context 'dev' to " + home.base_url() +
           ": they belong to its server u:***@127.0.0.1:" + port +
           "; authenticate with auth_token (or ORVIK_API_AUTH_TOKEN), or point url at "
           "u:***@127.0.0.1:" +
           port},
      {"a per-call URL of the server", home.base_url(), other.base_url(), home.base_url(), true,
       true, ""},
      {"a per-call URL elsewhere", home.base_url(), home.base_url(), other.base_url(), false, false,
       withheld_from_other},
      {"redirected elsewhere", home.base_url(), home.base_url() + "/away", std::nullopt, false,
       false, ""},
  };
  for (const auto& c : cases) {
    // The server is single-quoted in YAML, so its text reaches the client exactly as written.
    context("server: '" + c.server + "'");
    LogCapture::instance().clear();
    const std::size_t home_before = home.requests().size();
    const std::size_t other_before = other.requests().size();
    // The client reads its stored credentials from this case's temporary store.
    auto client = testing::make_client(config_for(c.url), testing::with_store(store->path()));
    RequestOverrides overrides;
    overrides.url = c.per_call_url;
    const auto answer = send_single_calculation(*client, small_request(), overrides);
    ASSERT_TRUE(answer) << c.what << ": " << answer.error().message;
    const auto received = (c.home_gets_it ? home : other).requests();
    ASSERT_EQ(received.size(), (c.home_gets_it ? home_before : other_before) + 1) << c.what;
    // When the token is withheld, the Authorization header is absent, not empty.
    EXPECT_EQ(received.back().header("authorization"),
              c.token_sent ? std::optional<std::string>("Bearer stored-token") : std::nullopt)
        << c.what;
    // At most one withholding warning is logged per call, and only in the cases that expect one.
    const auto warnings = LogCapture::instance().messages_starting("Not sending");
    EXPECT_EQ(warnings,
              c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
        << c.what;
    // The store counts as read when this log line appears. That happens whenever the token is
    // sent, and in the redirect case, because the first request goes to the server's own origin
    // before the redirect drops the token.
    const bool read = !LogCapture::instance().messages_starting("Using fresh orvikctl").empty();
    EXPECT_EQ(read, c.token_sent || std::string_view(c.what) == "redirected elsewhere") << c.what;
  }
  // Without a server the context's credentials go wherever the URL points.
  context("defaultTenant: t");
  // This context has a tenant but no server, so nothing ties its credentials to an origin.
  auto anywhere =
      testing::make_client(config_for(other.base_url()), testing::with_store(store->path()));
  ASSERT_TRUE(send_single_calculation(*anywhere, small_request(), {}));
  EXPECT_EQ(other.requests().back().header("authorization"), "Bearer stored-token");
}

// The tool re-points the context from A to B and logs in there between two
// calls of a client built for A: A never gets B's token, neither when A's
// own had expired (no cache) nor when the cached one lapses.
TEST_F(SendCalculation, AContextRePointedToAnotherServerKeepsItsNewTokenFromTheOld) {
  EngineStandIn a([](const ReceivedRequest&) { return json_reply("1"); });
  EngineStandIn b([](const ReceivedRequest&) { return json_reply("1"); });
  // The fake UTC clock starts at 2030-01-01T00:00:00Z. The first expiry has already passed, and
  // the token is sent on the first call but not cached. The second expiry is 600 s after the
  // start, so the cached token lapses after one advance.
  for (const char* a_expires : {"2029-12-31T00:00:00Z", "2030-01-01T00:10:00Z"}) {
    SCOPED_TRACE(a_expires);
    testing::TempDir store;
    const auto point_at = [&](const EngineStandIn& server, const std::string& credentials) {
      testing::write_file(
          store.path() / "config",
          "currentContext: dev\ncontexts:\n  dev: {server: '" + server.base_url() + "'}\n");
      testing::write_file(store.path() / "credentials" / "dev", credentials);
    };
    point_at(a, std::string("accessToken: token-a\nexpiresAt: ") + a_expires + "\n");
    testing::FakeClocks clocks;
    auto environment = testing::with_store(store.path());
    // Token expiry is judged against the fake clock rather than the real one.
    environment.utc_now = clocks.utc_clock();
    auto client = testing::make_client(config_for(a.base_url()), environment);
    ASSERT_TRUE(send_single_calculation(*client, small_request(), {}));
    EXPECT_EQ(a.requests().back().header("authorization"), "Bearer token-a");

    // The context now names server B, and B's token is written into the same store the client
    // reads.
    point_at(b, "accessToken: token-b\nexpiresAt: 2030-01-02T00:00:00Z\n");
    for (int call = 0; call < 2; ++call) {
      LogCapture::instance().clear();
      ASSERT_TRUE(send_single_calculation(*client, small_request(), {}));
      EXPECT_NE(a.requests().back().header("authorization"), "Bearer token-b");
      // After 600 s the cached token-a of the second case has expired, so the next call has to
      // consult the store again.
      clocks.advance(std::chrono::seconds(600));  // the cached token lapses
    }
    // Once the store names B, A's last request carries no Authorization header at all.
    EXPECT_EQ(a.requests().back().header("authorization"), std::nullopt);
    // Only the last call's messages remain after its clear, and that call logged exactly one
    // warning.
    EXPECT_EQ(LogCapture::instance().messages_starting("Not sending"),
              std::vector<std::string>{
                  "Not sending the stored credentials of vedovoda context 'dev' to " +
                  a.base_url() + ": they belong to its server " + b.base_url() +
                  "; authenticate with auth_token (or ORVIK_API_AUTH_TOKEN), or point url at " +
                  b.base_url()});
    // A call to B, with the client made before the change, gets B's token.
    RequestOverrides to_b;
    // With a per-call URL on B's origin, the stored token-b may go there even though this client
    // was made for A.
    to_b.url = b.base_url();
    ASSERT_TRUE(send_single_calculation(*client, small_request(), to_b));
    EXPECT_EQ(b.requests().back().header("authorization"), "Bearer token-b");
  }
}

TEST_F(SendCalculation, ExecuteRunsTheRequestThroughTheWaitingRule) {
  EngineStandIn engine([](const ReceivedRequest&) { return json_reply(R"({"result":"done"})"); });
  auto client = testing::make_client(config_for(engine.base_url()));
  auto outcome = execute(client, small_request(), {});
  // Alternative 0 of the outcome holds the answer; any other alternative would mean the call did
  // not finish with one.
  ASSERT_EQ(outcome.index(), 0u);
  const auto& answer = std::get<0>(outcome);
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::get<JsonAnswer>(answer.value()).body, R"({"result":"done"})");
}

TEST_F(SendCalculation, AStoppedCallSendsNothingAndReportsNoFailure) {
  // Stopped before the calculation, and before the grant of its token.
  auto& server = oidc::testing::OAuthTestServer::shared();
  EngineStandIn engine([](const ReceivedRequest&) { return json_reply("1"); });
  auto configured = config_for(engine.base_url());
  configured.auth_token = "Bearer configured";
  auto oauth = config_for(engine.base_url());
  oauth.oauth_client_id = "confidential-app";
  oauth.oauth_client_secret = testing::kConfidentialSecret;
  oauth.oauth_token_endpoint = server.base_url() + "/token";
  const std::size_t before = server.request_count();
  for (const auto& config : {configured, oauth}) {
    // The check is built with an empty function and stopped before the call, so the call stops
    // before anything is sent.
    const http::StopCheck stopped(std::function<bool()>{});
    stopped.stop();
    auto answer =
        send_single_calculation(*testing::make_client(config), small_request(), {}, stopped);
    ASSERT_FALSE(answer);
    // A stopped call returns `interrupted_error()` and not a transport failure.
    EXPECT_EQ(answer.error(), interrupted_error());
  }
  // For the OAuth config, no token was requested, and the engine received no request in either
  // case.
  EXPECT_TRUE(server.requests_since(before).empty());
  EXPECT_TRUE(engine.requests().empty());
  EXPECT_TRUE(LogCapture::instance().messages_starting("Request to ").empty());
}

}  // namespace
}  // namespace orvik::api
