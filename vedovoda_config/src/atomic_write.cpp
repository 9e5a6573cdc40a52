/*
 * Writes a file whole through a temporary file beside it: a random ".tmp" name is created
 * exclusively, filled, synced, optionally approved by the caller, renamed over the target, and
 * then the directory is synced. TempFile owns the descriptor and removes the temporary file on
 * every early return until it is marked persisted after the rename. The name source, fsync and
 * rename come through AtomicWriteCalls, so tests can swap them, while the public atomic_write
 * passes system_calls(). is_temp_file_name recognises exactly the names random_temp_name makes,
 * and remove_abandoned_temp_files relies on it to clear what killed writers left.
 */
#include "atomic_write.hpp"

#include <orvik/vedovoda/store.hpp>

#include "files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <random>
#include <string>

namespace orvik::vedovoda {
namespace detail {
namespace {

// Only EEXIST makes the creation loop try another name, so this bounds how long it runs when names
// keep colliding.
constexpr int max_name_attempts = 65536;
constexpr std::string_view temp_prefix = ".tmp";
constexpr std::size_t temp_random_length = 6;

bool is_alphanumeric(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Gives ".tmp" and six characters drawn from 62, for example ".tmpA3x9Qz". Each thread seeds its
// own generator once, so threads never share generator state.
std::string random_temp_name() {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string name(temp_prefix);
  for (std::size_t i = 0; i < temp_random_length; ++i) name += alphabet[pick(generator)];
  return name;
}

// A write may take fewer bytes than asked, so the rest is written again; EINTR retries, and any
// other error returns at once.
Expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Unexpected(IoError::last_system_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// The temporary file until it is renamed: removed if the write goes wrong.
class TempFile {
 public:
  TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // Closes before unlinking. Once renamed, the path names the target, which is why mark_persisted
  // must come first or the new content would be deleted.
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!persisted_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  void mark_persisted() { persisted_ = true; }

 private:
  std::filesystem::path path_;
  int fd_;
  bool persisted_ = false;
};

}  // namespace

// Built once on first use and shared by every later call.
const AtomicWriteCalls& system_calls() {
  static const AtomicWriteCalls calls{
      random_temp_name,
      [](int fd) { return ::fsync(fd); },
      [](const char* from, const char* to) { return ::rename(from, to); },
  };
  return calls;
}

Expected<void, ConfigError> atomic_write(const std::filesystem::path& target,
                                         std::string_view bytes, const AtomicWriteCalls& calls) {
  // No may_replace is given, so the write is never declined and the bool result is dropped.
  ORVIK_TRY(atomic_write_if(target, bytes, calls, {}));
  return {};
}

Expected<bool, ConfigError> atomic_write_if(const std::filesystem::path& target,
                                            std::string_view bytes, const AtomicWriteCalls& calls,
                                            const std::function<bool()>& may_replace) {
  // A bare file name has no parent path; "." puts the temporary file and the directory sync in the
  // current directory.
  const std::filesystem::path directory =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // The path's c_str() would end at the NUL, so such a target fails with EINVAL before anything is
  // created.
  if (holds_nul(target)) {
    return Unexpected(ConfigError::io("failed to create temp file in " + directory.string(),
                                      IoError::from_errno(EINVAL)));
  }
  std::optional<TempFile> temp;
  for (int attempt = 0; attempt < max_name_attempts && !temp; ++attempt) {
    std::filesystem::path candidate = directory / calls.temp_name();
    // O_NOFOLLOW with O_EXCL: a link planted under the name is never followed.
    const int fd =
        ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      temp.emplace(std::move(candidate), fd);
    } else if (errno != EEXIST) {
      return Unexpected(ConfigError::io("failed to create temp file in " + directory.string(),
                                        IoError::last_system_error()));
    }
  }
  // Every one of the attempts met an existing name; this is reported as EEXIST with its own
  // detail.
  if (!temp) {
    return Unexpected(ConfigError::io(
        "failed to create temp file in " + directory.string(),
        IoError{std::make_error_code(std::errc::file_exists), "too many temporary files exist"}));
  }
  // The creation mode passes through the umask; the file must be exactly 0600.
  if (::fchmod(temp->fd(), 0600) != 0) {
    return Unexpected(ConfigError::io("failed to create temp file in " + directory.string(),
                                      IoError::last_system_error()));
  }
  if (auto written = write_all(temp->fd(), bytes); !written) {
    return Unexpected(ConfigError::io("failed to write temp file for " + target.string(),
                                      std::move(written).error()));
  }
  if (calls.fsync(temp->fd()) != 0) {
    return Unexpected(ConfigError::io("failed to sync temp file for " + target.string(),
                                      IoError::last_system_error()));
  }
  // Declining returns false; the TempFile destructor then closes and unlinks the temporary file,
  // leaving the target untouched.
  if (may_replace && !may_replace()) return false;
  if (calls.rename(temp->path().c_str(), target.c_str()) != 0) {
    return Unexpected(ConfigError::io("failed to persist temp file to " + target.string(),
                                      IoError::last_system_error()));
  }
  // Marked before reset, so the destructor only closes the descriptor and does not unlink the path
  // that now names the target.
  temp->mark_persisted();
  temp.reset();
  // Without this the rename itself may be lost in a crash.
  if (auto synced = sync_directory(directory, calls.fsync); !synced) {
    return Unexpected(ConfigError::io("failed to sync directory " + directory.string(),
                                      std::move(synced).error()));
  }
  return true;
}

// Exactly ten characters, ".tmp" then six ASCII letters or digits: ".tmpab12CD" matches, while
// ".tmpab12C" and ".tmpab12C_" do not.
bool is_temp_file_name(std::string_view name) {
  if (name.size() != temp_prefix.size() + temp_random_length || !name.starts_with(temp_prefix)) {
    return false;
  }
  for (const char c : name.substr(temp_prefix.size())) {
    if (!is_alphanumeric(c)) return false;
  }
  return true;
}

// Best effort: an unreadable directory returns at once, and an entry whose stat or unlink fails is
// left as it is.
void remove_abandoned_temp_files(const std::filesystem::path& directory) {
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return;
  const int directory_fd = ::dirfd(listing);
  const std::time_t now = std::time(nullptr);
  const auto abandoned_after =
      std::chrono::duration_cast<std::chrono::seconds>(temp_file_abandoned_after).count();
  while (const dirent* entry = ::readdir(listing)) {
    if (!is_temp_file_name(entry->d_name)) continue;
    struct stat status;
    // Judged by the entry itself: a link is not followed and not removed.
    if (::fstatat(directory_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Age is the wall clock minus the last change; with ten minutes, a file changed 599 seconds
    // ago stays and one changed 600 seconds ago goes.
    if (!S_ISREG(status.st_mode) || now - status.st_mtime < abandoned_after) continue;
    // Removed relative to the opened directory, so a directory swapped in
    // under the same path meanwhile is not touched.
    ::unlinkat(directory_fd, entry->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace detail

Expected<void, ConfigError> atomic_write(const std::filesystem::path& target,
                                         std::string_view bytes) {
  return detail::atomic_write(target, bytes, detail::system_calls());
}

}  // namespace orvik::vedovoda
