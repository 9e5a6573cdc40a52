#include "orvik/support/memory.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>

namespace orvik {
namespace {

constexpr std::string_view kLabel = "MemAvailable:";

}  // namespace

std::optional<std::uint64_t> parse_mem_available(std::string_view meminfo) {
  std::size_t at = meminfo.starts_with(kLabel) ? 0 : meminfo.find("\n" + std::string(kLabel));
  if (at == std::string_view::npos) return std::nullopt;
  if (at != 0) ++at;
  std::string_view rest = meminfo.substr(at + kLabel.size());
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  std::uint64_t kib = 0;
  // Refuses a missing number, a sign and one beyond 64 bits alike.
  const auto [end, fault] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
  if (fault != std::errc()) return std::nullopt;
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  if (rest.substr(0, 3) != " kB" || (rest.size() > 3 && rest[3] != '\n')) return std::nullopt;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(kib, std::uint64_t{1024}, &bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::uint64_t> memory_available() {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string line; std::getline(meminfo, line);) {
    if (line.starts_with(kLabel)) return parse_mem_available(line);
  }
  return std::nullopt;
}

}  // namespace orvik
