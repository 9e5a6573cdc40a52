#include "orvik/support/log.hpp"

#include <atomic>
#include <mutex>

namespace orvik::log {
namespace {

std::atomic<Sink*> current_sink{nullptr};
std::atomic<int> ceiling{static_cast<int>(Level::Info)};
// Owns the installed sink; never destroyed (see install_sink).
std::shared_ptr<Sink>* kept_sink = nullptr;

}  // namespace

bool install_sink(std::shared_ptr<Sink> sink) {
  // The sink is kept for the life of the process: records may arrive from
  // any thread until the very end, so it is never released.
  static std::mutex install_mutex;
  std::lock_guard lock(install_mutex);
  if (current_sink.load() != nullptr) return false;
  kept_sink = new std::shared_ptr<Sink>(std::move(sink));
  current_sink.store(kept_sink->get());
  return true;
}

Sink* installed_sink() noexcept { return current_sink.load(std::memory_order_acquire); }

void set_max_level(Level level) noexcept { ceiling.store(static_cast<int>(level)); }
Level max_level() noexcept { return static_cast<Level>(ceiling.load(std::memory_order_relaxed)); }

bool enabled(Level level, std::string_view target) {
  if (static_cast<int>(level) > ceiling.load(std::memory_order_relaxed)) return false;
  Sink* sink = installed_sink();
  return sink != nullptr && sink->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level, target)) return;
  installed_sink()->write(level, target, message);
}

}  // namespace orvik::log
