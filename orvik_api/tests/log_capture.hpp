#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "orvik/support/log.hpp"

namespace orvik::api::testing {

struct LogRecord {
  log::Level level;
  std::string target;
  std::string message;
};

// The process's log sink during these tests: keeps every record at debug
// and above. A test may set `on_write`, which runs for each record outside
// any lock of the capture, as a Python handler would.
class LogCapture {
 public:
  static LogCapture& instance();

  void clear();
  std::vector<LogRecord> records() const;
  // The messages that start with `prefix`.
  std::vector<std::string> messages_starting(const std::string& prefix) const;
  std::string all_text() const;

  void set_on_write(std::function<void(const LogRecord&)> hook);
  void add(LogRecord record);

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
  std::function<void(const LogRecord&)> on_write_;
};

}  // namespace orvik::api::testing
