#include "orvik/api/vedovoda_credential_provider.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "credential_set.hpp"
#include "engine_stand_in.hpp"
#include "fake_clocks.hpp"
#include "log_capture.hpp"
#include "oauth_test_server.hpp"
#include "orvik/vedovoda/record_reading.hpp"
#include "test_support.hpp"

namespace orvik::api {
namespace {

using namespace std::chrono_literals;
using oidc::testing::OAuthTestServer;
using testing::LogCapture;
namespace fs = std::filesystem;

using testing::kConfidentialSecret;
using testing::transport;

// A client with no secret: it can refresh, but it cannot use the client-credentials grant.
vedovoda::OidcConfig public_app() {
  return {OAuthTestServer::shared().base_url(), "public-app", std::nullopt, std::nullopt};
}

// The client whose secret the shared server checks, so it can fall back to client credentials.
vedovoda::OidcConfig confidential_app() {
  return {OAuthTestServer::shared().base_url(), "confidential-app", std::nullopt,
          kConfidentialSecret};
}

// Keeps only the requests to the token endpoint that the shared server logged after `count`,
// leaving out discovery and any other calls.
std::vector<nlohmann::json> token_requests_since(std::size_t count) {
  std::vector<nlohmann::json> found;
  for (auto& request : OAuthTestServer::shared().requests_since(count))
    if (request["path"] == "/token") found.push_back(request);
  return found;
}

// An issuer stand-in's discovery answer: its token endpoint on itself.
testing::Reply discovery_reply(const testing::ReceivedRequest& request,
                               std::vector<std::pair<std::string, std::string>> headers = {}) {
  return testing::Reply{
      200,
      std::move(headers),
      R"({"token_endpoint":"http://)" + request.header("host").value() + R"(/token"})",
      {}};
}

// The header for a request of `origin`, or a failure "withheld".
Expected<std::string, Error> header_of(const VedovodaCredentialProvider& source,
                                       const http::StopCheck& should_stop = {},
                                       const std::optional<url::Origin>& origin = std::nullopt) {
  // get_token yields either a header string or withheld credentials; the latter becomes an error,
  // so callers can simply take value().
  ORVIK_TRY_ASSIGN(StoredAuthorization authorization, source.get_token(origin, should_stop));
  if (auto* header = std::get_if<std::string>(&authorization)) return std::move(*header);
  return Unexpected(Error{"withheld"});
}

// Parsed only for its origin: the scheme, host and port, without the path.
std::optional<url::Origin> origin(std::string_view text) {
  return url::parse(text)->origin();
}

class StoredCredentials : public ::testing::Test {
 protected:
  // The log capture is shared by every test, so it is cleared first; logged() then holds only this
  // test's records.
  void SetUp() override { LogCapture::instance().clear(); }

  // The context "dev" of the tool's file, as the tool writes it.
  void context(const std::optional<vedovoda::OidcConfig>& oidc,
               const std::optional<std::string>& server = std::nullopt) const {
    // Rewrites the whole config with "dev" as the current and only context; with no oidc the
    // context has no OIDC block, and with no server it has no server key.
    nlohmann::json dev = nlohmann::json::object();
    if (server) dev["server"] = *server;
    if (oidc) {
      dev["oidc"] = {{"issuer", oidc->issuer}, {"clientId", oidc->client_id}};
      if (oidc->client_secret) dev["oidc"]["clientSecret"] = *oidc->client_secret;
    }
    testing::write_file(
        store_->path() / "config",
        nlohmann::json{{"currentContext", "dev"}, {"contexts", {{"dev", dev}}}}.dump());
  }
  // A provider of the context "dev" with that OIDC block and no server.
  VedovodaCredentialProvider provider(std::optional<vedovoda::OidcConfig> oidc) const {
    context(oidc);
    // The config is written first, then the provider is built over the fixture's store, the shared
    // transport and the fake UTC clock.
    return VedovodaCredentialProvider("dev", store_->path(), transport_, clocks_.utc_clock());
  }
  fs::path file() const { return store_->path() / "credentials" / "dev"; }
  void store(std::string_view text) const { testing::write_file(file(), text); }
  vedovoda::Credentials stored() const {
    // A record that does not parse fails the test, reporting the file's text, and yields empty
    // credentials.
    auto record = vedovoda::read_credentials(testing::read_file(file()));
    EXPECT_TRUE(record) << testing::read_file(file());
    return record ? *record : vedovoda::Credentials{};
  }
  std::vector<std::string> logged() const {
    std::vector<std::string> messages;
    for (const auto& record : LogCapture::instance().records()) messages.push_back(record.message);
    return messages;
  }
  // No token, refresh token or secret in any log record.
  void expect_no_secret_logged(const std::vector<std::string>& secrets) const {
    const std::string text = LogCapture::instance().all_text();
    for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    // Access tokens granted by the shared server in these tests all start with "at-", so none of
    // them may appear in the log either.
    EXPECT_EQ(text.find("at-"), std::string::npos);
  }

  // A store of its own: what the process learns of a store's context (its
  // cache, its bindings) is kept for the process's life.
  void fresh_store() { store_.emplace(); }

  // Engaged from the start; fresh_store replaces it with a new temporary directory.
  std::optional<testing::TempDir> store_{std::in_place};
  testing::FakeClocks clocks_;
  http::ClientRef transport_ = transport();
};

TEST_F(StoredCredentials, AFreshRecordIsUsedAndCachedUntilThirtySecondsBeforeItsExpiry) {
  // The clock is 100 s before expiry and the margin is 30 s, so the cached token serves for 70 s:
  // at 69 s it still does, and at 70 s the file is read again.
  store("accessToken: fresh\nexpiresAt: 2030-01-01T01:01:40+01:00\n");  // 100 s ahead
  auto source = provider(std::nullopt);
  EXPECT_EQ(header_of(source).value(), "Bearer fresh");
  EXPECT_EQ(logged(), std::vector<std::string>{
                          "Using fresh orvikctl credentials from disk for context 'dev'"});

  clocks_.advance(69s);
  EXPECT_EQ(header_of(source).value(), "Bearer fresh");
  EXPECT_EQ(logged().back(), "Using cached orvikctl token for context 'dev'");

  clocks_.advance(1s);
  EXPECT_EQ(header_of(source).value(), "Bearer fresh");
  EXPECT_EQ(logged().back(), "Using fresh orvikctl credentials from disk for context 'dev'");
}

TEST_F(StoredCredentials, ARecordWithoutUsableExpiryIsCachedForAnHour) {
  // One record has no expiresAt and the other has one that does not parse. Both are cached for an
  // hour less the same 30 s margin: still cached at 3569 s, reread from disk at 3570 s.
  for (const char* text : {"accessToken: forever\n", "accessToken: forever\nexpiresAt: soon\n"}) {
    // Each case starts from an empty cache, so the second record is really read rather than served
    // from the first case's cache.
    fresh_store();
    store(text);
    auto source = provider(std::nullopt);
    EXPECT_EQ(header_of(source).value(), "Bearer forever");
    clocks_.advance(3569s);
    EXPECT_EQ(header_of(source).value(), "Bearer forever");
    EXPECT_EQ(logged().back(), "Using cached orvikctl token for context 'dev'");
    clocks_.advance(1s);
    EXPECT_EQ(header_of(source).value(), "Bearer forever");
    EXPECT_EQ(logged().back(), "Using fresh orvikctl credentials from disk for context 'dev'");
  }
}

TEST_F(StoredCredentials, AnExpiredRecordIsRefreshedAndWrittenBack) {
  // 20 seconds left counts as expired.
  store("accessToken: old\nrefreshToken: rt-public\nexpiresAt: 2030-01-01T00:00:20Z\n");
  // Requests are counted before the call, so only this refresh's grants are checked.
  const std::size_t before = OAuthTestServer::shared().request_count();
  auto header = header_of(provider(public_app()));
  ASSERT_TRUE(header) << header.error().message;

  const vedovoda::Credentials saved = stored();
  EXPECT_EQ(*header, "Bearer " + saved.access_token);
  EXPECT_EQ(saved.access_token.rfind("at-", 0), 0u);
  // The answer brings no refresh token: the stored one stays.
  EXPECT_EQ(saved.refresh_token, "rt-public");
  // Ten minutes after the fake clock's time, from the lifetime in the shared server's answer.
  EXPECT_EQ(saved.expires_at, "2030-01-01T00:10:00+00:00");

  auto grants = token_requests_since(before);
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0]["form"]["grant_type"], "refresh_token");
  EXPECT_EQ(grants[0]["form"]["client_id"], "public-app");
  EXPECT_FALSE(grants[0]["form"].contains("client_secret"));
  EXPECT_EQ(logged(),
            (std::vector<std::string>{"Refreshing expired token via OIDC for context 'dev'",
                                      "Token refreshed successfully for context 'dev'"}));
  expect_no_secret_logged({"rt-public", "old"});
}

TEST_F(StoredCredentials, AFailedRefreshFallsBackToClientCredentialsKeepingTheRefreshToken) {
  store("accessToken: old\nrefreshToken: rt-unknown\nexpiresAt: 2029-12-31T00:00:00Z\n");
  const std::size_t before = OAuthTestServer::shared().request_count();
  // The shared server refuses the unknown refresh token; the confidential client then gets a new
  // token by its secret.
  auto header = header_of(provider(confidential_app()));
  ASSERT_TRUE(header) << header.error().message;

  const vedovoda::Credentials saved = stored();
  EXPECT_EQ(*header, "Bearer " + saved.access_token);
  EXPECT_EQ(saved.refresh_token, "rt-unknown");
  // The fallback record expires an hour after the fake clock and still holds the refresh token the
  // issuer refused.
  EXPECT_EQ(saved.expires_at, "2030-01-01T01:00:00+00:00");
  auto grants = token_requests_since(before);
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(grants[0]["form"]["grant_type"], "refresh_token");
  EXPECT_EQ(grants[1]["form"]["grant_type"], "client_credentials");
  EXPECT_EQ(logged(),
            (std::vector<std::string>{"Refreshing expired token via OIDC for context 'dev'",
                                      "Token refresh failed for context 'dev', trying fallbacks",
                                      "Attempting client_credentials grant for context 'dev'",
                                      "Acquired token via client_credentials for context 'dev'"}));
  // All four records go to the api_client target at levels debug, warn, debug and info: only the
  // failed refresh warns.
  std::vector<log::Level> levels;
  for (const auto& record : LogCapture::instance().records()) {
    EXPECT_EQ(record.target, "_orvik_ext::api_client");
    levels.push_back(record.level);
  }
  EXPECT_EQ(levels, (std::vector<log::Level>{log::Level::Debug, log::Level::Warn, log::Level::Debug,
                                             log::Level::Info}));
  // The secret, the refused refresh token and the expired token must all stay out of the log.
  expect_no_secret_logged({"rt-unknown", kConfidentialSecret, "old"});
}

// With no way to renew it, the expired token is sent, never cached. The
// issuer refused the refresh token: it is sent once, however many threads
// ask then or later, until the store holds another record.
TEST_F(StoredCredentials, WithNoWayToRenewTheExpiredTokenIsSentAndNotCached) {
  const std::string record =
      "accessToken: old\nrefreshToken: rt-unknown\nexpiresAt: 2029-12-31T00:00:00Z\n";
  store(record);
  auto source = provider(public_app());
  const std::size_t before = OAuthTestServer::shared().request_count();
  // Two rounds of eight threads, sixteen calls in all: the refused refresh token goes to the
  // issuer only once across them.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> headers(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < headers.size(); ++i)
      threads.emplace_back([&, i] { headers[i] = header_of(source).value(); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(headers, std::vector<std::string>(8, "Bearer old"));
  }
  // One token request in total, including the second round, which starts after the refusal is
  // known.
  EXPECT_EQ(token_requests_since(before).size(), 1u);
  EXPECT_EQ(LogCapture::instance().messages_starting("Using expired").back(),
            "Using expired token for context 'dev' \u2014 server may reject it");
  EXPECT_EQ(LogCapture::instance().messages_starting("Token refresh skipped").back(),
            "Token refresh skipped for context 'dev': its issuer refused the stored refresh "
            "token; log in again with vedovoda");
  // The record is never rewritten, so the expired token stays on disk as it was.
  EXPECT_EQ(testing::read_file(file()), record);

  // A new record with another refresh token lifts the refusal: one more token request is made, and
  // the record's still-expired token is sent.
  store("accessToken: other\nrefreshToken: rt-unknown-2\nexpiresAt: 2029-12-31T00:00:00Z\n");
  EXPECT_EQ(header_of(source).value(), "Bearer other");
  EXPECT_EQ(token_requests_since(before).size(), 2u);
}

TEST_F(StoredCredentials, WithoutAFileOnlyAClientSecretGetsAToken) {
  // With no file and no secret, no grant is possible at all.
  auto without_secret = header_of(provider(public_app()));
  ASSERT_FALSE(without_secret);
  EXPECT_EQ(without_secret.error().message,
            "vedovoda token acquisition failed: No orvikctl credentials available for context "
            "'dev' and no way to acquire them");

  auto with_secret = header_of(provider(confidential_app()));
  ASSERT_TRUE(with_secret) << with_secret.error().message;
  EXPECT_EQ(*with_secret, "Bearer " + stored().access_token);
  // The client-credentials record is saved with a null refresh token.
  EXPECT_NE(testing::read_file(file()).find("refreshToken: null"), std::string::npos);
}

TEST_F(StoredCredentials, AnEmptyAccessTokenIsNeverSent) {
  // An empty token counts as no record, even with an expiry a year ahead of the fake clock.
  store("accessToken: ''\nexpiresAt: 2031-01-01T00:00:00Z\n");
  auto header = header_of(provider(std::nullopt));
  ASSERT_FALSE(header);
  EXPECT_NE(header.error().message.find("No orvikctl credentials available"), std::string::npos);
}

TEST_F(StoredCredentials, AnUnreadableFileFailsBeforeAnyGrant) {
  // A record that cannot be read stops the call with a load error, even for a client that could
  // get a token by its secret; no request reaches the server.
  store("accessToken: [unclosed\n");
  const std::size_t before = OAuthTestServer::shared().request_count();
  auto header = header_of(provider(confidential_app()));
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().message.rfind(
                "vedovoda token acquisition failed: Failed to load orvikctl credentials: ", 0),
            0u)
      << header.error().message;
  EXPECT_TRUE(OAuthTestServer::shared().requests_since(before).empty());
}

TEST_F(StoredCredentials, ARefreshedTokenThatCannotBeSentIsNeitherSavedNorCached) {
  // The refresh answer's token holds a CR LF, which no header value may contain.
  testing::EngineStandIn issuer([&](const testing::ReceivedRequest& request) {
    if (request.method == "GET") return discovery_reply(request);
    return testing::Reply{
        200, {}, R"({"access_token":"at\r\nx","token_type":"Bearer","expires_in":600})", {}};
  });
  const std::string text = "accessToken: old\nrefreshToken: rt\nexpiresAt: 2029-01-01T00:00:00Z\n";
  store(text);
  auto source = provider(vedovoda::OidcConfig{issuer.base_url(), "app", {}, {}});
  for (int i = 0; i < 2; ++i) {
    auto header = header_of(source);
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error().message, "Invalid orvikctl token value: failed to parse header value");
  }
  EXPECT_EQ(testing::read_file(file()), text);
  // Four requests for two calls: nothing from the first call was cached, so the second asks the
  // issuer again.
  EXPECT_EQ(issuer.requests().size(), 4u);
}

TEST_F(StoredCredentials, TheFallbackKeepsTheRefreshTokenOfTheRecordItReRead) {
  // The tool logs in again while the refresh is under way: the file then
  // holds a newer refresh token than the one first read, still with an
  // expired access token, and the grant that follows must not drop it.
  store("accessToken: old\nrefreshToken: rt-first\nexpiresAt: 2029-12-31T00:00:00Z\n");
  testing::EngineStandIn issuer([&](const testing::ReceivedRequest& request) {
    const std::vector<std::pair<std::string, std::string>> json = {
        {"Content-Type", "application/json"}};
    if (request.method == "GET") return discovery_reply(request, json);
    // The refresh request rewrites the file before answering invalid_grant, as a login by the tool
    // would.
    if (request.body.find("grant_type=refresh_token") != std::string::npos) {
      store("accessToken: other\nrefreshToken: rt-second\nexpiresAt: 2029-12-31T00:00:00Z\n");
      return testing::Reply{400, json, R"({"error":"invalid_grant"})", {}};
    }
    return testing::Reply{
        200, json, R"({"access_token":"at-granted","token_type":"Bearer","expires_in":600})", {}};
  });
  auto header = header_of(provider(vedovoda::OidcConfig{issuer.base_url(), "app", {}, "secret"}));
  ASSERT_TRUE(header) << header.error().message;
  EXPECT_EQ(*header, "Bearer at-granted");
  // The granted token with its 600 s lifetime, saved together with the re-read rt-second rather
  // than rt-first.
  EXPECT_EQ(stored(),
            (vedovoda::Credentials{"at-granted", "rt-second", "2030-01-01T00:10:00+00:00"}));
}

TEST_F(StoredCredentials, ConcurrentRequestsFindingTheTokenExpiredMakeOneRefresh) {
  store("accessToken: old\nrefreshToken: rt-public\nexpiresAt: 2029-12-31T00:00:00Z\n");
  auto source = provider(public_app());
  const std::size_t before = OAuthTestServer::shared().request_count();
  std::vector<std::string> headers(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < headers.size(); ++i)
    threads.emplace_back([&, i] { headers[i] = header_of(source).value(); });
  for (auto& thread : threads) thread.join();
  // All sixteen threads get the same header, and the server sees one token request: one refresh
  // serves every caller.
  EXPECT_EQ(std::set<std::string>(headers.begin(), headers.end()).size(), 1u);
  EXPECT_EQ(token_requests_since(before).size(), 1u);
}

TEST_F(StoredCredentials, ALogHandlerMayAskForATokenAgain) {
  store("accessToken: fresh\n");
  auto source = provider(std::nullopt);
  std::string from_handler;
  // The handler runs while the provider is logging; its nested call has to return, or this test
  // hangs.
  LogCapture::instance().set_on_write([&](const testing::LogRecord& record) {
    if (record.message.rfind("Using fresh", 0) == 0) from_handler = header_of(source).value();
  });
  EXPECT_EQ(header_of(source).value(), "Bearer fresh");
  EXPECT_EQ(from_handler, "Bearer fresh");
}

}  // namespace
}  // namespace orvik::api

namespace orvik::api {
namespace {

// A failed save does not cost the caller the token: it is returned and cached all the same.
TEST_F(StoredCredentials, AFailedSaveIsLoggedAndTheNewTokenStillUsed) {
  // A store whose credentials directory cannot be made: the read finds no
  // record, the grant succeeds, the save fails.
  testing::write_file(store_->path() / "blocker", "");
  // The symlink points below a regular file, so the credentials directory cannot be created.
  fs::create_directory_symlink(store_->path() / "blocker" / "directory",
                               store_->path() / "credentials");
  auto source = provider(confidential_app());
  auto header = header_of(source);
  ASSERT_TRUE(header) << header.error().message;
  EXPECT_EQ(header->rfind("Bearer at-", 0), 0u);
  auto warnings = LogCapture::instance().messages_starting("Failed to save credentials to disk: ");
  EXPECT_EQ(warnings.size(), 1u);
  // The unsaved token was still cached: the second call logs exactly one cached use.
  EXPECT_EQ(header_of(source).value(), *header);
  EXPECT_EQ(LogCapture::instance().messages_starting("Using cached").size(), 1u);
}

TEST_F(StoredCredentials, AGrantItsCallStoppedEndsTheCallWithNoFallback) {
  // The refresh, and the client-credentials grant of a record without a
  // refresh token: stopped, neither falls back to the expired token.
  const struct {
    const char* record;
    vedovoda::OidcConfig oidc;
  } cases[] = {
      {"accessToken: old\nrefreshToken: rt-public\nexpiresAt: 2029-12-31T00:00:00Z\n",
       public_app()},
      {"accessToken: old\nexpiresAt: 2029-12-31T00:00:00Z\n", confidential_app()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    fresh_store();
    store(c.record);
    const std::string before = testing::read_file(file());
    const std::size_t requests = OAuthTestServer::shared().request_count();
    // A stop check with no condition, stopped before the call, so each grant is cut off at once.
    const http::StopCheck stopped(std::function<bool()>{});
    stopped.stop();
    auto source = provider(c.oidc);
    auto header = header_of(source, stopped);
    ASSERT_FALSE(header) << *header;
    EXPECT_EQ(header.error(), interrupted_error());
    EXPECT_TRUE(OAuthTestServer::shared().requests_since(requests).empty());
    EXPECT_EQ(testing::read_file(file()), before);
    // The expired token is not sent as a last resort, as it is when a refresh is refused.
    EXPECT_TRUE(LogCapture::instance().messages_starting("Using expired").empty());
    // Nothing was cached: the next call renews the token.
    auto next = header_of(source);
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_NE(*next, "Bearer old");
  }
}

}  // namespace
}  // namespace orvik::api

namespace orvik::api {
namespace {

// The tool re-points the context to another server and logs in there while
// the provider lives: each token goes only to the server it was read with,
// the cached one too, and for a request elsewhere nothing is read or renewed.
TEST_F(StoredCredentials, ATokenGoesOnlyToTheServerItWasReadWith) {
  // The two servers differ only by host, so their origins differ; A's path /engine/ below does not
  // change its origin.
  const std::string a = "http://a.test:8080", b = "http://b.test:8080";
  // Built before any config exists: the context in force at each call decides which server a token
  // is read with.
  VedovodaCredentialProvider source("dev", store_->path(), transport_, clocks_.utc_clock());
  context(public_app(), a + "/engine/");
  store("accessToken: token-a\nrefreshToken: rt-public\nexpiresAt: 2030-01-01T00:10:00Z\n");
  EXPECT_EQ(header_of(source, {}, origin(a)).value(), "Bearer token-a");

  // The login to B replaces A's token in the store: A gets neither.
  context(public_app(), b);
  store("accessToken: token-b\nrefreshToken: rt-public\nexpiresAt: 2030-01-01T00:10:00Z\n");
  EXPECT_EQ(header_of(source, {}, origin(b)).value(), "Bearer token-b");
  const std::size_t requests = OAuthTestServer::shared().request_count();
  // At 0 s both tokens are fresh. At 600 s, with expiry at 00:10:00Z, both are past it, yet a
  // request for A still causes no grant.
  for (auto advance : {0s, 600s}) {
    clocks_.advance(advance);  // the second time, both tokens have expired
    auto withheld = source.get_token(origin(a));
    ASSERT_TRUE(withheld) << withheld.error().message;
    const auto* other = std::get_if<WithheldCredentials>(&*withheld);
    ASSERT_NE(other, nullptr) << std::get<std::string>(*withheld);
    // The withheld answer names B, the server the stored token was read with.
    EXPECT_EQ(other->server, CredentialServer::of(b));
  }
  EXPECT_TRUE(OAuthTestServer::shared().requests_since(requests).empty());
  EXPECT_EQ(stored().access_token, "token-b");
  // No request has the origin of a server that is no http(s) URL; a
  // context without a server sends credentials never seen with one to any
  // request, while token-b, seen with B, stays B's.
  context(std::nullopt, "u:pw@a.test");
  EXPECT_FALSE(header_of(source, {}, origin(a)));
  context(std::nullopt);
  EXPECT_FALSE(header_of(source, {}, origin(a)));
  // A record read under a context with no server has never been seen with one, so it is sent to A.
  store("accessToken: token-c\n");
  EXPECT_EQ(header_of(source, {}, origin(a)).value(), "Bearer token-c");
}

TEST_F(StoredCredentials, ATokenRenewedWhileTheContextChangedIsUsedButNotSaved) {
  const std::string a = "http://a.test";
  testing::EngineStandIn issuer([&](const testing::ReceivedRequest& request) {
    const std::vector<std::pair<std::string, std::string>> json = {
        {"Content-Type", "application/json"}};
    if (request.method == "GET") return discovery_reply(request, json);
    // The handler re-points the context to B between the read of the record and its save.
    context(std::nullopt, "http://b.test");  // the tool re-points meanwhile
    return testing::Reply{
        200, json, R"({"access_token":"at-renewed","token_type":"Bearer","expires_in":600})", {}};
  });
  const std::string text = "accessToken: old\nrefreshToken: rt\nexpiresAt: 2029-01-01T00:00:00Z\n";
  store(text);
  context(vedovoda::OidcConfig{issuer.base_url(), "app", {}, {}}, a);
  VedovodaCredentialProvider source("dev", store_->path(), transport_, clocks_.utc_clock());
  EXPECT_EQ(header_of(source, {}, origin(a)).value(), "Bearer at-renewed");
  // The file keeps the old record; the renewed token was used for this call only.
  EXPECT_EQ(testing::read_file(file()), text);
  // The second log record is the refused save, naming the config file whose context changed.
  EXPECT_EQ(logged()[1],
            "Failed to save refreshed credentials to disk: the context 'dev' changed in " +
                (store_->path() / "config").string() + " while its token was renewed");
}

// An editor renames the tool's file aside while the refresh is answered,
// and has not written it back when the call is stopped: the wait for it
// ends at the stop check, nothing is written, and the renewed credentials
// serve this process's next call, with no second refresh.
TEST_F(StoredCredentials, AWriteBackWaitingForTheToolsFileEndsAtTheCallsStopCheck) {
  using Clock = std::chrono::steady_clock;
  const fs::path config = store_->path() / "config";
  int grants = 0;
  testing::EngineStandIn issuer([&](const testing::ReceivedRequest& request) {
    const std::vector<std::pair<std::string, std::string>> json = {
        {"Content-Type", "application/json"}};
    if (request.method == "GET") return discovery_reply(request, json);
    ++grants;
    // Renaming the config away during the grant leaves the write-back waiting for that file to
    // come back.
    fs::rename(config, store_->path() / "config~");
    return testing::Reply{200, json,
                          R"({"access_token":"at-renewed","refresh_token":"rt-2",)"
                          R"("token_type":"Bearer","expires_in":600})",
                          {}};
  });
  const std::string text = "accessToken: old\nrefreshToken: rt\nexpiresAt: 2029-01-01T00:00:00Z\n";
  store(text);
  context(vedovoda::OidcConfig{issuer.base_url(), "app", {}, {}});
  VedovodaCredentialProvider source("dev", store_->path(), transport_, clocks_.utc_clock());
  const auto start = Clock::now();
  // Stops the call 300 ms in; the bound below allows two stop-check intervals plus 500 ms of
  // slack.
  const http::StopCheck stopping([&] { return Clock::now() - start >= 300ms; });
  const auto stopped = header_of(source, stopping);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(stopped) << *stopped;
  EXPECT_EQ(stopped.error(), interrupted_error());
  EXPECT_LT(took, 300ms + 2 * http::kStopCheckInterval + 500ms);
  EXPECT_EQ(testing::read_file(file()), text);
  EXPECT_EQ(LogCapture::instance().messages_starting("Failed to save"),
            std::vector<std::string>{"Failed to save refreshed credentials to disk: " +
                                     config.string() +
                                     " no longer exists; the stored refresh token is spent, and "
                                     "only this process has its successor: log in again with "
                                     "vedovoda"});
  // With the config restored, the next call gets the renewed token from memory, and grants stays
  // at 1.
  fs::rename(store_->path() / "config~", config);
  EXPECT_EQ(header_of(source).value(), "Bearer at-renewed");
  EXPECT_EQ(grants, 1);
}

// The tool's file is rewritten without the context, or removed for good,
// before the first call, or once its token is cached: the call fails. Both
// files are stamped long ago (the seam), so that their stamps alone tell
// whether the cached value stands: that of "config" too.
TEST_F(StoredCredentials, AContextGoneFromTheToolsFileFails) {
  for (const bool cached : {false, true}) {
    for (const bool removed : {false, true}) {
      SCOPED_TRACE(std::string(removed ? "removed" : "rewritten without it") +
                   (cached ? ", its token cached" : ""));
      fresh_store();
      const fs::path config = store_->path() / "config";
      // The credential set sees each existing file's stamp moved back an hour: 3600 × 10^9 ns off
      // both the modification and change times. A missing file's stamp passes through unchanged.
      CredentialSet::of(store_->path(), "dev")->files.seen_as = [](vedovoda::FileStamp stamp) {
        if (stamp.exists) {
          stamp.modified_ns -= std::int64_t{3600} * 1'000'000'000;
          stamp.changed_ns -= std::int64_t{3600} * 1'000'000'000;
        }
        return stamp;
      };
      context(std::nullopt);
      store("accessToken: fresh\n");
      VedovodaCredentialProvider source("dev", store_->path(), transport_, clocks_.utc_clock());
      // In the cached cases, the token is first read and cached while the context still exists.
      if (cached) {
        EXPECT_EQ(header_of(source).value(), "Bearer fresh");
      }
      if (removed) {
        fs::remove(config);
      } else {
        // Rewritten with only a "prod" context, so "dev" is gone while the file itself remains.
        testing::write_file(config, "currentContext: dev\ncontexts:\n  prod: {}\n");
      }
      auto header = header_of(source);
      ASSERT_FALSE(header) << *header;
      EXPECT_EQ(header.error().message,
                "vedovoda token acquisition failed: Failed to load orvikctl credentials: the "
                "context 'dev' is no longer in " +
                    config.string());
    }
  }
}

}  // namespace
}  // namespace orvik::api
