#include "orvik/support/memory.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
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
  // C's stdio rather than a C++ stream: a process's first stream brings in
  // the library's locale code, 0.7 MiB more resident memory, and build_json
  // reads this for documents of a few megabytes.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> meminfo(std::fopen("/proc/meminfo", "re"),
                                                                &std::fclose);
  if (!meminfo) return std::nullopt;
  // Its lines are a few dozen bytes long.
  char line[256];
  while (std::fgets(line, sizeof line, meminfo.get()) != nullptr) {
    const std::string_view text(line);
    if (text.starts_with(kLabel)) return parse_mem_available(text);
  }
  return std::nullopt;
}

}  // namespace orvik
