#pragma once

#include <orvik/expected.hpp>
#include <orvik/http/stop_check.hpp>

#include <chrono>
#include <filesystem>
#include <string_view>

namespace orvik::vedovoda {

// The advisory lock that this module's processes take on a file of the
// store's own around a renewal of stored credentials and its write-back, so
// that two processes never spend one refresh token twice. It is `flock`'s:
// the system drops it when the last descriptor of its opening closes, so a
// killed holder never blocks the next, and a child forked while it is held
// closes its copy at once. The command-line tool takes no such lock: what
// it writes meanwhile is met by the write-back's own check.
class CredentialsLock {
 public:
  // In the store directory, beside "config": never a context's credential
  // file (those are in "credentials"), and no name of the tool's.
  static constexpr std::string_view kFileName = ".orvik-credentials.lock";

  enum class Refusal {
    // Another holder kept it for the whole wait.
    TimedOut,
    // The call's stop check said stop while it waited.
    Stopped,
  };

  // Takes the lock, waiting up to `wait` while another holds it and asking
  // `should_stop` meanwhile. Where the lock file cannot be opened or made
  // (a read-only store) or the file system locks nothing, the result holds
  // nothing: the caller goes on without the lock.
  static Expected<CredentialsLock, Refusal> take(const std::filesystem::path& store_dir,
                                                 std::chrono::milliseconds wait,
                                                 const http::StopCheck& should_stop);

  CredentialsLock(CredentialsLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  CredentialsLock& operator=(CredentialsLock&&) = delete;
  ~CredentialsLock();

  bool held() const noexcept { return fd_ >= 0; }

 private:
  explicit CredentialsLock(int fd) : fd_(fd) {}

  int fd_ = -1;
};

}  // namespace orvik::vedovoda
