// The store's lock between processes: real child processes hold it, and are
// killed or forked while they do; a pipe tells each step when to go.
#include <orvik/vedovoda/credentials_lock.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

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

// A fork while another thread opens the lock file waits until the opening
// is known to the fork handler: the child never keeps a copy of the
// description the parent then locks. The seam widens the window between the
// opening and the registration.
TEST(CredentialsLock, AForkWhileTheLockFileIsOpenedDoesNotKeepTheLock) {
  TempDir store;
  std::promise<void> opened;
  std::atomic<bool> forking{false};
  CredentialsLock::Seams seams;
  seams.after_open = [&] {
    opened.set_value();
    while (!forking) std::this_thread::yield();
    std::this_thread::sleep_for(200ms);  // the fork, unguarded, happens now
  };
  std::promise<void> release;
  std::thread taker([&] {
    auto lock = CredentialsLock::take(store.path(), kLongWait, {}, seams);
    EXPECT_TRUE(lock && lock->held());
    release.get_future().wait();
  });
  opened.get_future().wait();
  forking = true;
  std::optional<Child> child;
  child.emplace([] {});
  release.set_value();
  taker.join();
  // The child still runs; the parent has given the lock back.
  EXPECT_TRUE(free_now(store.path()));
}

// Whatever stands at the lock file's path, the caller goes on without the
// lock, told which path and why.
TEST(CredentialsLock, WhereNoLockFileCanBeHadTheCallerIsToldWhy) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> plant;
    std::string why;
  } cases[] = {
      {"a directory", [](const fs::path& path) { fs::create_directory(path); }, "is a directory"},
      {"a link to a file",
       [](const fs::path& path) {
         testing::write_file(path.parent_path() / "elsewhere", "");
         fs::create_symlink("elsewhere", path);
       },
       "is a symbolic link"},
      {"a dangling link", [](const fs::path& path) { fs::create_symlink("elsewhere", path); },
       "is a symbolic link"},
      {"a FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "is a FIFO"},
      {"a socket",
       [](const fs::path& path) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       "is a socket"},
      {"no store", [](const fs::path& path) { fs::remove(path.parent_path()); },
       "cannot be opened: No such file or directory"},
      // The superuser reads any file.
      {"a file the user cannot read",
       [](const fs::path& path) {
         testing::write_file(path, "");
         fs::permissions(path, fs::perms::none);
       },
       ::geteuid() == 0 ? "" : "cannot be opened: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.why.empty()) continue;
    TempDir store;
    const fs::path path = store.path() / CredentialsLock::kFileName;
    c.plant(path);
    auto lock = CredentialsLock::take(store.path(), kLongWait, {});
    ASSERT_TRUE(lock);
    EXPECT_FALSE(lock->held());
    EXPECT_EQ(lock->unavailable(), path.string() + " " + c.why);
    EXPECT_FALSE(lock->notes_refused({}));
  }
}

// The lock file notes the refresh tokens that were refused, for the
// holders after: the last sixteen, by digest; what is not a note (a write
// cut short) is passed over.
TEST(CredentialsLock, RefusedRefreshTokensAreNotedForTheNextHolder) {
  TempDir store;
  const auto token = [](int i) {
    CredentialsLock::Digest digest{};
    digest[0] = static_cast<unsigned char>(i);
    digest[31] = 0xab;
    return digest;
  };
  {
    auto lock = CredentialsLock::take(store.path(), kLongWait, {});
    ASSERT_TRUE(lock && lock->held());
    EXPECT_FALSE(lock->notes_refused(token(1)));
    lock->note_refused(token(1));
    lock->note_refused(token(1));
  }
  const fs::path path = store.path() / CredentialsLock::kFileName;
  EXPECT_EQ(testing::read_file(path), "refused 01" + std::string(60, '0') + "ab\n");
  {
    auto lock = CredentialsLock::take(store.path(), kLongWait, {});
    ASSERT_TRUE(lock && lock->held());
    EXPECT_TRUE(lock->notes_refused(token(1)));
    EXPECT_FALSE(lock->notes_refused(token(2)));
    for (int i = 2; i <= 17; ++i) lock->note_refused(token(i));
    EXPECT_FALSE(lock->notes_refused(token(1)));
    EXPECT_TRUE(lock->notes_refused(token(2)));
    EXPECT_TRUE(lock->notes_refused(token(17)));
  }
  testing::write_file(path, "refused 0" + std::string(61, '0') + "ab\nrefused 01");
  auto lock = CredentialsLock::take(store.path(), kLongWait, {});
  ASSERT_TRUE(lock && lock->held());
  EXPECT_TRUE(lock->notes_refused(token(0)));
  EXPECT_FALSE(lock->notes_refused(token(1)));
}

}  // namespace
}  // namespace orvik::vedovoda
