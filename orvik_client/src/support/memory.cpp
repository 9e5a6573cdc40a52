#include "orvik/support/memory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace orvik {
namespace {

constexpr std::string_view kLabel = "MemAvailable:";
// /proc/meminfo is a few kilobytes; anything longer is not that file.
constexpr std::size_t kMostRead = std::size_t{64} << 10;

// The whole file, or what it had up to kMostRead; empty when unreadable.
std::string read_meminfo() {
  std::string text;
  const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  // The kernel fills the file per read, so it is read to its end in steps.
  constexpr std::size_t kStep = 4096;
  while (text.size() < kMostRead) {
    const std::size_t had = text.size();
    text.resize(had + kStep);
    const ssize_t got = ::read(fd, text.data() + had, kStep);
    if (got < 0 && errno == EINTR) {
      text.resize(had);
      continue;
    }
    text.resize(had + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got <= 0) break;
  }
  ::close(fd);
  return text;
}

}  // namespace

std::optional<std::uint64_t> parse_mem_available(std::string_view meminfo) {
  std::size_t at = 0;
  while (at < meminfo.size() && meminfo.substr(at, kLabel.size()) != kLabel) {
    const std::size_t line_end = meminfo.find('\n', at);
    if (line_end == std::string_view::npos) return std::nullopt;
    at = line_end + 1;
  }
  if (at >= meminfo.size()) return std::nullopt;
  std::string_view rest = meminfo.substr(at + kLabel.size());
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  std::uint64_t kib = 0;
  std::size_t digits = 0;
  for (; digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9'; ++digits) {
    if (__builtin_mul_overflow(kib, 10, &kib) ||
        __builtin_add_overflow(kib, static_cast<std::uint64_t>(rest[digits] - '0'), &kib)) {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  rest.remove_prefix(digits);
  if (rest.substr(0, 3) != " kB" || (rest.size() > 3 && rest[3] != '\n')) return std::nullopt;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(kib, std::uint64_t{1024}, &bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::uint64_t> memory_available() {
  return parse_mem_available(read_meminfo());
}

}  // namespace orvik
