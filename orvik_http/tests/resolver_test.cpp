// Lookups a caller can leave, through a lookup function that answers only
// when the test lets it.
#include "resolver.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "orvik/http/process_local.hpp"

namespace orvik::http {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Kind = LookupFailure::Kind;

// Far longer than any wait a test expects to end by itself.
constexpr auto kBound = std::chrono::seconds(10);

// Answers a host's lookups once the test opens it; counts the lookups.
class Gates {
 public:
  Resolver::LookupFunction function() {
    return [this](const std::string& host) -> Expected<Addresses, std::string> {
      std::unique_lock lock(mutex_);
      ++started_[host];
      ++running_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_.count(host) != 0; });
      --running_;
      changed_.notify_all();
      if (open_[host].empty()) return Unexpected(std::string("no such name"));
      return Addresses{open_[host]};
    };
  }
  void open(const std::string& host, std::string address = "127.0.0.1") {
    const std::lock_guard guard(mutex_);
    open_[host] = std::move(address);
    changed_.notify_all();
  }
  int started(const std::string& host) {
    const std::lock_guard guard(mutex_);
    return started_[host];
  }
  ~Gates() {
    // Lookups left behind end before the gates go.
    std::unique_lock lock(mutex_);
    for (auto& [host, count] : started_) open_.emplace(host, "127.0.0.1");
    changed_.notify_all();
    changed_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> started_;
  std::map<std::string, std::string> open_;
  int running_ = 0;
};

std::optional<Clock::time_point> in(milliseconds wait) { return Clock::now() + wait; }

bool waits_until(const std::function<bool()>& done) {
  const auto until = Clock::now() + kBound;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(watch_forks()); }
  Gates gates;
  // Declared after the gates: its lookups may outlive it, never the gates.
  Resolver resolver{gates.function(), Resolver::Limits{2, std::chrono::seconds(60)}};
};

// A caller leaves at its deadline and at its stop check; a later caller of
// the same host is held only to its own deadline, joins the lookup under
// way rather than start another, and the answer, once in, is kept.
TEST_F(ResolverTest, CallersLeaveALookupThatHasNotAnswered) {
  const auto started = Clock::now();
  auto timed_out = resolver.resolve("slow.example", in(milliseconds(50)), StopCheck{});
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, Kind::TimedOut);

  std::atomic<int> asked{0};
  const StopCheck stop([&] { return ++asked == 2; });
  auto stopped = resolver.resolve("slow.example", std::nullopt, stop);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, Kind::Stopped);
  EXPECT_EQ(asked.load(), 2);
  // Two intervals of the stop check and the deadline, not the lookup.
  EXPECT_LT(Clock::now() - started, kBound);
  EXPECT_EQ(gates.started("slow.example"), 1);
  EXPECT_EQ(resolver.in_flight(), 1u);

  gates.open("slow.example", "::1");
  ASSERT_TRUE(waits_until([&] { return resolver.in_flight() == 0; }));
  auto kept = resolver.resolve("slow.example", in(milliseconds(0)), StopCheck{});
  ASSERT_TRUE(kept) << kept.error().detail;
  EXPECT_EQ(*kept, Addresses{"::1"});
  EXPECT_EQ(gates.started("slow.example"), 1);
}

TEST_F(ResolverTest, CallersOfOneHostShareItsLookupAndFailuresAreNotKept) {
  Expected<Addresses, LookupFailure> first = Unexpected(LookupFailure{});
  std::thread waiting([&] { first = resolver.resolve("gone.example", in(kBound), StopCheck{}); });
  ASSERT_TRUE(waits_until([&] { return gates.started("gone.example") == 1; }));
  std::thread opener([&] {
    std::this_thread::sleep_for(milliseconds(20));
    gates.open("gone.example", "");
  });
  auto second = resolver.resolve("gone.example", in(kBound), StopCheck{});
  waiting.join();
  opener.join();
  for (const auto* answer : {&first, &second}) {
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().kind, Kind::NotFound);
    EXPECT_EQ(answer->error().detail, "no such name");
  }
  EXPECT_EQ(gates.started("gone.example"), 1);
  // The next caller asks again.
  EXPECT_FALSE(resolver.resolve("gone.example", in(kBound), StopCheck{}));
  EXPECT_EQ(gates.started("gone.example"), 2);
}

// Lookups that never answer hold at most the bound of threads: a new host
// past it fails at once, one of those under way is still joined, and a
// slot freed by an answer takes the next host.
TEST_F(ResolverTest, LookupsLeftBehindStayWithinTheBound) {
  for (const char* host : {"a.example", "b.example"})
    EXPECT_EQ(resolver.resolve(host, in(milliseconds(1)), StopCheck{}).error().kind,
              Kind::TimedOut);
  for (int i = 0; i < 20; ++i) {
    auto busy =
        resolver.resolve("c" + std::to_string(i) + ".example", in(milliseconds(1)), StopCheck{});
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind, Kind::Busy);
    EXPECT_EQ(busy.error().detail,
              "2 lookups of this process are still waiting for the system's resolver");
  }
  EXPECT_EQ(resolver.resolve("a.example", in(milliseconds(1)), StopCheck{}).error().kind,
            Kind::TimedOut);
  EXPECT_EQ(resolver.in_flight(), 2u);
  ASSERT_TRUE(waits_until(
      [&] { return gates.started("a.example") == 1 && gates.started("b.example") == 1; }));
  EXPECT_EQ(gates.started("c0.example"), 0);

  gates.open("a.example");
  gates.open("c0.example");
  ASSERT_TRUE(waits_until([&] { return resolver.in_flight() == 1; }));
  EXPECT_TRUE(resolver.resolve("c0.example", in(kBound), StopCheck{}));
}

// A stop check whose question forks: the child leaves at once, never
// waiting for the parent's lookup, whose thread it does not have; the
// parent's call goes on to the answer.
TEST_F(ResolverTest, AChildForkedByTheStopCheckLeavesTheParentsLookup) {
  pid_t child = -1;
  const StopCheck check([&] {
    if (child == -1) child = ::fork();
    return false;
  });
  std::thread opener([&] {
    std::this_thread::sleep_for(milliseconds(300));
    gates.open("forked.example");
  });
  auto answer = resolver.resolve("forked.example", in(kBound), check);
  if (child == 0) ::_exit(!answer && answer.error().kind == Kind::Forked ? 0 : 1);
  opener.join();
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(answer) << answer.error().detail;
}

TEST(ResolverNames, WhatLibcurlLooksUpAndHowItIsHandedOver) {
  const struct {
    const char* host;
    bool looked_up;
    const char* name;
  } cases[] = {
      {"engine.example.com", true, "engine.example.com"},
      {"Engine.Example.COM.", true, "engine.example.com."},
      {"127.0.0.1", false, "127.0.0.1"},
      {"[::1]", false, "::1"},
      {"[fe80::1]", false, "fe80::1"},
      {"localhost", false, "localhost"},
      {"LocalHost", false, "localhost"},
      {"a.b.localhost", false, "a.b.localhost"},
      {"localhost.", true, "localhost."},
      {"localhost.example", true, "localhost.example"},
      {"127.1", true, "127.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!needs_no_lookup(c.host), c.looked_up) << c.host;
    EXPECT_EQ(lookup_name(c.host), c.name) << c.host;
  }
  EXPECT_EQ(resolve_entry("h.example", 8443, {"10.0.0.1", "::1", "2001:db8::2"}),
            "h.example:8443:10.0.0.1,[::1],[2001:db8::2]");
}

}  // namespace
}  // namespace orvik::http
