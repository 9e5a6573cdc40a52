#pragma once

#include <orvik/expected.hpp>
#include <orvik/http/stop_check.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::vedovoda {

// The advisory lock that this module's processes take on a file of the
// store's own around a renewal of stored credentials and its write-back, so
// that two processes never spend one refresh token twice. It is `flock`'s:
// the system drops it when the last descriptor of its opening closes, so a
// killed holder never blocks the next, and a child forked while it is held
// closes its copy at once. The lock, and its wait, belong to the process
// that took them: in such a child the lock is gone (never used or closed
// again there: its descriptor's number may be another file's by then), and
// a wait that crosses the fork goes on with a lock file opening of the
// child's own. The command-line tool takes no such lock: what it writes
// meanwhile is met by the write-back's own check.
//
// The file is the module's own, so it also notes, for the processes that
// take the lock after, the refresh tokens never to be sent again (an
// issuer refused them, or they were spent by a renewal whose credentials
// could not be saved): by a digest of each with where it was sent, never a
// token.
class CredentialsLock {
 public:
  // In the store directory, beside "config": never a context's credential
  // file (those are in "credentials"), and no name of the tool's.
  static constexpr std::string_view kFileName = ".orvik-credentials.lock";

  // A refresh token known again by a SHA-256 digest (the caller's: of the
  // token and the issuer and client it was sent to).
  using Digest = std::array<unsigned char, 32>;

  enum class Refusal {
    // Another holder kept it for the whole wait.
    TimedOut,
    // The call's stop check said stop while it waited.
    Stopped,
  };

  struct Seams {
    // Runs between the opening of the lock file and its registration for
    // the fork handler: a fork meanwhile waits for both.
    std::function<void()> after_open;
  };

  // Takes the lock, waiting up to `wait` while another holds it and asking
  // `should_stop` meanwhile. Where the lock file cannot be opened or made
  // (a directory or a link there, a read-only store) or the file system
  // locks nothing, the result holds nothing, and `unavailable` says why:
  // the caller goes on without the lock.
  static Expected<CredentialsLock, Refusal> take(const std::filesystem::path& store_dir,
                                                 std::chrono::milliseconds wait,
                                                 const http::StopCheck& should_stop,
                                                 const Seams& seams = {});

  CredentialsLock(CredentialsLock&& other) noexcept
      : fd_(other.fd_),
        writable_(other.writable_),
        registered_(other.registered_),
        forks_(other.forks_),
        unavailable_(std::move(other.unavailable_)) {
    other.fd_ = -1;
  }
  CredentialsLock& operator=(CredentialsLock&&) = delete;
  ~CredentialsLock();

  // False also in a child forked since it was taken: the lock is the
  // parent's.
  bool held() const noexcept;
  // When none is held: the lock file's path and why, e.g. "/home/u/.vedovoda/
  // .orvik-credentials.lock is a directory".
  const std::string& unavailable() const noexcept { return unavailable_; }

  // Why a refresh token is never sent again.
  enum class Note {
    // Its issuer refused it.
    Refused,
    // A renewal spent it, and the credentials it brought could not be
    // saved: the store still holds it, and an issuer that detects reuse
    // would end the whole login when it came again.
    Spent,
  };
  // What a holder noted of the refresh token, if anything; never anything
  // when none is held.
  std::optional<Note> noted(const Digest& token) const;
  // Notes it, in place of an earlier note of it, with the few noted last;
  // nothing where none is held or the file is someone else's (opened
  // read-only).
  void note(const Digest& token, Note why) const;

 private:
  CredentialsLock(int fd, bool writable, bool registered, std::uint64_t forks)
      : fd_(fd), writable_(writable), registered_(registered), forks_(forks) {}
  explicit CredentialsLock(std::string unavailable) : unavailable_(std::move(unavailable)) {}

  int fd_ = -1;
  bool writable_ = false;
  // Whether the fork handler knows the descriptor (and closes it in a
  // child).
  bool registered_ = false;
  // The forks the handler had seen when the file was opened.
  std::uint64_t forks_ = 0;
  std::string unavailable_;
};

}  // namespace orvik::vedovoda
