#include "slow_disk.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

namespace orvik::api::testing {
namespace {

std::mutex pending_mutex;
std::function<void()> pending;
bool failing = false;

bool is_temp_file(int fd) {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  const std::string name = path.filename().string();
  return !error && name.size() == 10 && name.rfind(".tmp", 0) == 0;
}

}  // namespace

void fail_next_temp_file_sync() {
  std::lock_guard lock(pending_mutex);
  failing = true;
}

void during_next_temp_file_sync(std::function<void()> meanwhile) {
  std::lock_guard lock(pending_mutex);
  pending = std::move(meanwhile);
}

}  // namespace orvik::api::testing

// Defined in the program, so it takes the place of the C library's for the
// code linked into it; the real call is made by its system call number.
extern "C" int fsync(int fd) {
  using namespace orvik::api::testing;
  std::function<void()> meanwhile;
  bool fail = false;
  if (is_temp_file(fd)) {
    std::lock_guard lock(pending_mutex);
    meanwhile = std::move(pending);
    pending = nullptr;
    fail = std::exchange(failing, false);
  }
  if (meanwhile) meanwhile();
  if (fail) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
