#include "orvik/api/cached_token_provider.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_stand_in.hpp"
#include "fake_clocks.hpp"
#include "oauth_test_server.hpp"
#include "orvik/test_support/forked_child.hpp"
#include "test_support.hpp"

namespace orvik::api {
namespace {

using namespace std::chrono_literals;
using oidc::testing::OAuthTestServer;
using testing::kConfidentialSecret;
using testing::transport;

oidc::OAuthConfig client_config(const std::string& token_endpoint, const std::string& id,
                                const std::string& secret) {
  oidc::OAuthConfig config;
  config.client_id = id;
  config.client_secret = secret;
  config.token_endpoint = token_endpoint;
  return config;
}

std::size_t grants_since(std::size_t count) {
  std::size_t grants = 0;
  for (const auto& request : OAuthTestServer::shared().requests_since(count))
    grants += request["path"] == "/token";
  return grants;
}

// A token endpoint whose grant n answers "token-n", once released when
// `held(n)`.
class HeldGrants {
 public:
  explicit HeldGrants(std::function<bool(int grant)> held) : held_(std::move(held)) {}
  ~HeldGrants() { release(); }

  std::string url() const { return endpoint_.base_url() + "/token"; }
  int count() {
    std::lock_guard lock(mutex_);
    return grants_;
  }
  void wait_for(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return grants_ >= count; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::function<bool(int)> held_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int grants_ = 0;
  bool released_ = false;
  testing::EngineStandIn endpoint_{[this](const testing::ReceivedRequest&) {
    std::unique_lock lock(mutex_);
    const int grant = ++grants_;
    changed_.notify_all();
    if (held_(grant)) changed_.wait(lock, [&] { return released_; });
    return testing::Reply{200,
                          {{"Content-Type", "application/json"}},
                          R"({"access_token":"token-)" + std::to_string(grant) +
                              R"(","token_type":"Bearer","expires_in":3600})",
                          {}};
  }};
};

TEST(OAuthTokenValidity, ThirtySecondsShortOfTheLifetime) {
  const struct {
    std::optional<std::uint64_t> lifetime;
    std::chrono::seconds validity;
  } cases[] = {
      {std::nullopt, 270s},
      {3600, 3570s},
      {30, 0s},
      {31, 1s},
      {29, 0s},
      {0, 0s},
      {UINT64_MAX, std::chrono::seconds(10LL * 366 * 24 * 3600 - 30)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(oauth_token_validity(c.lifetime), c.validity) << c.lifetime.value_or(999999);
}

TEST(CachedTokenProvider, OneGrantPerLifetimeOnTheMonotonicClock) {
  auto& server = OAuthTestServer::shared();
  testing::FakeClocks clocks;
  CachedTokenProvider provider(
      client_config(server.base_url() + "/token", "confidential-app", kConfidentialSecret),
      transport(), clocks.monotonic_clock());
  const std::size_t before = server.request_count();
  auto first = provider.get_token();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->rfind("at-", 0), 0u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(provider.get_token().value(), *first);
  clocks.advance(3569s);
  EXPECT_EQ(provider.get_token().value(), *first);
  EXPECT_EQ(grants_since(before), 1u);

  clocks.advance(1s);  // 3600 - 30 seconds after the grant
  auto second = provider.get_token();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(grants_since(before), 2u);
}

TEST(CachedTokenProvider, AnAnswerWithoutLifetimeServesFor270Seconds) {
  auto& server = OAuthTestServer::shared();
  testing::FakeClocks clocks;
  CachedTokenProvider provider(
      client_config(server.base_url() + "/token", "no-expiry-app", "plain-secret"), transport(),
      clocks.monotonic_clock());
  const std::size_t before = server.request_count();
  auto first = provider.get_token().value();
  clocks.advance(269s);
  EXPECT_EQ(provider.get_token().value(), first);
  EXPECT_EQ(grants_since(before), 1u);
  clocks.advance(1s);
  EXPECT_NE(provider.get_token().value(), first);
  EXPECT_EQ(grants_since(before), 2u);
}

TEST(CachedTokenProvider, AFailedGrantIsReportedWithoutTheSecretAndTriedAgain) {
  auto& server = OAuthTestServer::shared();
  CachedTokenProvider provider(
      client_config(server.base_url() + "/token", "confidential-app", "wrong-secret-value"),
      transport());
  const std::size_t before = server.request_count();
  for (int i = 0; i < 2; ++i) {
    auto token = provider.get_token();
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message.rfind("OAuth token acquisition failed: ", 0), 0u);
    EXPECT_EQ(token.error().message.find("wrong-secret-value"), std::string::npos);
  }
  EXPECT_EQ(grants_since(before), 2u);
}

TEST(CachedTokenProvider, ATokenThatCannotBeSentIsReportedAndNotCached) {
  testing::EngineStandIn token_endpoint([](const testing::ReceivedRequest&) {
    return testing::Reply{
        200,
        {{"Content-Type", "application/json"}},
        R"({"access_token":"at\nsecret","token_type":"Bearer","expires_in":3600})",
        {}};
  });
  CachedTokenProvider provider(client_config(token_endpoint.base_url() + "/token", "app", "s"),
                               transport());
  for (int i = 0; i < 2; ++i) {
    auto token = provider.get_token();
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message, "Invalid OAuth token value: failed to parse header value");
  }
  EXPECT_EQ(token_endpoint.requests().size(), 2u);
}

TEST(CachedTokenProvider, ConcurrentFirstRequestsShareOneGrant) {
  auto& server = OAuthTestServer::shared();
  CachedTokenProvider provider(
      client_config(server.base_url() + "/token", "confidential-app", kConfidentialSecret),
      transport());
  const std::size_t before = server.request_count();
  std::vector<std::string> tokens(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < tokens.size(); ++i)
    threads.emplace_back([&, i] { tokens[i] = provider.get_token().value(); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::set<std::string>(tokens.begin(), tokens.end()).size(), 1u);
  EXPECT_EQ(grants_since(before), 1u);
}

TEST(CachedTokenProvider, AGrantItsCallStoppedIsInterruptedAndCachesNothing) {
  auto& server = OAuthTestServer::shared();
  CachedTokenProvider provider(
      client_config(server.base_url() + "/token", "confidential-app", kConfidentialSecret),
      transport());
  const std::size_t before = server.request_count();
  const http::StopCheck stopped(std::function<bool()>{});
  stopped.stop();
  auto token = provider.get_token(stopped);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error(), interrupted_error());
  EXPECT_EQ(grants_since(before), 0u);
  EXPECT_TRUE(provider.get_token());
  EXPECT_EQ(grants_since(before), 1u);
}

// Another thread's grant is under way (its issuer answers once told): a
// request waiting for it ends at its call's stop check, at its call's own
// time limit, or at its bound, whichever comes first, with no grant of its
// own; the grant goes on, and its token serves the requests after it.
TEST(CachedTokenProvider, AWaitForAnotherThreadsGrantEndsAtItsStopItsLimitOrItsBound) {
  using Clock = std::chrono::steady_clock;
  HeldGrants grants([](int) { return true; });
  CachedTokenProvider provider(client_config(grants.url(), "app", "s"), transport(),
                               std::chrono::steady_clock::now, 1s);
  std::string holders;
  std::thread holder([&] {
    const auto token = provider.get_token();
    holders = token ? *token : token.error().message;
  });
  grants.wait_for(1);
  const std::string waited =
      "OAuth token acquisition failed: another call of this process was "
      "requesting a token";
  const struct {
    const char* what;
    std::optional<std::chrono::milliseconds> stop_after;
    std::optional<std::uint64_t> time_limit;
    std::string failure;
    std::chrono::milliseconds ends;  // after the wait starts
  } cases[] = {
      {"its stop check", 300ms, std::nullopt, interrupted_error().message, 300ms},
      {"its call's limit", std::nullopt, 0, waited + " when this call's time limit of 0 s passed",
       0ms},
      {"its bound", std::nullopt, 30, waited + " for the whole 1 s this request may wait", 1s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = Clock::now();
    http::StopCheck should_stop;
    if (c.stop_after)
      should_stop = http::StopCheck([&] { return Clock::now() - start >= *c.stop_after; });
    const auto token = provider.get_token(should_stop, c.time_limit);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(token) << *token;
    EXPECT_EQ(token.error().message, c.failure);
    EXPECT_GE(took, c.ends);
    EXPECT_LT(took, c.ends + 2 * http::kStopCheckInterval + 500ms);
  }
  EXPECT_EQ(grants.count(), 1);
  grants.release();
  holder.join();
  EXPECT_EQ(holders, "token-1");
  EXPECT_EQ(provider.get_token().value(), "token-1");
  EXPECT_EQ(grants.count(), 1);
}

// A thread of the parent holds the cache lock across its grant as another
// forks: the child, which does not have that thread, makes its own grant at
// once, and the parent's grant goes on to the parent's token.
TEST(CachedTokenProvider, AChildOfAForkMakesItsOwnGrantWhileTheParentsIsUnderWay) {
  // The first grant, the parent's, is answered once the child is done.
  HeldGrants grants([](int grant) { return grant == 1; });
  CachedTokenProvider provider(client_config(grants.url(), "app", "s"), transport());
  std::string parents_token;
  std::thread granting([&] {
    const auto token = provider.get_token();
    parents_token = token ? *token : token.error().message;
  });
  grants.wait_for(1);
  const auto childs_grant = [&]() -> std::string {
    const auto token = provider.get_token();
    if (!token) return token.error().message;
    return *token == "token-2" ? "" : "another token: " + *token;
  };
  const std::string childs = test_support::run_forked(childs_grant)->result();
  grants.release();
  granting.join();
  EXPECT_EQ(childs, "");
  EXPECT_EQ(parents_token, "token-1");
  EXPECT_EQ(provider.get_token().value(), "token-1");
}

// A signal handler forks while its call waits for another thread's grant
// (the wait's stop check asks): the child, which does not have that thread,
// goes on with a grant of its own, and its next call uses that token.
TEST(CachedTokenProvider, AChildForkedDuringAWaitForAGrantKeepsItsOwnGrantForItsNextCall) {
  HeldGrants grants([](int grant) { return grant == 1; });
  CachedTokenProvider provider(client_config(grants.url(), "app", "s"), transport());
  std::thread granting([&] { (void)provider.get_token(); });
  grants.wait_for(1);
  std::optional<test_support::Fork> fork;
  // The parent's call stops at once: its grant is the other thread's.
  const http::StopCheck forking([&] {
    if (!fork) fork.emplace();
    return !fork->in_child();
  });
  const auto first = provider.get_token(forking);
  if (fork && fork->in_child()) {
    const auto second = provider.get_token();
    const auto shown = [](const Expected<std::string, Error>& token) {
      return token ? *token : token.error().message;
    };
    fork->finish_child(shown(first) + " " + shown(second));
  }
  ASSERT_TRUE(fork);
  ASSERT_FALSE(first) << *first;
  EXPECT_EQ(first.error(), interrupted_error());
  EXPECT_EQ(fork->result(), "token-2 token-2");
  EXPECT_EQ(grants.count(), 2);
  grants.release();
  granting.join();
  EXPECT_EQ(provider.get_token().value(), "token-1");
}

}  // namespace
}  // namespace orvik::api
