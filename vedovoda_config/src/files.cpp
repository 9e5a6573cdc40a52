/*
 * Wraps POSIX calls for the configuration files: bounded reading of a regular file as UTF-8 text,
 * a stamp of a file's identity and times, path checks, recursive directory creation and directory
 * sync. Every path is checked for a NUL byte before any system call. read_stamped_text_file takes
 * its stamp from fstat on the open descriptor before reading, then compares it with a second fstat
 * afterwards, so the caller learns whether the text may have changed mid-read.
 */
#include "files.hpp"

#include <orvik/url/utf8.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

namespace orvik::vedovoda {
namespace {

// Owns one descriptor and closes it on scope exit, so every early return below releases it; a
// negative value from a failed open is held but never closed, and copying is deleted so no
// descriptor is closed twice.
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

// 4 KiB is the least size the text grows to once full, so a file that reported size 0 starts at
// 4096 bytes rather than doubling from one.
constexpr std::size_t kFirstGrowth = std::size_t{4} << 10;

}  // namespace

bool holds_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

// Times become nanoseconds since the epoch, e.g. 2 s and 5 ns give 2000000005, so stamps compare
// as plain integers.
FileStamp FileStamp::of(const struct stat& status) {
  const auto nanoseconds = [](const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
  };
  return FileStamp{true,
                   static_cast<std::uint64_t>(status.st_dev),
                   static_cast<std::uint64_t>(status.st_ino),
                   static_cast<std::int64_t>(status.st_size),
                   nanoseconds(status.st_mtim),
                   nanoseconds(status.st_ctim)};
}

FileStamp stamp_of(const std::filesystem::path& path) {
  struct stat status;
  // A NUL in the path or a failed stat, which follows links, yields a value-initialised stamp
  // rather than an error.
  if (holds_nul(path) || ::stat(path.c_str(), &status) != 0) return FileStamp{};
  return FileStamp::of(status);
}

Expected<std::string, IoError> read_text_file(const std::filesystem::path& path,
                                              std::size_t max_bytes) {
  ORVIK_TRY_ASSIGN(StampedText read, read_stamped_text_file(path, max_bytes));
  return std::move(read.text);
}

Expected<StampedText, IoError> read_stamped_text_file(const std::filesystem::path& path,
                                                      std::size_t max_bytes) {
  if (holds_nul(path)) return Unexpected(IoError::from_errno(EINVAL));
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
  // Read straight into the text, never through a buffer on the stack: the
  // caller may be a thread with a small one. One byte more than the file
  // holds lets its end be seen without growing the text.
  std::string text(static_cast<std::size_t>(status.st_size) + 1, '\0');
  // Caps the text at one byte over the limit; the min keeps the +1 from overflowing. With
  // max_bytes 100, most is 101, and a 101st byte proves the file too large.
  const std::size_t most = std::min(max_bytes, SIZE_MAX - 1) + 1;
  std::size_t length = 0;
  for (;;) {
    // E.g. size 10 at open, limit 100: the text starts at 11 bytes; if 11 bytes arrive it is full,
    // 11 is not over 100, so it grows to min(101, max(22, 4096)) = 101.
    if (length == text.size()) {
      // The file grew while it is read (or, like those under /proc, gave no
      // size at all); the text never grows beyond one byte over the limit.
      if (length > max_bytes) return Unexpected(too_large());
      text.resize(std::min(most, std::max(2 * length, kFirstGrowth)));
    }
    const ssize_t count = ::read(file.get(), text.data() + length, text.size() - length);
    if (count < 0) {
      // A read cut short by a signal is retried, not reported.
      if (errno == EINTR) continue;
      return Unexpected(IoError::last_system_error());
    }
    if (count == 0) break;
    length += static_cast<std::size_t>(count);
  }
  text.resize(length);
  if (!orvik::url::is_valid_utf8(text)) {
    return Unexpected(IoError{std::make_error_code(std::errc::illegal_byte_sequence),
                              "stream did not contain valid UTF-8"});
  }
  const FileStamp stamp = FileStamp::of(status);
  struct stat after;
  // Steady only when the bytes read equal the size seen at open and a second fstat gives the same
  // stamp; a failing fstat counts as unsteady rather than an error.
  const bool steady = length == static_cast<std::size_t>(status.st_size) &&
                      ::fstat(file.get(), &after) == 0 && FileStamp::of(after) == stamp;
  return StampedText{std::move(text), stamp, steady};
}

bool has_metadata(const std::filesystem::path& path) {
  struct stat status;
  return !holds_nul(path) && ::stat(path.c_str(), &status) == 0;
}

bool is_plain_file(const std::filesystem::path& path) {
  struct stat status;
  return !holds_nul(path) && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Tries mkdir first and only on ENOENT creates the parent and retries; a parent equal to the path
// ends the recursion at the root. EEXIST passes when the path is a directory, even one made by
// another process in between.
Expected<void, IoError> make_directories(const std::filesystem::path& path) {
  if (holds_nul(path)) return Unexpected(IoError::from_errno(EINVAL));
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

// O_DIRECTORY makes open fail on a non-directory; a failed open or fsync is reported from errno.
Expected<void, IoError> sync_directory(const std::filesystem::path& path,
                                       const std::function<int(int fd)>& fsync) {
  if (holds_nul(path)) return Unexpected(IoError::from_errno(EINVAL));
  FileDescriptor directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0 || fsync(directory.get()) != 0)
    return Unexpected(IoError::last_system_error());
  return {};
}

}  // namespace orvik::vedovoda
