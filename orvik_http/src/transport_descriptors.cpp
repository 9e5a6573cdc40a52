#include "transport_descriptors.hpp"

#include <dirent.h>
#include <linux/sockios.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace orvik::http {
namespace {

// One bit per descriptor number below the limit (a higher one goes
// unrecorded, and a child keeps it, as it would without this), and one past
// the highest number recorded since the process began. Read and written
// under `guard` alone.
constexpr int kRecordable = 1 << 16;
std::array<std::uint64_t, kRecordable / 64> recorded;
int recorded_end = 0;

// Held while a descriptor is opened and recorded, or forgotten and closed
// (a multi handle made, its wakeup pair found), and by `fork` from before it
// copies the process until after: a child finds each number recorded open,
// as the descriptor it records, and none of ours unrecorded but for a
// wakeup pair being closed. A fork waits for a few system calls at most.
std::mutex guard;

void record_locked(int fd) {
  if (fd < 0 || fd >= kRecordable) return;
  recorded[fd / 64] |= std::uint64_t{1} << (fd % 64);
  recorded_end = std::max(recorded_end, fd + 1);
}

void forget_locked(int fd) {
  if (fd < 0 || fd >= kRecordable) return;
  recorded[fd / 64] &= ~(std::uint64_t{1} << (fd % 64));
}

void before_fork() {
  guard.lock();
}

void after_fork_in_parent() {
  guard.unlock();
}

// Runs in the child alone, before `fork` returns there: close() is all it
// calls, as only async-signal-safe work is allowed there.
void after_fork_in_child() {
  for (int word = 0; word * 64 < recorded_end; ++word) {
    for (std::uint64_t bits = std::exchange(recorded[word], 0); bits != 0; bits &= bits - 1)
      ::close(word * 64 + std::countr_zero(bits));
  }
  recorded_end = 0;
  guard.unlock();
}

// The two numbers that a socket pair made next takes (the lowest free),
// unless another thread takes one first; none when they cannot be learnt.
std::optional<std::array<int, 2>> next_pair_numbers() {
  const std::array<int, 2> probe{::eventfd(0, EFD_CLOEXEC), ::eventfd(0, EFD_CLOEXEC)};
  for (const int fd : probe) {
    if (fd >= 0) ::close(fd);
  }
  if (probe[0] < 0 || probe[1] < 0) return std::nullopt;
  return probe;
}

// The bytes waiting in a socket's queue (SIOCINQ: to be read; SIOCOUTQ:
// sent, not yet read by its peer); -1 when unknown or not a socket's.
int queued(int fd, unsigned long queue) {
  int bytes = -1;
  return ::ioctl(fd, queue, &bytes) == 0 ? bytes : -1;
}

bool is_unix_stream_socket(int fd) {
  int domain = 0;
  int type = 0;
  socklen_t size = sizeof(int);
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX)
    return false;
  size = sizeof(int);
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
}

// libcurl tells no one the numbers of a multi handle's wakeup pair, the
// socket pair that curl_multi_init makes: among `candidates`, the two idle
// sockets of which, after curl_multi_wakeup, one has its byte to read and
// the other has it sent, and, once libcurl has read it (curl_multi_poll),
// neither. A descriptor of the program's could pass only by sending and
// reading a byte in step; where other than one of each passes, nothing is
// found.
WakeupPair find_wakeup_pair(CURLM* multi, std::span<const int> candidates) {
  std::vector<int> idle;
  idle.reserve(candidates.size());
  for (const int fd : candidates) {
    if (queued(fd, SIOCINQ) == 0 && queued(fd, SIOCOUTQ) == 0) idle.push_back(fd);
  }
  if (idle.size() < 2 || curl_multi_wakeup(multi) != CURLM_OK) return {};
  WakeupPair pair;
  int found = 0;
  for (const int fd : idle) {
    if (queued(fd, SIOCINQ) == 1) {
      pair.read = fd;
      ++found;
    } else if (queued(fd, SIOCOUTQ) > 0) {
      pair.write = fd;
      ++found;
    }
  }
  curl_multi_poll(multi, nullptr, 0, 0, nullptr);
  if (found != 2 || pair.read < 0 || pair.write < 0 || queued(pair.read, SIOCINQ) != 0 ||
      queued(pair.write, SIOCOUTQ) != 0)
    return {};
  return pair;
}

// The process's unix stream sockets, for when another thread took a number
// that the pair was expected at; none when they cannot be listed.
std::vector<int> unix_stream_sockets() {
  std::vector<int> sockets;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return sockets;
  const int own = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && fd != own && fd < kRecordable &&
        is_unix_stream_socket(static_cast<int>(fd)))
      sockets.push_back(static_cast<int>(fd));
  }
  ::closedir(listing);
  return sockets;
}

}  // namespace

bool watch_transport_descriptors() noexcept {
  static const bool watched =
      ::pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child) == 0;
  return watched;
}

curl_socket_t open_transport_socket(void*, curlsocktype, curl_sockaddr* address) {
  std::lock_guard lock(guard);
  // Closed on exec as well: a program that a child runs holds none either.
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  const int error = errno;
  record_locked(fd);
  errno = error;
  return fd >= 0 ? fd : CURL_SOCKET_BAD;
}

int close_transport_socket(void*, curl_socket_t socket) {
  std::lock_guard lock(guard);
  forget_locked(socket);
  return ::close(socket);
}

CURLM* open_multi_handle(WakeupPair& wakeup) {
  // Under the guard, no other multi handle is made and no connection opened
  // or closed meanwhile, and no fork copies the pair unrecorded.
  std::lock_guard lock(guard);
  // The pair takes the two lowest numbers free, unless a thread of the
  // program's (a server accepting a connection) takes one meanwhile: then
  // the process's sockets are looked through, which costs more.
  const auto expected = next_pair_numbers();
  CURLM* const multi = curl_multi_init();
  if (multi != nullptr && expected) wakeup = find_wakeup_pair(multi, *expected);
  if (multi != nullptr && wakeup.read < 0) wakeup = find_wakeup_pair(multi, unix_stream_sockets());
  record_locked(wakeup.read);
  record_locked(wakeup.write);
  return multi;
}

void close_multi_handle(CURLM* multi, const WakeupPair& wakeup) {
  {
    std::lock_guard lock(guard);
    forget_locked(wakeup.read);
    forget_locked(wakeup.write);
  }
  curl_multi_cleanup(multi);
}

}  // namespace orvik::http
