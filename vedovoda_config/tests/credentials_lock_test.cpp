// The store's lock between processes: real child processes hold it, and are
// killed or forked while they do; a pipe tells each step when to go.
#include <orvik/vedovoda/credentials_lock.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "store_files.hpp"

namespace orvik::vedovoda {
namespace {

using namespace std::chrono_literals;
using Refusal = CredentialsLock::Refusal;
using testing::TempDir;
namespace fs = std::filesystem;

// Long enough never to pass on a loaded machine: a lock that is never given
// back fails the test by the refusal, not by a clock.
constexpr auto kLongWait = std::chrono::milliseconds(60s);

// A child process that runs `body`, then reports on its pipe and waits to
// be told to end (or killed).
class Child {
 public:
  explicit Child(const std::function<void()>& body) {
    int to_parent[2], to_child[2];
    EXPECT_EQ(::pipe(to_parent), 0);
    EXPECT_EQ(::pipe(to_child), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_parent[0]);
      ::close(to_child[1]);
      body();
      char ready = 'r';
      if (::write(to_parent[1], &ready, 1) != 1) ::_exit(2);
      char end;
      (void)!::read(to_child[0], &end, 1);
      ::_exit(0);
    }
    ::close(to_parent[1]);
    ::close(to_child[0]);
    from_child_ = to_parent[0];
    to_child_ = to_child[1];
    char ready = 0;
    EXPECT_EQ(::read(from_child_, &ready, 1), 1);
  }
  ~Child() {
    ::close(to_child_);  // the child reads its end and exits
    ::close(from_child_);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  void kill() const { ::kill(pid_, SIGKILL); }

 private:
  pid_t pid_ = -1;
  int from_child_ = -1;
  int to_child_ = -1;
};

bool free_now(const fs::path& store) {
  auto lock = CredentialsLock::take(store, 0ms, {});
  return lock && lock->held();
}

TEST(CredentialsLock, AnotherHolderKeepsItUntilItsProcessDies) {
  TempDir store;
  Child holder([&] {
    auto lock = CredentialsLock::take(store.path(), kLongWait, {});
    if (!lock || !lock->held()) ::_exit(3);
    new CredentialsLock(std::move(lock).value());  // kept until the process ends
  });
  EXPECT_FALSE(free_now(store.path()));
  auto refused = CredentialsLock::take(store.path(), 0ms, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Refusal::TimedOut);

  // A stop check that says stop ends the wait.
  const http::StopCheck stopped(std::function<bool()>{});
  stopped.stop();
  auto stopping = CredentialsLock::take(store.path(), kLongWait, stopped);
  ASSERT_FALSE(stopping);
  EXPECT_EQ(stopping.error(), Refusal::Stopped);

  holder.kill();
  auto next = CredentialsLock::take(store.path(), kLongWait, {});
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->held());
  EXPECT_EQ(testing::mode_of(store.path() / CredentialsLock::kFileName), 0600u);
}

TEST(CredentialsLock, AChildForkedWhileItIsHeldDoesNotKeepIt) {
  TempDir store;
  std::optional<Child> child;
  {
    auto lock = CredentialsLock::take(store.path(), kLongWait, {});
    ASSERT_TRUE(lock && lock->held());
    child.emplace([] {});
    EXPECT_FALSE(free_now(store.path()));
  }
  // The child still runs, with its copy of the descriptor closed.
  EXPECT_TRUE(free_now(store.path()));
}

TEST(CredentialsLock, WhereNoLockFileCanBeHadTheCallerGoesOnWithout) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"a directory", [](const fs::path& path) { fs::create_directory(path); }},
      {"a link", [](const fs::path& path) { fs::create_symlink("elsewhere", path); }},
      {"no store", [](const fs::path& path) { fs::remove(path.parent_path()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir store;
    c.plant(store.path() / CredentialsLock::kFileName);
    auto lock = CredentialsLock::take(store.path(), kLongWait, {});
    ASSERT_TRUE(lock);
    EXPECT_FALSE(lock->held());
  }
}

}  // namespace
}  // namespace orvik::vedovoda
