// The store's lock between processes: real child processes hold it, and are
// killed or forked while they do; a pipe tells each step when to go.
#include <orvik/vedovoda/credentials_lock.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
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

CredentialsLock::Digest token(int i) {
  CredentialsLock::Digest digest{};
  digest[0] = static_cast<unsigned char>(i);
  digest[31] = 0xab;
  return digest;
}

std::string note(int i, std::string_view word = "refused") {
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", i);
  return std::string(word) + " " + hex + std::string(60, '0') + "ab\n";
}

// The descriptor this process has open on `path`; -1 when none.
int descriptor_of(const fs::path& path) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == path) return std::stoi(entry.path().filename());
  }
  return -1;
}

// A file of the program that a child opens once it has forked: it gets the
// lowest free number, here `number`, the one the child's fork handler
// closed. What the child then finds in it, and whether it is still open.
class ProgramFile {
 public:
  static constexpr std::string_view kText = "line 1\nline 2\nline 3\n";
  ProgramFile(const fs::path& path, int number) : path_(path), number_(number) {
    testing::write_file(path, std::string(kText));
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd != number_) {
      ::dup3(fd, number_, O_CLOEXEC);
      ::close(fd);
    }
  }
  bool intact() const {
    return ::fcntl(number_, F_GETFD) != -1 && testing::read_file(path_) == kText;
  }

 private:
  fs::path path_;
  int number_;
};

// The child's exit status after `waitpid`, 99 when it did not end normally.
int exit_code_of(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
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
    EXPECT_FALSE(lock->noted({}));
  }
}

// The lock file notes the refresh tokens never to be sent again, refused
// or spent, for the holders after: the last sixteen, by digest, each with
// its last note; what is not a note (a write cut short) is passed over.
TEST(CredentialsLock, RefusedAndSpentRefreshTokensAreNotedForTheNextHolder) {
  using Note = CredentialsLock::Note;
  TempDir store;
  {
    auto lock = CredentialsLock::take(store.path(), kLongWait, {});
    ASSERT_TRUE(lock && lock->held());
    EXPECT_FALSE(lock->noted(token(1)));
    lock->note(token(1), Note::Refused);
    lock->note(token(1), Note::Refused);
    lock->note(token(2), Note::Refused);
    lock->note(token(2), Note::Spent);
  }
  const fs::path path = store.path() / CredentialsLock::kFileName;
  EXPECT_EQ(testing::read_file(path), note(1) + note(2, "spent"));
  {
    auto lock = CredentialsLock::take(store.path(), kLongWait, {});
    ASSERT_TRUE(lock && lock->held());
    EXPECT_EQ(lock->noted(token(1)), Note::Refused);
    EXPECT_EQ(lock->noted(token(2)), Note::Spent);
    EXPECT_FALSE(lock->noted(token(3)));
    for (int i = 3; i <= 17; ++i) lock->note(token(i), Note::Refused);
    EXPECT_FALSE(lock->noted(token(1)));
    EXPECT_EQ(lock->noted(token(2)), Note::Spent);
    EXPECT_EQ(lock->noted(token(17)), Note::Refused);
  }
  testing::write_file(path, "refused 0" + std::string(61, '0') + "ab\nrefused 01");
  auto lock = CredentialsLock::take(store.path(), kLongWait, {});
  ASSERT_TRUE(lock && lock->held());
  EXPECT_TRUE(lock->noted(token(0)));
  EXPECT_FALSE(lock->noted(token(1)));
}

// The notes are read line by line: a line of another form before them (a
// program's, of any length, or a write cut short) hides none, and a
// rewrite keeps them.
TEST(CredentialsLock, ALineOfAnotherFormHidesNoNoteAfterIt) {
  for (const std::string& line : {std::string("written by another program"),
                                  std::string(2000, 'x'), note(9).substr(0, 30)}) {
    SCOPED_TRACE(line.size());
    TempDir store;
    const fs::path path = store.path() / CredentialsLock::kFileName;
    testing::write_file(path, line + "\n" + note(3) + "refused 0a1\n" + note(4, "spent") +
                                  "refused 05");
    {
      auto lock = CredentialsLock::take(store.path(), kLongWait, {});
      ASSERT_TRUE(lock && lock->held());
      EXPECT_EQ(lock->noted(token(3)), CredentialsLock::Note::Refused);
      EXPECT_EQ(lock->noted(token(4)), CredentialsLock::Note::Spent);
      EXPECT_FALSE(lock->noted(token(5)));
      lock->note(token(6), CredentialsLock::Note::Refused);
    }
    EXPECT_EQ(testing::read_file(path), note(3) + note(4, "spent") + note(6));
  }
}

// A wait for the lock from which a signal handler forks (the stop check's
// question): the child's fork handler closed the descriptor the wait used,
// and the child's next file gets its number. The child waits on with a lock
// file opening of its own, and neither locks, reads, writes nor closes that
// file; the parent's wait goes on as before.
TEST(CredentialsLock, AWaitThatCrossesAForkGoesOnWithTheChildsOwnLock) {
  TempDir store;
  const fs::path lock_path = store.path() / CredentialsLock::kFileName;
  std::optional<Child> holder;
  holder.emplace([&] {
    auto lock = CredentialsLock::take(store.path(), kLongWait, {});
    if (!lock || !lock->held()) ::_exit(3);
    new CredentialsLock(std::move(lock).value());  // kept until the process ends
  });
  pid_t forked = -1;
  std::optional<ProgramFile> program;
  const http::StopCheck forking([&] {
    if (forked != -1) return false;
    const int number = descriptor_of(lock_path);
    forked = ::fork();
    if (forked == 0) {
      program.emplace(store.path() / "program.txt", number);
    } else {
      EXPECT_NE(number, -1);
      holder->kill();  // the lock is free from now on
    }
    return false;
  });
  bool held = false;
  {
    auto lock = CredentialsLock::take(store.path(), kLongWait, forking);
    held = lock && lock->held();
    if (held && forked == 0) lock->note(token(7), CredentialsLock::Note::Refused);
  }
  if (forked == 0)
    ::_exit(!held ? 4 : !program->intact() ? 5 : testing::read_file(lock_path) != note(7) ? 6 : 0);
  EXPECT_TRUE(held);
  ASSERT_GT(forked, 0);
  EXPECT_EQ(exit_code_of(forked), 0);
}

// A lock held as the process forks (during a grant) is gone in the child:
// nothing is read from or noted in the file that has its number by then,
// and the number is not closed again.
TEST(CredentialsLock, ALockHeldAsTheProcessForksIsGoneInTheChild) {
  TempDir store;
  const fs::path lock_path = store.path() / CredentialsLock::kFileName;
  testing::write_file(lock_path, note(8));
  std::optional<CredentialsLock> lock;
  {
    auto taken = CredentialsLock::take(store.path(), kLongWait, {});
    ASSERT_TRUE(taken && taken->held());
    lock.emplace(std::move(taken).value());
  }
  const int number = descriptor_of(lock_path);
  const pid_t child = ::fork();
  if (child == 0) {
    ProgramFile program(store.path() / "program.txt", number);
    const bool gone = !lock->held() && !lock->noted(token(8));
    lock->note(token(9), CredentialsLock::Note::Refused);
    lock.reset();
    ::_exit(!gone ? 4 : !program.intact() ? 5 : 0);
  }
  EXPECT_EQ(exit_code_of(child), 0);
  EXPECT_TRUE(lock->noted(token(8)));
  EXPECT_EQ(testing::read_file(lock_path), note(8));
}

}  // namespace
}  // namespace orvik::vedovoda
