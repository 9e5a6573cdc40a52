// Stored credentials and the server they belong to, when the tool rewrites
// its store while a program runs: engines A and B and an issuer stand in on
// 127.0.0.1, the store is written as the tool writes it (each file replaced
// whole), and each test checks what every server receives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine_stand_in.hpp"
#include "fake_clocks.hpp"
#include "log_capture.hpp"
#include "orvik/api/send_calculation.hpp"
#include "orvik/vedovoda/store.hpp"
#include "test_support.hpp"

namespace orvik::api {
namespace {

using namespace std::chrono_literals;
using testing::EngineStandIn;
using testing::LogCapture;
using testing::ReceivedRequest;
using testing::Reply;

const std::vector<std::pair<std::string, std::string>> kJson = {
    {"Content-Type", "application/json"}};

// The value of a form field of a token request.
std::string form_field(const ReceivedRequest& request, const std::string& name) {
  const std::string key = name + "=";
  std::size_t at = request.body.find(key);
  while (at != std::string::npos && at != 0 && request.body[at - 1] != '&')
    at = request.body.find(key, at + 1);
  if (at == std::string::npos) return "";
  const std::size_t end = request.body.find('&', at);
  return request.body.substr(at + key.size(),
                             end == std::string::npos ? end : end - at - key.size());
}

class StoredCredentialsAndTheirServer : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::instance().clear();
    fresh_store();
  }

  // A store of its own: credentials seen with a server are that server's
  // for the rest of the process.
  void fresh_store() { store_.emplace(); }
  const std::filesystem::path& store() const { return store_->path(); }

  // The issuer's answer to a token request; discovery is answered here.
  std::function<Reply(const ReceivedRequest&)> grant = [](const ReceivedRequest&) {
    return Reply{400, kJson, R"({"error":"invalid_grant"})", {}};
  };

  // The context "dev" names `server`, with the issuer as its OIDC block
  // (and `secret` as its client secret), as the tool writes its file.
  void point(const std::string& server, std::optional<std::string> secret = std::nullopt,
             bool oidc = true) const {
    std::string text = "currentContext: dev\ncontexts:\n  dev:\n    server: '" + server + "'\n";
    if (oidc) {
      text += "    oidc:\n      issuer: '" + issuer.base_url() + "'\n      clientId: app\n";
      if (secret) text += "      clientSecret: " + *secret + "\n";
    }
    ASSERT_TRUE(vedovoda::atomic_write(store() / "config", text));
  }
  // A login: the context's credential file replaced.
  void log_in(const std::string& credentials) const {
    ASSERT_TRUE(vedovoda::ensure_credentials_dir(store()));
    ASSERT_TRUE(vedovoda::atomic_write(store() / "credentials" / "dev", credentials));
  }
  std::string stored() const { return testing::read_file(store() / "credentials" / "dev"); }

  std::shared_ptr<const OrvikApiClient> client_for(const EngineStandIn& engine) const {
    auto environment = testing::with_store(store());
    environment.utc_now = clocks.utc_clock();
    config::OrvikClientConfig config;
    config.url = engine.base_url();
    config.timeout_seconds = 30;
    return testing::make_client(config, environment);
  }
  // One calculation posted by `client`, to `engine` by a per-call URL when
  // it is not the client's own: the Authorization that `engine` received.
  std::optional<std::string> sent(const OrvikApiClient& client, const EngineStandIn& engine) const {
    CalculationRequest request;
    request.graph_nodes = NodesJson{R"([{"name":"t","spec":{"type":"Table"}}])", 1};
    request.target_node_name = "t";
    RequestOverrides overrides;
    if (client.config().url != engine.base_url()) overrides.url = engine.base_url();
    const std::size_t before = engine.requests().size();
    auto answer = send_single_calculation(client, request, overrides);
    EXPECT_TRUE(answer) << answer.error().message;
    const auto received = engine.requests();
    if (received.size() != before + 1) {
      ADD_FAILURE() << "the engine received " << received.size() - before << " requests";
      return "(none received)";
    }
    return received.back().header("authorization");
  }
  // The refresh tokens and grants the issuer received, in order.
  std::vector<std::string> grants() const {
    std::vector<std::string> found;
    for (const auto& request : issuer.requests()) {
      if (request.method != "POST") continue;
      const std::string type = form_field(request, "grant_type");
      found.push_back(type == "refresh_token" ? form_field(request, "refresh_token") : type);
    }
    return found;
  }

  EngineStandIn a{[](const ReceivedRequest&) { return Reply{200, kJson, "1", {}}; }};
  EngineStandIn b{[](const ReceivedRequest&) { return Reply{200, kJson, "1", {}}; }};
  EngineStandIn issuer{[this](const ReceivedRequest& request) {
    if (request.method == "GET") {
      return Reply{200, kJson, R"({"token_endpoint":")" + issuer.base_url() + R"(/token"})", {}};
    }
    return grant(request);
  }};
  std::optional<testing::TempDir> store_;
  testing::FakeClocks clocks;  // 2030-01-01T00:00:00Z
};

Reply token_answer(const std::string& access, const std::optional<std::string>& refresh) {
  std::string body =
      R"({"access_token":")" + access + R"(","token_type":"Bearer","expires_in":600)";
  if (refresh) body += R"(,"refresh_token":")" + *refresh + '"';
  return Reply{200, kJson, body + "}", {}};
}

// The tool re-points the context from A to B and has not logged in there
// yet: the credentials the client saw with A stay A's. B gets none of them,
// nothing is refreshed or granted at the issuer for B, they are never cached
// for B (B gets its own token as soon as the login writes it), and a client
// built after the re-point knows them too. A still gets them, as they are.
TEST_F(StoredCredentialsAndTheirServer, ARePointedContextsOldCredentialsStayWithTheirServer) {
  const struct {
    const char* what;
    std::string credentials;
    std::optional<std::string> secret;
  } cases[] = {
      {"a fresh token", "accessToken: token-a\nexpiresAt: 2030-01-01T01:00:00Z\n", std::nullopt},
      {"an expired token with a refresh token",
       "accessToken: token-a\nrefreshToken: rt-a\nexpiresAt: 2029-01-01T00:00:00Z\n", std::nullopt},
      {"an expired token and a client secret",
       "accessToken: token-a\n"
       "expiresAt: 2029-01-01T00:00:00Z\n",
       "s3cr3t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_store();
    point(a.base_url(), c.secret);
    log_in(c.credentials);
    const auto client = client_for(b);
    EXPECT_EQ(sent(*client, b), std::nullopt);

    point(b.base_url(), c.secret);  // the oidc block unchanged
    LogCapture::instance().clear();
    EXPECT_EQ(sent(*client, b), std::nullopt);
    EXPECT_EQ(
        LogCapture::instance().messages_starting("Not sending"),
        std::vector<std::string>{
            "Not sending the stored credentials of vedovoda context 'dev' to " + b.base_url() +
            ": they were read with its server " + a.base_url() + ", and it was re-pointed to " +
            b.base_url() + " since, without a new login; log in to " + b.base_url() +
            " with vedovoda, or authenticate with auth_token (or ORVIK_API_AUTH_TOKEN)"});
    EXPECT_EQ(sent(*client_for(b), b), std::nullopt);
    EXPECT_EQ(sent(*client, a), "Bearer token-a");
    EXPECT_TRUE(issuer.requests().empty());

    log_in("accessToken: token-b\nexpiresAt: 2030-01-01T01:00:00Z\n");
    EXPECT_EQ(sent(*client, b), "Bearer token-b");
    EXPECT_EQ(sent(*client, a), std::nullopt);
    EXPECT_EQ(stored(), "accessToken: token-b\nexpiresAt: 2030-01-01T01:00:00Z\n");
  }
}

// A call whose origin means the token is withheld is decided before waiting
// for anything: it never waits for a refresh made for another server's call,
// however slow the issuer.
TEST_F(StoredCredentialsAndTheirServer, ACallThatGoesWithoutTheCredentialsNeverWaitsForARefresh) {
  point(a.base_url());
  log_in("accessToken: old\nrefreshToken: rt-0\nexpiresAt: 2029-01-01T00:00:00Z\n");
  std::promise<void> refresh_arrived, b_answered;
  auto arrived = refresh_arrived.get_future();
  auto answered = b_answered.get_future();
  std::atomic<bool> b_done_during_refresh{false};
  grant = [&](const ReceivedRequest&) {
    refresh_arrived.set_value();
    b_done_during_refresh = answered.wait_for(10s) == std::future_status::ready;
    return token_answer("at-1", "rt-1");
  };
  const auto client = client_for(a);
  std::optional<std::string> to_a;
  std::thread refreshing([&] { to_a = sent(*client, a); });
  ASSERT_EQ(arrived.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(sent(*client, b), std::nullopt);
  b_answered.set_value();
  refreshing.join();
  EXPECT_TRUE(b_done_during_refresh);
  EXPECT_EQ(to_a, "Bearer at-1");
}

// A rotated refresh token is spent once. A context whose meaning stays (its
// server respelt) gets the renewed credentials written back; one moved to
// another server does not, and they stay in memory for A in place of the
// record they renew: B never gets them, and once the context names A again
// its next refresh sends the rotated token, never the spent one.
TEST_F(StoredCredentialsAndTheirServer, ARotatedRefreshTokenIsSpentOnce) {
  const struct {
    const char* what;
    std::function<void()> during_refresh;
    bool saved;
  } cases[] = {
      {"the server respelt", [&] { point(a.base_url() + "/"); }, true},
      {"moved to B", [&] { point(b.base_url()); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_store();
    const std::size_t first_grant = grants().size();
    point(a.base_url());
    const std::string old =
        "accessToken: old\nrefreshToken: rt-0\nexpiresAt: 2029-01-01T00:00:00Z\n";
    log_in(old);
    int round = 0;
    grant = [&](const ReceivedRequest&) {
      if (round++ == 0) c.during_refresh();
      return token_answer("at-" + std::to_string(round), "rt-" + std::to_string(round));
    };
    const auto client = client_for(a);
    EXPECT_EQ(sent(*client, a), "Bearer at-1");
    if (c.saved) {
      EXPECT_NE(stored().find("refreshToken: rt-1"), std::string::npos) << stored();
    } else {
      EXPECT_EQ(stored(), old);
      EXPECT_EQ(sent(*client, b), std::nullopt);
      EXPECT_EQ(sent(*client_for(b), b), std::nullopt);
      point(a.base_url());
    }
    clocks.advance(600s);
    EXPECT_EQ(sent(*client, a), "Bearer at-2");
    EXPECT_NE(stored().find("refreshToken: rt-2"), std::string::npos) << stored();
    const auto sent_grants = grants();
    EXPECT_EQ(std::vector<std::string>(sent_grants.begin() + first_grant, sent_grants.end()),
              (std::vector<std::string>{"rt-0", "rt-1"}));
  }
}

// The tool rewrites the store for server B, with B's own token, while a
// token request for A is under way: nothing of A's goes to B's record, and
// A gets no token of B's.
TEST_F(StoredCredentialsAndTheirServer, ATokenRequestForAWhileTheToolRewritesTheStoreForB) {
  const std::string expired = "expiresAt: 2029-01-01T00:00:00Z\n";
  const std::string token_b = "accessToken: token-b\nexpiresAt: 2030-01-01T01:00:00Z\n";
  const struct {
    const char* what;
    std::string credentials;
    std::optional<std::string> secret;
    bool grant_fails;
    std::string a_gets;
  } cases[] = {
      // Renewed for A: saved after a check of the oidc block alone, B
      // would then read A's token.
      {"a refresh", "accessToken: old\nrefreshToken: rt-0\n" + expired, std::nullopt, false,
       "Bearer at-granted"},
      // Refused: the record read again afterwards is B's.
      {"a failed refresh", "accessToken: old\nrefreshToken: rt-0\n" + expired, std::nullopt, true,
       "Bearer old"},
      // Granted for A: saved unchecked, B would read A's token.
      {"a client-credentials grant", "accessToken: old\n" + expired, "s3cr3t", false,
       "Bearer at-granted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_store();
    point(a.base_url(), c.secret);
    log_in(c.credentials);
    grant = [&](const ReceivedRequest&) {
      point(b.base_url(), c.secret);
      log_in(token_b);
      return c.grant_fails ? Reply{400, kJson, R"({"error":"invalid_grant"})", {}}
                           : token_answer("at-granted", std::nullopt);
    };
    const auto client = client_for(a);
    EXPECT_EQ(sent(*client, a), c.a_gets);
    EXPECT_EQ(stored(), token_b);
    EXPECT_EQ(sent(*client, b), "Bearer token-b");
    EXPECT_EQ(sent(*client_for(b), b), "Bearer token-b");
  }
}

}  // namespace
}  // namespace orvik::api
