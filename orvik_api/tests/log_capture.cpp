/*
 * Keeps one process-wide capture of log records. The first call to `instance` creates it, installs
 * a sink that forwards every record into it and lowers the level threshold to debug. Records are
 * kept under a mutex, and the readers work on copies. `add` copies the hook while holding the lock
 * and calls it after the lock is released, so a hook may read the records or log again without
 * deadlocking.
 */
#include "log_capture.hpp"

#include <memory>

namespace orvik::api::testing {
namespace {

class CaptureSink final : public log::Sink {
 public:
  // Accepts every level and target; the global maximum level set in `instance` decides what
  // reaches the sink.
  bool enabled(log::Level, std::string_view) const override { return true; }
  void write(log::Level level, std::string_view target, std::string_view message) override {
    LogCapture::instance().add({level, std::string(target), std::string(message)});
  }
};

}  // namespace

LogCapture& LogCapture::instance() {
  // The initialising lambda runs once, even if several threads call `instance` at the same time,
  // and the object it creates is never freed.
  static LogCapture* capture = [] {
    auto* created = new LogCapture();
    log::install_sink(std::make_shared<CaptureSink>());
    log::set_max_level(log::Level::Debug);
    return created;
  }();
  return *capture;
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
  // The hook is cleared as well, so a hook set by one test does not run in the next.
  on_write_ = nullptr;
}

std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

// `rfind(prefix, 0) == 0` tests only for a match at position 0, so this is a plain prefix test.
std::vector<std::string> LogCapture::messages_starting(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const auto& record : records())
    if (record.message.rfind(prefix, 0) == 0) found.push_back(record.message);
  return found;
}

std::string LogCapture::all_text() const {
  std::string text;
  for (const auto& record : records()) text += record.message + "\n";
  return text;
}

void LogCapture::set_on_write(std::function<void(const LogRecord&)> hook) {
  std::lock_guard lock(mutex_);
  on_write_ = std::move(hook);
}

void LogCapture::add(LogRecord record) {
  std::function<void(const LogRecord&)> hook;
  {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
    // The hook is copied under the lock so that a concurrent `set_on_write` or `clear` cannot
    // change it while it runs.
    hook = on_write_;
  }
  if (hook) hook(record);
}

}  // namespace orvik::api::testing
