#include <orvik/vedovoda/store.hpp>

#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

namespace orvik::vedovoda {
namespace {

constexpr int max_name_attempts = 65536;

std::string random_temp_name() {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name += alphabet[pick(generator)];
  return name;
}

Expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return IoError::last_system_error();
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

Expected<void, ConfigError> atomic_write(const std::filesystem::path& target,
                                         std::string_view bytes) {
  const std::filesystem::path directory =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::optional<TempFile> temp;
  for (int attempt = 0; attempt < max_name_attempts && !temp; ++attempt) {
    std::filesystem::path candidate = directory / random_temp_name();
    // O_NOFOLLOW with O_EXCL: a link planted under the name is never followed.
    const int fd =
        ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      temp.emplace(std::move(candidate), fd);
    } else if (errno != EEXIST) {
      return ConfigError::io("failed to create temp file in " + directory.string(),
                             IoError::last_system_error());
    }
  }
  if (!temp) {
    return ConfigError::io(
        "failed to create temp file in " + directory.string(),
        IoError{std::make_error_code(std::errc::file_exists), "too many temporary files exist"});
  }
  // The creation mode passes through the umask; the file must be exactly 0600.
  if (::fchmod(temp->fd(), 0600) != 0) {
    return ConfigError::io("failed to create temp file in " + directory.string(),
                           IoError::last_system_error());
  }
  if (auto written = write_all(temp->fd(), bytes); !written) {
    return ConfigError::io("failed to write temp file for " + target.string(),
                           std::move(written).error());
  }
  if (::fsync(temp->fd()) != 0) {
    return ConfigError::io("failed to sync temp file for " + target.string(),
                           IoError::last_system_error());
  }
  if (::rename(temp->path().c_str(), target.c_str()) != 0) {
    return ConfigError::io("failed to persist temp file to " + target.string(),
                           IoError::last_system_error());
  }
  temp->mark_persisted();
  temp.reset();
  // Without this the rename itself may be lost in a crash.
  if (auto synced = sync_directory(directory); !synced) {
    return ConfigError::io("failed to sync directory " + directory.string(),
                           std::move(synced).error());
  }
  return {};
}

}  // namespace orvik::vedovoda
