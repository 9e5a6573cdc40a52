#include "orvik/test_support/in_place_writer.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace orvik::test_support {
namespace {

struct Watch {
  std::string path;
  std::function<void(int)> step;
  int readings = 0;
};

std::mutex watch_mutex;
std::shared_ptr<Watch> watch;
std::atomic<bool> watching{false};
thread_local bool stepping = false;

// Runs the step when `fd` is the watched file, read from its start.
void before_read(int fd) {
  const int saved_errno = errno;
  if (::lseek(fd, 0, SEEK_CUR) == 0) {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    std::shared_ptr<Watch> current;
    int reading = 0;
    if (!error) {
      std::lock_guard lock(watch_mutex);
      if (watch && watch->path == path.native()) {
        current = watch;
        reading = ++watch->readings;
      }
    }
    if (current) {
      stepping = true;
      current->step(reading);
      stepping = false;
    }
  }
  errno = saved_errno;
}

}  // namespace

InPlaceWriter::InPlaceWriter(const std::filesystem::path& path,
                             std::function<void(int reading)> step) {
  std::lock_guard lock(watch_mutex);
  watch = std::make_shared<Watch>(
      Watch{std::filesystem::weakly_canonical(path).native(), std::move(step), 0});
  watching = true;
}

InPlaceWriter::~InPlaceWriter() {
  std::lock_guard lock(watch_mutex);
  watching = false;
  watch.reset();
}

int InPlaceWriter::readings() const {
  std::lock_guard lock(watch_mutex);
  return watch ? watch->readings : 0;
}

}  // namespace orvik::test_support

// Defined in the program, so it takes the place of the C library's for the
// code linked into it; the real call is made by its system call number.
extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  using namespace orvik::test_support;
  if (watching.load(std::memory_order_acquire) && !stepping) before_read(fd);
  return static_cast<ssize_t>(::syscall(SYS_read, fd, buffer, count));
}
