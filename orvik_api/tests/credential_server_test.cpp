// Stored credentials and the server they belong to, when the tool rewrites
// its store while a program runs: engines A and B and an issuer stand in on
// 127.0.0.1, the store is written as the tool writes it (each file replaced
// whole), and each test checks what every server receives.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "credential_set.hpp"
#include "engine_stand_in.hpp"
#include "fake_clocks.hpp"
#include "log_capture.hpp"
#include "orvik/api/send_calculation.hpp"
#include "orvik/test_support/in_place_writer.hpp"
#include "orvik/vedovoda/credentials_lock.hpp"
#include "orvik/vedovoda/store.hpp"
#include "slow_disk.hpp"
#include "test_support.hpp"

namespace orvik::api {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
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

const std::string kExpired =
    "accessToken: old\nrefreshToken: rt-0\nexpiresAt: 2029-01-01T00:00:00Z\n";

class StoredCredentialsAndTheirServer : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::instance().clear();
    fresh_store();
  }

  // A store of its own: credentials seen with a server are that server's
  // for the rest of the process.
  void fresh_store() { store_.emplace(); }
  // A case of its own: a fresh store pointed at A and logged in there with
  // an expired token, and nothing logged yet.
  void expired_at_a() {
    fresh_store();
    LogCapture::instance().clear();
    point(a.base_url());
    log_in(kExpired);
  }
  const std::filesystem::path& store() const { return store_->path(); }

  // The issuer's answer to a token request; discovery is answered here.
  std::function<Reply(const ReceivedRequest&)> grant = [](const ReceivedRequest&) {
    return Reply{400, kJson, R"({"error":"invalid_grant"})", {}};
  };

  // The context "dev" names `server`, with the issuer as its OIDC block
  // (and `secret` as its client secret), as the tool writes its file.
  void point(const std::string& server, std::optional<std::string> secret = std::nullopt,
             bool oidc = true, const std::string& issuer_path = "") const {
    std::string text = "currentContext: dev\ncontexts:\n  dev:\n    server: '" + server + "'\n";
    if (oidc) {
      text += "    oidc:\n      issuer: '" + issuer.base_url() + issuer_path +
              "'\n      clientId: app\n";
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
  bool logged_in() const { return std::filesystem::exists(store() / "credentials" / "dev"); }

  // `timeout_seconds` also bounds a wait for another process's renewal.
  std::shared_ptr<const OrvikApiClient> client_for(const EngineStandIn& engine,
                                                   std::uint64_t timeout_seconds = 30) const {
    auto environment = testing::with_store(store());
    environment.utc_now = clocks.utc_clock();
    config::OrvikClientConfig config;
    config.url = engine.base_url();
    config.timeout_seconds = timeout_seconds;
    return testing::make_client(config, environment);
  }
  // One calculation posted by `client`.
  static Expected<ApiResponse, Error> calculate(const OrvikApiClient& client,
                                                const RequestOverrides& overrides = {}) {
    CalculationRequest request;
    request.graph_nodes = NodesJson{R"([{"name":"t","spec":{"type":"Table"}}])", 1};
    request.target_node_name = "t";
    return send_single_calculation(client, request, overrides);
  }
  // One calculation posted by `client`, to `engine` by a per-call URL when
  // it is not the client's own: the Authorization that `engine` received.
  std::optional<std::string> sent(const OrvikApiClient& client, const EngineStandIn& engine) const {
    RequestOverrides overrides;
    if (client.config().url != engine.base_url()) overrides.url = engine.base_url();
    const std::size_t before = engine.requests().size();
    auto answer = calculate(client, overrides);
    EXPECT_TRUE(answer) << answer.error().message;
    const auto received = engine.requests();
    if (received.size() != before + 1) {
      ADD_FAILURE() << "the engine received " << received.size() - before << " requests";
      return "(none received)";
    }
    return received.back().header("authorization");
  }
  // What a calculation of `client` to `engine` comes to: the Authorization
  // that `engine` received, "(none)" when there was none, or the failure.
  std::string outcome(const OrvikApiClient& client, const EngineStandIn& engine) const {
    CalculationRequest request;
    request.graph_nodes = NodesJson{R"([{"name":"t","spec":{"type":"Table"}}])", 1};
    request.target_node_name = "t";
    RequestOverrides overrides;
    if (client.config().url != engine.base_url()) overrides.url = engine.base_url();
    auto answer = send_single_calculation(client, request, overrides);
    if (!answer) return answer.error().message;
    return engine.requests().back().header("authorization").value_or("(none)");
  }
  // What `client` has for a call to its own engine: the Authorization
  // value, or the failure's text (nothing is sent).
  std::string token_of(const OrvikApiClient& client) const {
    auto token = client.stored_credentials()->get_token(client.request_origin({}));
    if (!token) return token.error().message;
    if (const auto* header = std::get_if<std::string>(&*token)) return *header;
    return "(withheld)";
  }
  // Waits, at most `limit`, until the issuer has received `count` grants.
  void wait_for_grants(std::size_t count, std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (grants().size() < count && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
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
      // Discovery, also at another issuer's path on the same server: its
      // token endpoint is below that path.
      const std::string path =
          request.target.substr(0, request.target.find("/.well-known/openid-configuration"));
      return Reply{
          200, kJson, R"({"token_endpoint":")" + issuer.base_url() + path + R"(/token"})", {}};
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

namespace orvik::api {
namespace {

// An issuer that rotates refresh tokens, as providers with reuse detection
// do: "rt-N" is taken once, for "at-N+1" and "rt-N+1"; a spent one is
// refused.
class Rotation {
 public:
  Reply operator()(const ReceivedRequest& request) {
    const std::string token = form_field(request, "refresh_token");
    std::lock_guard lock(mutex_);
    if (token.rfind("rt-", 0) != 0 || !spent_.insert(token).second)
      return Reply{400, kJson, R"({"error":"invalid_grant"})", {}};
    const std::string next = std::to_string(std::stoi(token.substr(3)) + 1);
    return token_answer("at-" + next, "rt-" + next);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> spent_;
};

// Two clients of one context (each of its own configuration, as two
// `OrvikConfig()` are) find its token expired together: one refresh, whose
// result the other waits for and uses; neither sends the expired token.
// The issuer holds the first refresh a moment for the other client's, had
// it made one. So also where no lock file can be had (a directory or a FIFO
// at its path): a warning says that renewals go without it, naming the path
// and why, once for the process and store.
TEST_F(StoredCredentialsAndTheirServer, TwoClientsOfOneContextMakeOneRefreshAndBothUseIt) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> plant;
    std::string why;  // empty: the lock is had
  } cases[] = {
      {"the lock file", [](const fs::path&) {}, ""},
      {"a directory", [](const fs::path& path) { fs::create_directory(path); }, "is a directory"},
      {"a FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "is a FIFO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expired_at_a();
    const fs::path lock_file = store() / vedovoda::CredentialsLock::kFileName;
    c.plant(lock_file);
    const std::size_t grants_before = grants().size(), calls_before = a.requests().size();
    Rotation rotation;
    std::promise<void> first_arrived;
    std::atomic<int> refreshes{0};
    grant = [&](const ReceivedRequest& request) {
      if (refreshes++ == 0) {
        first_arrived.set_value();
        wait_for_grants(grants_before + 2, 1s);
      }
      return rotation(request);
    };
    const auto first = client_for(a), second = client_for(a);
    std::thread refreshing([&] { EXPECT_TRUE(calculate(*first)); });
    if (first_arrived.get_future().wait_for(30s) == std::future_status::ready) {
      EXPECT_TRUE(calculate(*second));
    }
    refreshing.join();
    std::vector<std::optional<std::string>> received;
    for (const auto& request : a.requests()) received.push_back(request.header("authorization"));
    EXPECT_EQ(std::vector(received.begin() + calls_before, received.end()),
              (std::vector<std::optional<std::string>>{"Bearer at-1", "Bearer at-1"}));
    EXPECT_NE(stored().find("refreshToken: rt-1"), std::string::npos) << stored();
    clocks.advance(600s);
    EXPECT_EQ(sent(*second, a), "Bearer at-2");
    const auto sent_grants = grants();
    EXPECT_EQ(std::vector<std::string>(sent_grants.begin() + grants_before, sent_grants.end()),
              (std::vector<std::string>{"rt-0", "rt-1"}));
    std::vector<std::string> warned;
    if (!c.why.empty()) {
      warned.push_back(
          "Renewing the stored credentials of vedovoda without the lock against other "
          "processes: " +
          lock_file.string() + " " + c.why +
          "; processes renewing at once may spend one refresh token twice");
    }
    EXPECT_EQ(LogCapture::instance().messages_starting("Renewing the stored credentials"), warned);
  }
}

// The first renewal cannot be written back (the disk fails its sync) while
// a call of another client waits for its turn: the renewed token serves that
// call from the cache, and the next ones, and nothing is renewed again (a
// refresh token would be spent twice). The issuer holds the first grant
// until the waiting call has asked its stop check once, as it does while it
// waits.
TEST_F(StoredCredentialsAndTheirServer, ARenewalNotSavedServesTheCallThatWaitedForIt) {
  const struct {
    const char* what;
    std::optional<std::string> credentials;  // none: no file
    std::optional<std::string> secret;
    std::string renewed;
    std::string grant;
  } cases[] = {
      {"a refresh", kExpired, std::nullopt, "Bearer at-1", "rt-0"},
      {"a client-credentials grant without a credential file", std::nullopt, "s3cr3t",
       "Bearer at-granted", "client_credentials"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_store();
    const std::size_t first_grant = grants().size();
    point(a.base_url(), c.secret);
    if (c.credentials) log_in(*c.credentials);
    LogCapture::instance().clear();
    Rotation rotation;
    std::promise<void> first_arrived, second_waiting;
    auto waiting = second_waiting.get_future();
    std::atomic<bool> asked{false};
    grant = [&](const ReceivedRequest& request) {
      if (grants().size() == first_grant + 1) {
        first_arrived.set_value();
        waiting.wait_for(5s);
      }
      if (form_field(request, "grant_type") == "client_credentials")
        return token_answer("at-granted", std::nullopt);
      return rotation(request);
    };
    testing::fail_next_temp_file_sync();
    const auto first = client_for(a), second = client_for(a);
    std::optional<std::string> first_sent;
    std::thread renewing([&] { first_sent = sent(*first, a); });
    Expected<StoredAuthorization, Error> waited = Unexpected(Error{"not asked"});
    if (first_arrived.get_future().wait_for(30s) == std::future_status::ready) {
      const http::StopCheck waits(std::function<bool()>([&] {
        if (!asked.exchange(true)) second_waiting.set_value();
        return false;
      }));
      waited = second->stored_credentials()->get_token(second->request_origin({}), waits);
    }
    renewing.join();
    EXPECT_EQ(first_sent, c.renewed);
    ASSERT_TRUE(waited) << waited.error().message;
    EXPECT_EQ(std::get<std::string>(*waited), c.renewed);
    EXPECT_TRUE(asked);
    EXPECT_EQ(logged_in() ? std::optional(stored()) : std::nullopt, c.credentials);
    EXPECT_EQ(sent(*client_for(a), a), c.renewed);
    const auto sent_grants = grants();
    EXPECT_EQ(std::vector<std::string>(sent_grants.begin() + first_grant, sent_grants.end()),
              std::vector<std::string>{c.grant});
    // Not taken for credentials on disk: the file holds none, or expired ones.
    EXPECT_EQ(LogCapture::instance().messages_starting("Using cached").size(), 2u);
    EXPECT_TRUE(LogCapture::instance().messages_starting("Using fresh").empty());
  }
}

// A call waiting for another call's refresh stops when its own stop check
// says so (Ctrl-C), or when its own time limit passes, on any thread (no
// stop check asks anything here): it fails while the refresh is still
// under way, having sent nothing.
TEST_F(StoredCredentialsAndTheirServer,
       AWaitForAnotherCallsRefreshEndsWhenTheCallStopsOrAtItsLimit) {
  point(a.base_url());
  log_in(kExpired);
  std::promise<void> arrived, stopped_waiting;
  auto waited = stopped_waiting.get_future();
  std::atomic<int> refreshes{0};
  grant = [&](const ReceivedRequest&) {
    if (refreshes++ == 0) {
      arrived.set_value();
      waited.wait_for(60s);
    }
    return token_answer("at-1", "rt-1");
  };
  const auto client = client_for(a);
  std::thread refreshing([&] { sent(*client, a); });
  if (arrived.get_future().wait_for(30s) == std::future_status::ready) {
    const http::StopCheck stopped(std::function<bool()>{});
    stopped.stop();
    auto interrupted =
        client_for(a)->stored_credentials()->get_token(client->request_origin({}), stopped);
    EXPECT_FALSE(interrupted);
    if (!interrupted) {
      EXPECT_EQ(interrupted.error(), interrupted_error());
    }
    for (std::uint64_t limit : {0, 1}) {
      SCOPED_TRACE(limit);
      RequestOverrides overrides;
      overrides.timeout_seconds = limit;
      auto answer = calculate(*client_for(a), overrides);
      EXPECT_FALSE(answer);
      if (!answer) {
        EXPECT_EQ(answer.error().message,
                  "vedovoda token acquisition failed: another call of this process was renewing "
                  "the credentials of context 'dev' when this call's time limit of " +
                      std::to_string(limit) + " s passed");
      }
    }
  } else {
    ADD_FAILURE() << "the refresh never arrived";
  }
  stopped_waiting.set_value();
  refreshing.join();
  EXPECT_EQ(grants(), std::vector<std::string>{"rt-0"});
  EXPECT_EQ(a.requests().size(), 1u);
}

// Another process of the module holds the store's lock for its renewal: a
// fresh token never waits for it, and a grant waits as long as a renewal
// may take (five times the client's time limit: none for a limit of 0), or
// until its call's own limit, then fails naming the lock file, having sent
// nothing.
TEST_F(StoredCredentialsAndTheirServer, TheStoresLockIsTakenForAGrantOnly) {
  point(a.base_url());
  log_in("accessToken: fresh\nrefreshToken: rt-0\nexpiresAt: 2030-01-01T00:10:00Z\n");
  grant = [](const ReceivedRequest&) { return token_answer("at-1", "rt-1"); };
  const auto token = [&](std::uint64_t timeout_seconds,
                         std::optional<std::uint64_t> call_limit = std::nullopt) {
    const auto client = client_for(a, timeout_seconds);
    return client->stored_credentials()->get_token(client->request_origin({}), {}, call_limit);
  };
  auto other_process = vedovoda::CredentialsLock::take(store(), 0ms, {});
  ASSERT_TRUE(other_process && other_process->held());
  EXPECT_EQ(std::get<std::string>(token(0).value()), "Bearer fresh");

  clocks.advance(600s);  // expired: a refresh needs the lock
  const std::string held =
      "vedovoda token acquisition failed: another process kept renewing the credentials of "
      "context 'dev': it held " +
      (store() / vedovoda::CredentialsLock::kFileName).string();
  auto refused = token(0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, held + " for the whole 0 s this request may wait");
  // A client of 30 s would wait 150 s.
  for (std::uint64_t limit : {0, 1}) {
    const auto started = std::chrono::steady_clock::now();
    auto ended = token(30, limit);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message,
              held + " when this call's time limit of " + std::to_string(limit) + " s passed");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  }
  EXPECT_TRUE(grants().empty());
}

// Another process holds the store's lock and does not let go. Calls of
// four threads wait for it, the first with a call limit shorter than the
// bound (five times the client's time limit, here 2 s): each gives up
// within its own bound, counted from its own start, whether it waited for
// the lock, for the process's turn, or for the turn and then for the lock
// (the one that takes the turn when the first gives up). None waits for a
// bound anew when its turn comes.
TEST_F(StoredCredentialsAndTheirServer, ThreadsQueuedBehindAHeldLockEachGiveUpWithinTheirBound) {
  point(a.base_url());
  log_in(kExpired);
  auto other_process = vedovoda::CredentialsLock::take(store(), 0ms, {});
  ASSERT_TRUE(other_process && other_process->held());
  constexpr auto kBound = 2s;
  const VedovodaCredentialProvider provider("dev", store(), testing::transport(),
                                            clocks.utc_clock(), kBound);
  struct Waiter {
    std::optional<std::uint64_t> call_limit;
    std::string failure;
    std::chrono::steady_clock::duration waited{};
  };
  std::vector<Waiter> waiters(4);
  waiters[0].call_limit = 1;
  const auto wait = [&](Waiter& waiter, const http::StopCheck& should_stop) {
    const auto started = std::chrono::steady_clock::now();
    auto token =
        provider.get_token(url::parse(a.base_url())->origin(), should_stop, waiter.call_limit);
    waiter.waited = std::chrono::steady_clock::now() - started;
    waiter.failure = token ? "(a token)" : token.error().message;
  };
  // The first asks its stop check once it waits for the lock (the question
  // is first due a moment after its call starts); the others start then.
  std::promise<void> first_waits;
  std::atomic<bool> asked{false};
  std::vector<std::thread> threads;
  threads.emplace_back(wait, std::ref(waiters[0]), http::StopCheck(std::function<bool()>([&] {
                         if (!asked.exchange(true)) first_waits.set_value();
                         return false;
                       })));
  EXPECT_EQ(first_waits.get_future().wait_for(30s), std::future_status::ready);
  for (std::size_t i = 1; i < waiters.size(); ++i)
    threads.emplace_back(wait, std::ref(waiters[i]), http::StopCheck{});
  for (auto& thread : threads) thread.join();

  const std::string lock_held =
      "vedovoda token acquisition failed: another process kept renewing the credentials of "
      "context 'dev': it held " +
      (store() / vedovoda::CredentialsLock::kFileName).string();
  const std::string turn_held =
      "vedovoda token acquisition failed: another call of this process was renewing the "
      "credentials of context 'dev' for the whole 2 s this request may wait";
  EXPECT_EQ(waiters[0].failure, lock_held + " when this call's time limit of 1 s passed");
  // One takes the turn when the first gives up, and waits for the lock with
  // what is left; another may take it as that one gives up, just at its
  // own bound.
  std::size_t for_the_lock = 0;
  for (std::size_t i = 1; i < waiters.size(); ++i) {
    if (waiters[i].failure == lock_held + " for the whole 2 s this request may wait")
      ++for_the_lock;
    else
      EXPECT_EQ(waiters[i].failure, turn_held);
  }
  EXPECT_GE(for_the_lock, 1u);
  // Margins for a loaded machine: a bound waited anew would take 2 s more.
  for (const auto& waiter : waiters) {
    const auto bound = waiter.call_limit ? std::chrono::seconds(*waiter.call_limit) : kBound;
    EXPECT_GE(waiter.waited, bound) << waiter.failure;
    EXPECT_LT(waiter.waited, bound + 1500ms) << waiter.failure;
  }
  EXPECT_TRUE(grants().empty());
}

// The context named the wrong issuer, which refused the refresh token; the
// user corrects it. The token is tried at the right issuer, by the process
// that saw the refusal and by one that knows it only from the lock file's
// note (a store of its own with that note), while neither sends it to the
// wrong issuer again.
TEST_F(StoredCredentialsAndTheirServer, ARefreshTokenRefusedByOneIssuerIsTriedAtAnother) {
  grant = [](const ReceivedRequest& request) {
    if (request.target.starts_with("/wrong/"))
      return Reply{400, kJson, R"({"error":"invalid_grant"})", {}};
    return token_answer("at-1", "rt-1");
  };
  // Each refresh as the issuer's token path and the refresh token sent.
  const auto refreshes = [&] {
    std::vector<std::string> found;
    for (const auto& request : issuer.requests())
      if (request.method == "POST")
        found.push_back(request.target + " " + form_field(request, "refresh_token"));
    return found;
  };
  fresh_store();
  point(a.base_url(), std::nullopt, true, "/wrong");
  log_in(kExpired);
  EXPECT_EQ(sent(*client_for(a), a), "Bearer old");
  const std::string note = testing::read_file(store() / vedovoda::CredentialsLock::kFileName);
  EXPECT_TRUE(note.starts_with("refused ")) << note;
  for (const bool learnt_here : {true, false}) {
    SCOPED_TRACE(learnt_here ? "this process" : "the lock file's note");
    if (!learnt_here) {
      fresh_store();
      point(a.base_url(), std::nullopt, true, "/wrong");
      log_in(kExpired);
      testing::write_file(store() / vedovoda::CredentialsLock::kFileName, note);
    }
    EXPECT_EQ(sent(*client_for(a), a), "Bearer old");
    point(a.base_url(), std::nullopt, true, "/right");
    EXPECT_EQ(sent(*client_for(a), a), "Bearer at-1");
  }
  EXPECT_EQ(refreshes(), (std::vector<std::string>{"/wrong/token rt-0", "/right/token rt-0",
                                                   "/right/token rt-0"}));
  EXPECT_EQ(LogCapture::instance().messages_starting("Token refresh skipped").size(), 2u);
}

// With a client secret, each client-credentials grant rewrites the record
// (another access token, the refused refresh token kept): the refresh token
// is still known refused, and is not sent again before each grant, which a
// warning says each time.
TEST_F(StoredCredentialsAndTheirServer, ARefusedRefreshTokenStaysRefusedAcrossGrantsThatRewriteIt) {
  point(a.base_url(), "s3cr3t");
  log_in(kExpired);
  int granted = 0;
  grant = [&](const ReceivedRequest& request) {
    if (form_field(request, "grant_type") == "refresh_token")
      return Reply{400, kJson, R"({"error":"invalid_grant"})", {}};
    return token_answer("at-granted-" + std::to_string(++granted), std::nullopt);
  };
  const auto client = client_for(a);
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(sent(*client, a), "Bearer at-granted-" + std::to_string(round));
    EXPECT_NE(stored().find("accessToken: at-granted-" + std::to_string(round)), std::string::npos);
    EXPECT_NE(stored().find("refreshToken: rt-0"), std::string::npos) << stored();
    clocks.advance(600s);  // expired
  }
  EXPECT_EQ(grants(), (std::vector<std::string>{"rt-0", "client_credentials", "client_credentials",
                                                "client_credentials"}));
  EXPECT_EQ(LogCapture::instance().messages_starting("Token refresh skipped").size(), 2u);
}

// The tool writes the store while a refresh for A is under way, or while
// its write-back waits on a slow disk: whatever the tool wrote stays (a
// logout stays a logout, a new login stays, a context re-pointed to B keeps
// B's login), the renewed token serves A from memory, and B never gets it.
TEST_F(StoredCredentialsAndTheirServer, TheWriteBackNeverUndoesWhatTheToolWrote) {
  const std::string new_login = "accessToken: new-login\nexpiresAt: 2030-01-01T01:00:00Z\n";
  const std::string token_b = "accessToken: token-b\nexpiresAt: 2030-01-01T01:00:00Z\n";
  const struct {
    const char* what;
    bool while_saving;  // else while the grant is under way
    std::function<void()> tool;
    std::function<void()> check;
  } cases[] = {
      {"a logout", false, [&] { fs::remove(store() / "credentials" / "dev"); },
       [&] { EXPECT_FALSE(logged_in()); }},
      {"a new login", false, [&] { log_in(new_login); },
       [&] {
         EXPECT_EQ(stored(), new_login);
         clocks.advance(600s);  // the renewed token's cache has expired
         EXPECT_EQ(sent(*client_for(a), a), "Bearer new-login");
       }},
      {"the OIDC block pointed at another issuer", false,
       [&] { point(a.base_url(), std::nullopt, true, "/other-issuer"); },
       [&] { EXPECT_EQ(stored(), kExpired); }},
      {"a re-point to B and a login there", true,
       [&] {
         point(b.base_url());
         log_in(token_b);
       },
       [&] {
         EXPECT_EQ(stored(), token_b);
         EXPECT_EQ(sent(*client_for(b), b), "Bearer token-b");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expired_at_a();
    grant = [&](const ReceivedRequest&) {
      if (!c.while_saving) c.tool();
      return token_answer("at-1", "rt-1");
    };
    if (c.while_saving) testing::during_next_temp_file_sync(c.tool);
    EXPECT_EQ(sent(*client_for(a), a), "Bearer at-1");
    EXPECT_EQ(LogCapture::instance()
                  .messages_starting("Failed to save refreshed credentials to disk: ")
                  .size(),
              1u);
    c.check();
    for (const auto& request : b.requests())
      EXPECT_NE(request.header("authorization"), "Bearer at-1");
  }
}

// The tool logs in again, or out, while a value is cached for the process:
// however that value came (read, renewed and written back, renewed with its
// write-back failed), the client that cached it and a client built
// afterwards send the new login at once, and after a logout none (this
// context has no way to a token of its own). Until then a new client uses
// the cached value too, and a renewal never written back is used again
// without its refresh token being sent again.
TEST_F(StoredCredentialsAndTheirServer, TheStoreDecidesWhichLoginIsSent) {
  const std::string fresh = "expiresAt: 2030-01-01T01:00:00Z\n";
  const std::string renewed =
      "accessToken: at-1\nrefreshToken: rt-1\nexpiresAt: 2030-01-01T00:10:00+00:00\n";
  const struct {
    const char* what;
    std::string credentials;
    bool write_back_fails;
    std::string cached;
    std::string on_disk;  // once cached
    std::vector<std::string> grants;
  } cases[] = {
      {"read",
       "accessToken: token-1\n" + fresh,
       false,
       "Bearer token-1",
       "accessToken: token-1\n" + fresh,
       {}},
      {"read, without an expiry",
       "accessToken: token-1\n",
       false,
       "Bearer token-1",
       "accessToken: token-1\n",
       {}},
      {"renewed", kExpired, false, "Bearer at-1", renewed, {"rt-0"}},
      {"renewed, not written back", kExpired, true, "Bearer at-1", kExpired, {"rt-0"}},
  };
  const struct {
    const char* what;
    std::optional<std::string> credentials;  // none: a logout
    std::string sent;
  } changes[] = {
      {"a new login", "accessToken: login-2\n" + fresh, "Bearer login-2"},
      {"a logout", std::nullopt,
       "vedovoda token acquisition failed: No orvikctl credentials available for context 'dev' "
       "and no way to acquire them"},
  };
  for (const auto& c : cases) {
    for (const auto& change : changes) {
      SCOPED_TRACE(std::string(c.what) + ", then " + change.what);
      fresh_store();
      const std::size_t first_grant = grants().size();
      point(a.base_url());
      log_in(c.credentials);
      Rotation rotation;
      grant = [&](const ReceivedRequest& request) { return rotation(request); };
      if (c.write_back_fails) testing::fail_next_temp_file_sync();
      const auto old_client = client_for(a);
      EXPECT_EQ(sent(*old_client, a), c.cached);
      EXPECT_EQ(stored(), c.on_disk);
      EXPECT_EQ(token_of(*old_client), c.cached);
      EXPECT_EQ(token_of(*client_for(a)), c.cached);

      if (change.credentials) {
        log_in(*change.credentials);
      } else {
        fs::remove(store() / "credentials" / "dev");
      }
      EXPECT_EQ(token_of(*old_client), change.sent);
      EXPECT_EQ(token_of(*client_for(a)), change.sent);
      const auto sent_grants = grants();
      EXPECT_EQ(std::vector<std::string>(sent_grants.begin() + first_grant, sent_grants.end()),
                c.grants);
    }
  }
}

// The tool writes the credential file in place (truncated, then written): a
// value read while it was cut short serves only until the file is whole, for
// the client that read it and any other. On a file system with coarse
// timestamps a write within one tick of the version before keeps its stamp
// (the seam gives every version the same times): a login of the same size
// then shows the stamp of the value's record, which is never trusted alone
// when that recent.
TEST_F(StoredCredentialsAndTheirServer, AValueReadWhileTheToolWroteTheFileServesUntilItChanges) {
  const struct {
    const char* what;
    std::string first, then;
    bool coarse;
  } cases[] = {
      {"cut short, then whole", "accessToken: A-a", "accessToken: A-abc\n", false},
      {"a login of the same size, coarse timestamps", "accessToken: A-a\n", "accessToken: B-b\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_store();
    if (c.coarse) {
      const std::int64_t tick = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
      CredentialSet::of(store(), "dev")->files.seen_as = [tick](vedovoda::FileStamp stamp) {
        stamp.modified_ns = stamp.changed_ns = tick;
        return stamp;
      };
    }
    point(a.base_url());
    const fs::path file = store() / "credentials" / "dev";
    testing::write_file(file, c.first);
    const auto old_client = client_for(a);
    const std::string first = "Bearer " + c.first.substr(13, 3);
    EXPECT_EQ(sent(*old_client, a), first);
    EXPECT_EQ(sent(*old_client, a), first);
    testing::write_file(file, c.then);
    const std::string then = "Bearer " + c.then.substr(13, c.then.size() - 14);
    EXPECT_EQ(sent(*old_client, a), then);
    EXPECT_EQ(sent(*client_for(a), a), then);
  }
}

// A client built while the tool's file is missing, empty, half written or
// without a current context gets the stored credentials once the file
// names one; a call goes without them meanwhile, with a warning only when
// the file could not be read or is empty (no tool leaves it so: it was cut
// short).
TEST_F(StoredCredentialsAndTheirServer, AClientBuiltBeforeTheStoreHeldAContextGetsItsCredentials) {
  const struct {
    const char* what;
    std::optional<std::string> config;
    // The warning's reason, up to its first ": ", before and after the path.
    std::optional<std::pair<std::string, std::string>> why;
  } cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"an empty file", "", std::pair{"", " is empty"}},
      {"a half-written file", "currentContext: dev\ncontexts:\n  dev:\n    server: 'http://12",
       std::pair{"failed to parse ", ""}},
      {"no current context", "contexts:\n  dev: {}\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_store();
    if (c.config) testing::write_file(store() / "config", *c.config);
    const auto client = client_for(a);
    EXPECT_EQ(client->auth_label(), "none");
    LogCapture::instance().clear();
    EXPECT_EQ(sent(*client, a), std::nullopt);
    const auto warnings = LogCapture::instance().messages_starting("Sending no stored");
    if (c.why) {
      ASSERT_EQ(warnings.size(), 1u);
      const std::string start =
          "Sending no stored credentials of vedovoda: its store could not "
          "be read (" +
          c.why->first + (store() / "config").string() + c.why->second;
      EXPECT_EQ(warnings[0].substr(0, start.size()), start) << warnings[0];
    } else {
      EXPECT_TRUE(warnings.empty());
    }
    point(a.base_url());
    log_in("accessToken: token-a\n");
    EXPECT_EQ(sent(*client, a), "Bearer token-a");
  }
}

// The tool re-points the context to B and logs in there, then writes
// "config" in place in two steps: the OIDC block first, the server's line
// still blank, then that line. A call between the two finds a context that
// names no server, whose credentials go to any request, A's too; once the
// file is whole, B's login goes to B alone, from the client that called in
// between and from a new one. The credential file's stamp is from long ago
// here (the seam), so that it tells alone: what "config" means is looked at
// even so. With coarse timestamps every version of "config" shows one
// stamp (the blank line keeps its size), which is never trusted alone when
// that recent.
TEST_F(StoredCredentialsAndTheirServer, ALoginReadWhileTheContextNamedNoServerEndsWhenItNamesOne) {
  const std::string fresh = "expiresAt: 2030-01-01T01:00:00Z\n";
  for (const bool coarse : {false, true}) {
    SCOPED_TRACE(coarse ? "coarse timestamps" : "fine timestamps");
    fresh_store();
    point(a.base_url());
    const fs::path config = store() / "config";
    const std::uint64_t config_inode = vedovoda::stamp_of(config).inode;
    const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    CredentialSet::of(store(), "dev")->files.seen_as = [=](vedovoda::FileStamp stamp) {
      if (stamp.inode != config_inode) {
        stamp.modified_ns = stamp.changed_ns = now_ns - std::int64_t{3600} * 1'000'000'000;
      } else if (coarse) {
        stamp.modified_ns = stamp.changed_ns = now_ns;
      }
      return stamp;
    };
    log_in("accessToken: token-a\n" + fresh);
    const auto old_client = client_for(a);
    EXPECT_EQ(sent(*old_client, a), "Bearer token-a");

    log_in("accessToken: token-b\n" + fresh);
    const std::string head = "currentContext: dev\ncontexts:\n  dev:\n";
    const std::string server_line = "    server: '" + b.base_url() + "'\n";
    const std::string oidc =
        "    oidc:\n      issuer: '" + issuer.base_url() + "'\n      clientId: app\n";
    testing::write_file(config, head + std::string(server_line.size() - 1, ' ') + "\n" + oidc);
    EXPECT_EQ(sent(*old_client, a), "Bearer token-b");
    EXPECT_EQ(sent(*old_client, a), "Bearer token-b");
    testing::write_file(config, head + server_line + oidc);
    EXPECT_EQ(sent(*old_client, a), std::nullopt);
    EXPECT_EQ(sent(*client_for(a), a), std::nullopt);
    EXPECT_EQ(sent(*old_client, b), "Bearer token-b");
    EXPECT_EQ(sent(*client_for(b), b), "Bearer token-b");
    EXPECT_EQ(vedovoda::stamp_of(config).inode, config_inode);
    EXPECT_TRUE(issuer.requests().empty());
  }
}

// Two contexts on one server, two accounts: the tool makes bob's current.
// The client that has alice's token cached sends bob's from its next call,
// as a new client does.
TEST_F(StoredCredentialsAndTheirServer, ASwitchOfTheCurrentContextReachesEveryClient) {
  const auto config = [&](const std::string& current) {
    ASSERT_TRUE(vedovoda::atomic_write(
        store() / "config", "currentContext: " + current + "\ncontexts:\n  alice: {server: '" +
                                a.base_url() + "'}\n  bob: {server: '" + a.base_url() + "'}\n"));
  };
  config("alice");
  ASSERT_TRUE(vedovoda::ensure_credentials_dir(store()));
  for (const std::string user : {"alice", "bob"}) {
    ASSERT_TRUE(
        vedovoda::atomic_write(store() / "credentials" / user,
                               "accessToken: " + user + "\nexpiresAt: 2030-01-01T01:00:00Z\n"));
  }
  const auto old_client = client_for(a);
  EXPECT_EQ(sent(*old_client, a), "Bearer alice");
  EXPECT_EQ(sent(*old_client, a), "Bearer alice");
  config("bob");
  EXPECT_EQ(sent(*old_client, a), "Bearer bob");
  EXPECT_EQ(sent(*client_for(a), a), "Bearer bob");
  config("alice");
  EXPECT_EQ(sent(*old_client, a), "Bearer alice");
}

// A renewal that could not be written back stands in for the record it
// renews. The tool then writes a record that differs from that one in its
// refresh token alone (a login that kept the access token): another login.
// The next call renews with the new refresh token, from the client that
// renewed and from a new one, and never sends the old renewal again.
TEST_F(StoredCredentialsAndTheirServer, ARecordDifferingInItsRefreshTokenAloneIsAnotherLogin) {
  expired_at_a();
  Rotation rotation;
  grant = [&](const ReceivedRequest& request) { return rotation(request); };
  testing::fail_next_temp_file_sync();
  const auto old_client = client_for(a);
  EXPECT_EQ(sent(*old_client, a), "Bearer at-1");
  EXPECT_EQ(stored(), kExpired);
  log_in("accessToken: old\nrefreshToken: rt-5\nexpiresAt: 2029-01-01T00:00:00Z\n");
  EXPECT_EQ(sent(*old_client, a), "Bearer at-6");
  EXPECT_EQ(sent(*client_for(a), a), "Bearer at-6");
  EXPECT_EQ(grants(), (std::vector<std::string>{"rt-0", "rt-5"}));
}

// Credentials seen with A stay A's however many logins the process sees
// afterwards: written back under a context pointed at B, B gets none.
TEST_F(StoredCredentialsAndTheirServer, ABindingOutlivesManyLogins) {
  const std::string first = "accessToken: first\nexpiresAt: 2030-01-01T01:00:00Z\n";
  point(a.base_url());
  log_in(first);
  const auto client = client_for(a);
  EXPECT_EQ(sent(*client, a), "Bearer first");
  for (int i = 0; i < 20; ++i) {
    log_in("accessToken: login-" + std::to_string(i) + "\n");
    EXPECT_EQ(sent(*client, b), std::nullopt);  // read, and bound to A
  }
  point(b.base_url());
  log_in(first);
  EXPECT_EQ(sent(*client, b), std::nullopt);
  EXPECT_EQ(sent(*client_for(b), b), std::nullopt);
}

// Credentials are known again by both their tokens: a login to B that
// leaves the access token seen with A, with another refresh token, is B's.
TEST_F(StoredCredentialsAndTheirServer, ALoginIsKnownByBothItsTokens) {
  point(a.base_url());
  log_in("accessToken: at-x\nrefreshToken: rt-1\nexpiresAt: 2030-01-01T01:00:00Z\n");
  EXPECT_EQ(sent(*client_for(a), a), "Bearer at-x");
  point(b.base_url());
  log_in("accessToken: at-x\nrefreshToken: rt-2\nexpiresAt: 2030-01-01T01:00:00Z\n");
  EXPECT_EQ(sent(*client_for(b), b), "Bearer at-x");
}

}  // namespace
}  // namespace orvik::api

namespace orvik::api {
namespace {

// A token that has expired, with nothing to renew it: every call reads the
// store, and sends it as it is.
const std::string kStored = "accessToken: stored\nexpiresAt: 2029-01-01T00:00:00Z\n";

// The tool writes a file of the store in place (truncating it, then
// writing) while a call reads it, and has finished by the next look: the
// call gets the stored token, never a part of it, never none.
TEST_F(StoredCredentialsAndTheirServer, TheToolWritingAFileInPlaceFailsNoCall) {
  const std::string config =
      "currentContext: dev\ncontexts:\n  dev:\n    server: '" + a.base_url() + "'\n";
  const struct {
    const char* what;
    bool config;  // else the credential file
    std::string found;
  } cases[] = {
      // Without its server: no context to read credentials for.
      {"config cut short", true, "currentContext: dev\ncontexts:\n"},
      {"config emptied", true, ""},
      // "Bearer sto" otherwise.
      {"credentials cut short", false, "accessToken: sto"},
      {"credentials emptied", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_store();
    testing::write_file(store() / "config", config);
    log_in(kStored);
    const auto client = client_for(a);
    const fs::path path = c.config ? store() / "config" : store() / "credentials" / "dev";
    const std::string whole = c.config ? config : kStored;
    for (int call = 0; call < 2; ++call) {
      // The first reading finds the file as the tool left it so far; the
      // tool finishes during the next.
      test_support::InPlaceWriter tool(path, [&](int reading) {
        if (reading <= 2) testing::write_file(path, reading == 1 ? c.found : whole);
      });
      EXPECT_EQ(outcome(*client, a), "Bearer stored");
      EXPECT_GE(tool.readings(), 2);
    }
  }
}

// A file that stays empty or broken is taken as it is once the tool has had
// time to finish: a call fails with a message that names it, or, when the
// client never found a context, goes without the credentials and says why.
TEST_F(StoredCredentialsAndTheirServer, AFileThatStaysEmptyOrBrokenIsNamed) {
  const fs::path config = store() / "config";
  const fs::path credentials = store() / "credentials" / "dev";
  const std::string failed =
      "vedovoda token acquisition failed: Failed to load orvikctl credentials: ";
  const struct {
    const char* what;
    fs::path path;
    std::string text;
    std::string failure;  // up to its first ": " after the path
    std::string warning;  // the same, of a client built afterwards
  } cases[] = {
      {"config empty", config, "", failed + "the context 'dev' is no longer in " + config.string(),
       config.string() + " is empty"},
      {"config broken", config, "currentContext: dev\ncontexts: {dev",
       failed + "failed to parse " + config.string(), "failed to parse " + config.string()},
      {"credentials empty", credentials, "",
       failed + "failed to parse " + credentials.string() + ": missing field `accessToken`", ""},
      {"credentials broken", credentials, "accessToken: [sto",
       failed + "failed to parse " + credentials.string(), ""},
  };
  // One store: each case mends its files first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    point(a.base_url(), std::nullopt, false);
    log_in(kStored);
    const auto client = client_for(a);
    EXPECT_EQ(outcome(*client, a), "Bearer stored");
    testing::write_file(c.path, c.text);
    const std::string found = outcome(*client, a);
    EXPECT_EQ(found.substr(0, c.failure.size()), c.failure) << found;
    LogCapture::instance().clear();
    const auto later = client_for(a);
    const std::string sent_later = outcome(*later, a);
    const auto warnings = LogCapture::instance().messages_starting("Sending no stored");
    if (c.warning.empty()) {
      EXPECT_EQ(sent_later.substr(0, c.failure.size()), c.failure) << sent_later;
      EXPECT_TRUE(warnings.empty());
    } else {
      EXPECT_EQ(sent_later, "(none)");
      const std::string start =
          "Sending no stored credentials of vedovoda: its store could not be read (" + c.warning;
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].substr(0, start.size()), start) << warnings[0];
    }
  }
}

// An editor saves the tool's file by renaming it aside, then writing the
// new one; here the new one never comes. Once it has stayed missing through
// the waits there is no store: the client that found the file sends no
// stored credentials, saying why once, and a client built afterwards, which
// never found it, says nothing. The file back, the token is sent again.
TEST_F(StoredCredentialsAndTheirServer, AToolsFileThatStaysMissingIsNoStore) {
  const fs::path config = store() / "config";
  point(a.base_url(), std::nullopt, false);
  log_in(kStored);
  const auto client = client_for(a);
  EXPECT_EQ(outcome(*client, a), "Bearer stored");
  fs::rename(config, config.string() + "~");
  LogCapture::instance().clear();
  EXPECT_EQ(outcome(*client, a), "(none)");
  EXPECT_EQ(outcome(*client, a), "(none)");
  EXPECT_EQ(outcome(*client_for(a), a), "(none)");
  EXPECT_EQ(LogCapture::instance().messages_starting("Sending no stored"),
            std::vector<std::string>{
                "Sending no stored credentials of vedovoda: its store could not be read (" +
                config.string() + " no longer exists)"});
  fs::rename(config.string() + "~", config);
  EXPECT_EQ(outcome(*client, a), "Bearer stored");
}

// The tool keeps moving the context between A and B while a call reads the
// store, each read of the credential file seeing another server: a call to
// either may be the one the credentials are for, and fails; one to C, which
// no version names, goes without them, with a warning.
TEST_F(StoredCredentialsAndTheirServer, AContextThatKeepsMovingFailsTheCallsItMayConcern) {
  EngineStandIn c{[](const ReceivedRequest&) { return Reply{200, kJson, "1", {}}; }};
  point(a.base_url(), std::nullopt, false);
  log_in(kStored);
  const auto client = client_for(a);
  int moves = 0;
  test_support::InPlaceWriter tool(store() / "credentials" / "dev", [&](int) {
    point(++moves % 2 == 1 ? b.base_url() : a.base_url(), std::nullopt, false);
  });
  const std::string changing =
      "vedovoda token acquisition failed: Failed to load orvikctl credentials: the context 'dev' "
      "kept changing in " +
      (store() / "config").string();
  for (const EngineStandIn* engine : {&a, &b}) {
    const std::string found = outcome(*client, *engine);
    EXPECT_EQ(found.substr(0, changing.size()), changing) << found;
  }
  LogCapture::instance().clear();
  EXPECT_EQ(outcome(*client, c), "(none)");
  EXPECT_EQ(LogCapture::instance().messages_starting("Not sending").size(), 1u);
  EXPECT_TRUE(a.requests().empty());
  EXPECT_TRUE(b.requests().empty());
}

// A file system with coarse timestamps gives a write within one tick of the
// version before it the same stamp: the tool switches the current context
// in place, from "dev" to "ops" (both on A), with a text of the same size.
// A stamp from within the timestamps' granularity before the read cannot
// tell, so "config" is read again and the new context's token is sent,
// whatever the old one had cached; one from long before is trusted, and
// nothing is read.
TEST_F(StoredCredentialsAndTheirServer, TheCurrentContextSwitchedWithinATickIsSeen) {
  const auto config = [&](const std::string& current) {
    testing::write_file(store() / "config", "currentContext: " + current +
                                                "\ncontexts:\n  dev: {server: '" + a.base_url() +
                                                "'}\n  ops: {server: '" + a.base_url() + "'}\n");
  };
  config("dev");
  log_in("accessToken: stored\nexpiresAt: 2030-01-01T01:00:00Z\n");
  testing::write_file(store() / "credentials" / "ops",
                      "accessToken: ops-token\nexpiresAt: 2030-01-01T01:00:00Z\n");
  std::int64_t times = 0;
  const auto seen_as = [&](vedovoda::FileStamp stamp) {
    stamp.modified_ns = stamp.changed_ns = times;
    return stamp;
  };
  const auto now_ns = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const auto origin = url::parse(a.base_url())->origin();
  const auto token = [&](const CurrentContextCredentials& current) {
    auto found = current.get_token(origin);
    if (!found) return found.error().message;
    const auto* header = std::get_if<std::string>(&*found);
    return header ? *header : std::string("(none)");
  };
  for (const bool recent : {true, false}) {
    SCOPED_TRACE(recent ? "stamped a moment ago" : "stamped long ago");
    config("dev");
    times = now_ns() - (recent ? 0 : std::int64_t{3600} * 1'000'000'000);
    CurrentContextCredentials current(store(), testing::transport(), clocks.utc_clock(), 30s,
                                      vedovoda::read_current_context(store()).value(), seen_as);
    EXPECT_EQ(token(current), "Bearer stored");
    config("ops");
    EXPECT_EQ(token(current), recent ? "Bearer ops-token" : "Bearer stored");
  }
}

}  // namespace
}  // namespace orvik::api
