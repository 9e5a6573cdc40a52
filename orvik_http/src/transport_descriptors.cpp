#include "transport_descriptors.hpp"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

#include "orvik/http/process_local.hpp"
#include "signal_free_thread.hpp"

namespace orvik::http {
namespace {

// One bit per descriptor number below the limit (a higher one goes
// unrecorded, and a child keeps it, as it would without this), the file
// each recorded number held when it was opened, and one past the highest
// number recorded since the process began. Read and written under `guard`
// alone.
constexpr int kRecordable = 1 << 16;
std::array<std::uint64_t, kRecordable / 64> recorded;
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};
// Untouched pages of it take no memory: only those of numbers in use.
std::array<FileIdentity, kRecordable> identities;
int recorded_end = 0;

// Held while a socket is opened and recorded, or forgotten and closed, and
// by `fork` from before it copies the process until after: a child finds
// every socket of ours recorded. Nothing else is done under it.
std::mutex guard;

void record_locked(int fd) {
  if (fd < 0 || fd >= kRecordable) return;
  struct stat status {};
  // Unknown, it stays unrecorded: a child keeps its copy.
  if (::fstat(fd, &status) != 0) return;
  identities[fd] = {status.st_dev, status.st_ino};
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

// Runs in the child alone, before `fork` returns there: fstat() and
// close() are all it calls, as only async-signal-safe work is allowed
// there. A number that holds another file than the one recorded is not
// ours (a socket libcurl closed some other way, its number taken since):
// it is left as it is.
void after_fork_in_child() {
  for (int word = 0; word * 64 < recorded_end; ++word) {
    for (std::uint64_t bits = std::exchange(recorded[word], 0); bits != 0; bits &= bits - 1) {
      const int fd = word * 64 + std::countr_zero(bits);
      struct stat status {};
      if (::fstat(fd, &status) == 0 && status.st_dev == identities[fd].device &&
          status.st_ino == identities[fd].inode)
        ::close(fd);
    }
  }
  recorded_end = 0;
  guard.unlock();
}

#if defined(__x86_64__) && !defined(__ILP32__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kAuditArch = 0;
#endif

constexpr sock_filter statement(std::uint16_t code, std::uint32_t k) {
  return sock_filter{code, 0, 0, k};
}
constexpr sock_filter jump_if_equal(std::uint32_t k, std::uint8_t if_equal, std::uint8_t if_not) {
  return sock_filter{BPF_JMP | BPF_JEQ | BPF_K, if_equal, if_not, k};
}

// The system calls with which a libcurl makes a multi handle's wakeup
// channel; curl_multi_init makes nothing else with them.
constexpr std::array kWakeupChannelCalls{
    __NR_socketpair, __NR_pipe2, __NR_eventfd2,
#ifdef __NR_pipe
    __NR_pipe,
#endif
#ifdef __NR_eventfd
    __NR_eventfd,
#endif
};

// A filter failing those calls with EMFILE (a full descriptor table, which
// libcurl takes as "no wakeup pair"), for this architecture's calls only;
// every other call, and any call of another architecture, goes on.
constexpr auto wakeup_channel_filter() {
  constexpr std::size_t calls = kWakeupChannelCalls.size();
  std::array<sock_filter, calls + 5> program{};
  std::size_t at = 0;
  program[at++] = statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  program[at++] = jump_if_equal(kAuditArch, 0, static_cast<std::uint8_t>(calls + 1));
  program[at++] = statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
  for (std::size_t i = 0; i < calls; ++i) {
    // To the failing return after the last comparison, else on.
    program[at++] = jump_if_equal(static_cast<std::uint32_t>(kWakeupChannelCalls[i]),
                                  static_cast<std::uint8_t>(calls - i), 0);
  }
  program[at++] = statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  program[at++] = statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EMFILE & SECCOMP_RET_DATA));
  return program;
}

constinit const auto kWakeupChannelFilter = wakeup_channel_filter();

// Filters this thread's own calls (a filter binds the thread that installs
// it and the threads it makes, none here); false where it cannot.
bool fail_wakeup_channels_on_this_thread() {
  if (kAuditArch == 0) return false;
  sock_fprog program{static_cast<unsigned short>(kWakeupChannelFilter.size()),
                     const_cast<sock_filter*>(kWakeupChannelFilter.data())};
  // prctl, which sandboxes that filter system calls let through more often
  // than seccomp().
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

// Multi handles are made this many at a time on one thread, so that the
// thread and its filter cost each an eighth; those not taken at once wait
// for the next ones needed (some 6 KiB each, and no descriptor).
constexpr std::size_t kMadeTogether = 8;

struct MultiInit {
  bool filtered = false;
  std::array<CURLM*, kMadeTogether> made{};
};

void* init_multi_handles_without_wakeup(void* init) {
  MultiInit& out = *static_cast<MultiInit*>(init);
  // Unfiltered, no handle is made here: the caller makes it.
  out.filtered = fail_wakeup_channels_on_this_thread();
  if (out.filtered) {
    for (CURLM*& multi : out.made) multi = curl_multi_init();
  }
  return nullptr;
}

// A small stack, as the thread runs curl_multi_init alone.
constexpr std::size_t kInitStack = 256 * 1024;

// Fills `init` on a thread of its own; false when none could be started.
bool init_on_a_thread_of_its_own(MultiInit& init) {
  // No handler of the program's runs under the filter.
  pthread_t thread;
  const bool started = start_signal_free_thread(&init_multi_handles_without_wakeup, &init,
                                                /*joinable=*/true, kInitStack, &thread) == 0;
  if (started) ::pthread_join(thread, nullptr);
  return started;
}

// The handles made and not yet taken, the process's own: a child leaves its
// parent's as they are (a thread of the parent's may have held the lock).
// One thread at a time makes more; others that find none wait for its
// (a few tens of microseconds), rather than make some to throw away.
struct SpareMultiHandles {
  std::mutex mutex;
  std::condition_variable made;
  bool making = false;
  // Set where the filter cannot be installed: the handles are made as
  // usual from then on.
  bool unfiltered = false;
  std::array<CURLM*, kMadeTogether> handles{};
  std::size_t count = 0;
};

SpareMultiHandles& spare_multi_handles() {
  // Never destroyed: what is spare at exit is memory only.
  static auto* const spares = new ProcessLocal<SpareMultiHandles>;
  return spares->get();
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

CURLM* open_multi_handle() {
  SpareMultiHandles& spares = spare_multi_handles();
  bool unfiltered = false;
  {
    std::unique_lock lock(spares.mutex);
    spares.made.wait(lock, [&] { return spares.count > 0 || !spares.making; });
    if (spares.count > 0) return std::exchange(spares.handles[--spares.count], nullptr);
    unfiltered = spares.unfiltered;
    if (!unfiltered) spares.making = true;
  }
  // Made without the lock held, as it may take a while.
  if (unfiltered) return curl_multi_init();
  MultiInit init;
  const bool started = init_on_a_thread_of_its_own(init);
  const bool filtered = started && init.filtered;
  {
    std::lock_guard lock(spares.mutex);
    spares.making = false;
    // A thread that could not start may start next time.
    spares.unfiltered = started && !init.filtered;
    // Out of memory, some may be null, as curl_multi_init gives them.
    for (std::size_t i = 1; i < init.made.size(); ++i) {
      if (init.made[i] != nullptr) spares.handles[spares.count++] = init.made[i];
    }
  }
  spares.made.notify_all();
  return filtered ? init.made[0] : curl_multi_init();
}

}  // namespace orvik::http
