#include <orvik/vedovoda/credentials_lock.hpp>

#include "files.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

namespace orvik::vedovoda {
namespace {

// The descriptors of the lock file this process has open, each plus one (0:
// a free place). A child of `fork` would keep the lock held through its
// copy for as long as it lives, with no thread of its own to release it: it
// closes them at once. Lock-free, as the child may only make
// async-signal-safe calls; a process holds few at a time, and one that finds
// no free place goes on unguarded.
std::array<std::atomic<int>, 32> open_locks;

void close_inherited_locks() {
  for (auto& place : open_locks) {
    const int fd = place.exchange(0) - 1;
    if (fd >= 0) ::close(fd);
  }
}

void remember(int fd) {
  static std::once_flag registered;
  std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, close_inherited_locks); });
  for (auto& place : open_locks) {
    int free = 0;
    if (place.compare_exchange_strong(free, fd + 1)) return;
  }
}

void close_lock_file(int fd) {
  for (auto& place : open_locks) {
    int mine = fd + 1;
    if (place.compare_exchange_strong(mine, 0)) break;
  }
  ::close(fd);
}

// The lock file, made when missing; -1 when it cannot be had.
int open_lock_file(const std::filesystem::path& path) {
  if (holds_nul(path)) return -1;
  // Read-only is enough to lock, so a store of someone else's whose lock
  // file exists is still locked. O_NONBLOCK: a FIFO there must not wait for
  // a writer; O_NOFOLLOW: a link planted there is not followed.
  const int fd = ::open(path.c_str(),
                        O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return -1;
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Expected<CredentialsLock, CredentialsLock::Refusal> CredentialsLock::take(
    const std::filesystem::path& store_dir, std::chrono::milliseconds wait,
    const http::StopCheck& should_stop) {
  const int fd = open_lock_file(store_dir / kFileName);
  if (fd < 0) return CredentialsLock(-1);
  // Before the lock is taken: a fork in between must not leave it held.
  remember(fd);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds pause{1};
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return CredentialsLock(fd);
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      // A file system that locks nothing (ENOLCK, EOPNOTSUPP).
      close_lock_file(fd);
      return CredentialsLock(-1);
    }
    if (should_stop.should_stop()) {
      close_lock_file(fd);
      return Unexpected(Refusal::Stopped);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      close_lock_file(fd);
      return Unexpected(Refusal::TimedOut);
    }
    // Polled: a blocking flock could be ended by nothing but a signal.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

CredentialsLock::~CredentialsLock() {
  if (fd_ >= 0) close_lock_file(fd_);
}

}  // namespace orvik::vedovoda
