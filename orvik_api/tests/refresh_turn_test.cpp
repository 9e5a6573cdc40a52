// The turn that one thread of the process at a time holds to renew stored
// credentials: how a wait for it ends.
#include "refresh_turn.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace orvik::api {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Outcome = RefreshTurn::Outcome;

// Far beyond any wait these tests expect, so a wait that ends at the
// holder's giving back, not at its limit, shows as the holder's long hold.
constexpr auto kHeld = 30s;

// Another thread that holds the turn until it is told to give it back.
class Holder {
 public:
  explicit Holder(RefreshTurn& turn)
      : thread_([&turn, told = give_back_.get_future(), this]() mutable {
          EXPECT_EQ(turn.take({}), Outcome::Taken);
          taken_.set_value();
          told.wait_for(kHeld);
          turn.give_back();
        }) {
    taken_.get_future().wait();
  }
  ~Holder() {
    give_back();
    thread_.join();
  }
  void give_back() {
    if (!told_) give_back_.set_value();
    told_ = true;
  }

 private:
  std::promise<void> taken_, give_back_;
  bool told_ = false;
  std::thread thread_;
};

// A child that must end with success long before a holder would give back.
void expect_success_at_once(pid_t child) {
  int status = 0;
  pid_t ended = 0;
  const auto until = Clock::now() + kHeld / 2;
  while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && Clock::now() < until)
    std::this_thread::sleep_for(10ms);
  if (ended != child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ADD_FAILURE() << "the child waited for a holder it does not have";
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// A call's limit ends the wait on any thread, with no stop check to ask
// (as on a thread other than Python's main one); a limit already passed
// ends it at once, and the turn given back in time is taken.
TEST(RefreshTurn, ACallsLimitEndsTheWaitForIt) {
  RefreshTurn turn;
  Holder holder(turn);
  for (auto limit : {0ms, 200ms}) {
    SCOPED_TRACE(limit.count());
    std::future<Outcome> waiting =
        std::async(std::launch::async, [&] { return turn.take({}, Clock::now() + limit); });
    ASSERT_EQ(waiting.wait_for(kHeld / 2), std::future_status::ready);
    EXPECT_EQ(waiting.get(), Outcome::TimedOut);
  }
  std::future<Outcome> waiting =
      std::async(std::launch::async, [&] { return turn.take({}, Clock::now() + kHeld * 2); });
  holder.give_back();
  EXPECT_EQ(waiting.get(), Outcome::Taken);
}

// A child forked while a thread of the parent holds the turn (renewing
// over the network) has no such thread: its first call takes the turn.
TEST(RefreshTurn, AChildForkedWhileAnotherThreadHoldsItTakesIt) {
  RefreshTurn turn;
  Holder holder(turn);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(turn.take({}) == Outcome::Taken ? 0 : 1);
  expect_success_at_once(child);
}

// A wait for the turn from which a signal handler forks (the stop check's
// question): the child has no holder, and takes the turn at once.
TEST(RefreshTurn, AWaitThatCrossesAForkTakesTheTurnInTheChild) {
  RefreshTurn turn;
  Holder holder(turn);
  pid_t forked = -1;
  const http::StopCheck forking([&] {
    if (forked != -1) return forked > 0;  // the parent's wait ends at its next question
    forked = ::fork();
    return false;
  });
  const Outcome outcome = turn.take(forking, Clock::now() + kHeld);
  if (forked == 0) {
    const bool took = outcome == Outcome::Taken;
    turn.give_back();
    ::_exit(took && turn.take({}) == Outcome::Taken ? 0 : 1);
  }
  EXPECT_EQ(outcome, Outcome::Stopped);
  ASSERT_GT(forked, 0);
  expect_success_at_once(forked);
}

}  // namespace
}  // namespace orvik::api
