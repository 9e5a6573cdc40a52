#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvik/support/log.hpp"

namespace orvik::api {

inline constexpr std::string_view kLogTarget = "_orvik_ext::api_client";

// Log records held back while a lock of ours is held: a sink may run code
// that calls back into this module. Written, in order, by `flush` or when
// the object goes, so declare it before the lock guard it outlives.
class PendingLog {
 public:
  PendingLog() = default;
  PendingLog(const PendingLog&) = delete;
  PendingLog& operator=(const PendingLog&) = delete;
  // Not noexcept: writing a record may end the thread (a Python sink during
  // interpreter exit), and that unwind must pass.
  ~PendingLog() noexcept(false) { flush(); }

  // Only the level ceiling is asked here: the sink's own test may need
  // what a lock of ours would block, so it runs at `flush`.
  void add(log::Level level, std::string message) {
    if (static_cast<int>(level) <= static_cast<int>(log::max_level()))
      records_.emplace_back(level, std::move(message));
  }
  void debug(std::string message) { add(log::Level::Debug, std::move(message)); }
  void info(std::string message) { add(log::Level::Info, std::move(message)); }
  void warn(std::string message) { add(log::Level::Warn, std::move(message)); }

  void flush() {
    auto records = std::move(records_);
    records_.clear();
    for (const auto& [level, message] : records) log::write(level, kLogTarget, message);
  }

 private:
  std::vector<std::pair<log::Level, std::string>> records_;
};

}  // namespace orvik::api
