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
#include <system_error>
#include <thread>
#include <vector>

namespace orvik::vedovoda {
namespace {

// The descriptors of the lock file this process has open, each plus one (0:
// a free place). A child of `fork` would keep the lock held through its
// copy for as long as it lives, with no thread of its own to release it: it
// closes them at once. Lock-free, as the child may only make
// async-signal-safe calls; a process holds few at a time, and one that finds
// no free place goes on unguarded.
std::array<std::atomic<int>, 32> open_locks;

// How many forks made this process, counted by the handler that closes the
// descriptors above in the child: an opening made before the last is not
// this process's, and its number may be another file's by now. Changed only
// in a child, before it has a second thread.
std::atomic<std::uint64_t> forks_seen{0};

std::uint64_t forks_now() noexcept {
  return forks_seen.load(std::memory_order_relaxed);
}

// Held while a lock file is opened and registered, or unregistered and
// closed, and by `fork` from before it copies the process until after: a
// child never gets a descriptor of the lock file that it does not know of.
// The opening waits for no other process (O_NONBLOCK), so a fork waits for
// a few system calls at most.
std::mutex fork_guard;

void before_fork() {
  fork_guard.lock();
}
void after_fork_in_parent() {
  fork_guard.unlock();
}
void after_fork_in_child() {
  forks_seen.fetch_add(1, std::memory_order_relaxed);
  for (auto& place : open_locks) {
    const int fd = place.exchange(0) - 1;
    if (fd >= 0) ::close(fd);
  }
  fork_guard.unlock();
}

void register_fork_handlers() {
  static std::once_flag registered;
  std::call_once(registered,
                 [] { ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child); });
}

bool remember(int fd) {
  for (auto& place : open_locks) {
    int free = 0;
    if (place.compare_exchange_strong(free, fd + 1)) return true;
  }
  return false;
}

void close_lock_file(int fd) {
  std::lock_guard guard(fork_guard);
  for (auto& place : open_locks) {
    int mine = fd + 1;
    if (place.compare_exchange_strong(mine, 0)) break;
  }
  ::close(fd);
}

// Closes an opening of the lock file that this process may close: its own,
// or a copy a fork gave it that the fork handler did not know of. One the
// handler closed is left alone.
void release(int fd, bool registered, std::uint64_t forks) {
  if (fd >= 0 && (forks == forks_now() || !registered)) close_lock_file(fd);
}

std::string system_message(int error) {
  return std::system_category().message(error);
}

// What stands at a path that is not a regular file.
std::string kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "is a symbolic link";
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a FIFO";
  if (S_ISSOCK(mode)) return "is a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
  return "is not a regular file";
}

// Why the lock file could not be opened, the opening having failed with
// `error`.
std::string unopened(const std::filesystem::path& path, int error) {
  struct stat status;
  if (::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    return kind_of(status.st_mode);
  return "cannot be opened: " + system_message(error);
}

struct Opened {
  int fd = -1;
  bool writable = false;
  bool registered = false;
  std::uint64_t forks = 0;
  // Why not, when `fd` is -1.
  std::string why;
};

// The lock file, made when missing, and registered for the fork handler.
Opened open_lock_file(const std::filesystem::path& path, const CredentialsLock::Seams& seams) {
  if (holds_nul(path)) return {.why = "names no file"};
  register_fork_handlers();
  std::lock_guard guard(fork_guard);
  // O_NONBLOCK: a FIFO there must not wait for a writer; O_NOFOLLOW: a link
  // planted there is not followed.
  constexpr int kFlags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  Opened opened;
  opened.fd = ::open(path.c_str(), O_RDWR | kFlags, 0600);
  opened.writable = true;
  if (opened.fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    // Read-only is enough to lock, so a store of someone else's whose lock
    // file exists is still locked; nothing is noted in it.
    opened.fd = ::open(path.c_str(), O_RDONLY | kFlags, 0600);
    opened.writable = false;
  }
  if (opened.fd < 0) return {.why = unopened(path, errno)};
  if (seams.after_open) seams.after_open();
  struct stat status;
  if (::fstat(opened.fd, &status) != 0) {
    const int error = errno;
    ::close(opened.fd);
    return {.why = "cannot be opened: " + system_message(error)};
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(opened.fd);
    return {.why = kind_of(status.st_mode)};
  }
  opened.registered = remember(opened.fd);
  opened.forks = forks_now();
  return opened;
}

// The notes: one line for each refresh token, the word of its note
// ("refused ", "spent ") and its digest in hex.
constexpr std::string_view kWords[] = {"refused ", "spent "};
constexpr std::size_t kHexLength = 64;
// The last ones only: a token is refused or spent once a login, and the
// store soon holds another.
constexpr std::size_t kNotesKept = 16;
// What is read of the file: its notes, and room for lines of other lengths
// (another program's) around them.
constexpr std::size_t kReadLimit = 64 * 1024;

std::string_view word_of(CredentialsLock::Note note) {
  return kWords[note == CredentialsLock::Note::Refused ? 0 : 1];
}

// The token's digest in hex, with the line's end: how each note of it ends.
std::string hex_line_end(const CredentialsLock::Digest& token) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : token) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  hex += '\n';
  return hex;
}

// Reads or writes (`call`: pread or pwrite) the `size` bytes at `data` from
// the file's start, going on after an interruption or a part; how many
// were moved before the end of the file or an error.
template <class Bytes>
std::size_t from_start(ssize_t (*call)(int, Bytes*, std::size_t, off_t), int fd, char* data,
                       std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = call(fd, data + done, size - done, static_cast<off_t>(done));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    done += static_cast<std::size_t>(count);
  }
  return done;
}

// The notes as written, each with its line's end, read line by line: a
// line of any other form (another program's, a write cut short) is passed
// over, and hides none after it.
std::vector<std::string> read_notes(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return {};
  std::string text(std::min<std::size_t>(static_cast<std::size_t>(status.st_size), kReadLimit),
                   '\0');
  text.resize(from_start(::pread, fd, text.data(), text.size()));
  std::vector<std::string> notes;
  const auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  const auto is_note = [&](std::string_view line) {
    return std::ranges::any_of(kWords, [&](std::string_view word) {
      return line.size() == word.size() + kHexLength + 1 && line.starts_with(word) &&
             std::all_of(line.begin() + word.size(), line.end() - 1, is_hex);
    });
  };
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string_view line(text.data() + at, end + 1 - at);
    if (is_note(line)) notes.emplace_back(line);
  }
  return notes;
}

}  // namespace

Expected<CredentialsLock, CredentialsLock::Refusal> CredentialsLock::take(
    const std::filesystem::path& store_dir, std::chrono::milliseconds wait,
    const http::StopCheck& should_stop, const Seams& seams) {
  const std::filesystem::path path = store_dir / kFileName;
  Opened opened = open_lock_file(path, seams);
  if (opened.fd < 0) return CredentialsLock(path.string() + " " + opened.why);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds pause{1};
  for (;;) {
    if (opened.forks != forks_now()) {
      // The stop check's question forked (a signal handler): this is the
      // child, whose fork handler closed the parent's opening. It waits on
      // with one of its own.
      release(opened.fd, opened.registered, opened.forks);
      opened = open_lock_file(path, seams);
      if (opened.fd < 0) return CredentialsLock(path.string() + " " + opened.why);
    }
    if (::flock(opened.fd, LOCK_EX | LOCK_NB) == 0)
      return CredentialsLock(opened.fd, opened.writable, opened.registered, opened.forks);
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      // A file system that locks nothing (ENOLCK, EOPNOTSUPP).
      const int error = errno;
      release(opened.fd, opened.registered, opened.forks);
      return CredentialsLock(path.string() + " cannot be locked: " + system_message(error));
    }
    const bool stop = should_stop.should_stop();
    if (stop || std::chrono::steady_clock::now() >= deadline) {
      release(opened.fd, opened.registered, opened.forks);
      return Unexpected(stop ? Refusal::Stopped : Refusal::TimedOut);
    }
    // Polled: a blocking flock could be ended by nothing but a signal.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        pause, deadline - std::chrono::steady_clock::now()));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

CredentialsLock::~CredentialsLock() {
  release(fd_, registered_, forks_);
}

bool CredentialsLock::held() const noexcept {
  return fd_ >= 0 && forks_ == forks_now();
}

std::optional<CredentialsLock::Note> CredentialsLock::noted(const Digest& token) const {
  if (!held()) return std::nullopt;
  const std::string end = hex_line_end(token);
  const auto notes = read_notes(fd_);
  // The last note of it stands.
  for (auto note = notes.rbegin(); note != notes.rend(); ++note) {
    if (note->ends_with(end))
      return note->starts_with(word_of(Note::Refused)) ? Note::Refused : Note::Spent;
  }
  return std::nullopt;
}

void CredentialsLock::note(const Digest& token, Note why) const {
  if (!held() || !writable_) return;
  const std::string end = hex_line_end(token);
  std::vector<std::string> notes = read_notes(fd_);
  std::erase_if(notes, [&](const std::string& note) { return note.ends_with(end); });
  notes.push_back(std::string(word_of(why)) + end);
  std::string text;
  for (std::size_t i = notes.size() > kNotesKept ? notes.size() - kNotesKept : 0; i < notes.size();
       ++i)
    text += notes[i];
  if (from_start(::pwrite, fd_, text.data(), text.size()) < text.size()) return;
  (void)!::ftruncate(fd_, static_cast<off_t>(text.size()));
  // Synced: a note of a spent token lost in a crash would send it again,
  // and notes are rare.
  (void)!::fsync(fd_);
}

}  // namespace orvik::vedovoda
