#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace orvik::log {

// Severities, most severe first; a record is emitted when its level is at or
// below the process ceiling and the sink wants it.
enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Where records go. One sink per process, installed once and kept for the
// life of the process. Callers never hold a lock of their own while calling
// it: a sink may run arbitrary code (a Python handler) that calls back in.
// A write may also not return but end the thread by a forced unwind (an
// exiting interpreter ends a daemon thread that way), so no frame that
// writes a record may be noexcept.
class Sink {
 public:
  virtual ~Sink() = default;
  // A cheap test that may say no without any outside call.
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(Level level, std::string_view target, std::string_view message) = 0;
};

// Installs the process-wide sink. Returns false (and keeps the first one)
// when a sink is already installed.
bool install_sink(std::shared_ptr<Sink> sink);
// The installed sink, or null.
Sink* installed_sink() noexcept;

// The most verbose level any record may have (default: Info).
void set_max_level(Level level) noexcept;
Level max_level() noexcept;

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }

}  // namespace orvik::log
