#include "files.hpp"

#include <orvik/url/utf8.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace orvik::vedovoda {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Expected<std::string, IoError> read_text_file(const std::filesystem::path& path,
                                              std::size_t max_bytes) {
  // Without O_NONBLOCK opening a FIFO waits for a writer that may never come.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return Unexpected(IoError::last_system_error());
  struct stat status;
  if (::fstat(file.get(), &status) != 0) return Unexpected(IoError::last_system_error());
  if (S_ISDIR(status.st_mode)) return Unexpected(IoError::from_errno(EISDIR));
  // Devices, FIFOs and sockets may never end (/dev/zero) or block a read.
  if (!S_ISREG(status.st_mode)) {
    return Unexpected(
        IoError{std::make_error_code(std::errc::invalid_argument), "not a regular file"});
  }
  const auto too_large = [max_bytes] {
    return IoError{std::make_error_code(std::errc::file_too_large),
                   "file larger than " + std::to_string(max_bytes) + " bytes"};
  };
  if (static_cast<std::uintmax_t>(status.st_size) > max_bytes) return Unexpected(too_large());
  std::string text;
  text.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return Unexpected(IoError::last_system_error());
    }
    if (count == 0) break;
    // The file may grow while it is read.
    if (text.size() + static_cast<std::size_t>(count) > max_bytes) return Unexpected(too_large());
    text.append(buffer, static_cast<std::size_t>(count));
  }
  if (!orvik::url::is_valid_utf8(text)) {
    return Unexpected(IoError{std::make_error_code(std::errc::illegal_byte_sequence),
                              "stream did not contain valid UTF-8"});
  }
  return text;
}

bool has_metadata(const std::filesystem::path& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

bool is_plain_file(const std::filesystem::path& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

Expected<void, IoError> make_directories(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  int error = errno;
  if (error == ENOENT && path.has_parent_path() && path.parent_path() != path) {
    if (auto parent = make_directories(path.parent_path()); !parent) return parent;
    if (::mkdir(path.c_str(), 0700) == 0) return {};
    error = errno;
  }
  if (error == EEXIST) {
    struct stat status;
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return {};
    return Unexpected(IoError{std::make_error_code(std::errc::file_exists),
                              "the path exists and is not a directory"});
  }
  return Unexpected(IoError::from_errno(error));
}

Expected<void, IoError> sync_directory(const std::filesystem::path& path,
                                       const std::function<int(int fd)>& fsync) {
  FileDescriptor directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0 || fsync(directory.get()) != 0)
    return Unexpected(IoError::last_system_error());
  return {};
}

}  // namespace orvik::vedovoda
