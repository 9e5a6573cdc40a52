#include "orvik/http/stop_check.hpp"

#include <atomic>
#include <utility>

namespace orvik::http {

struct StopCheck::State {
  std::function<bool()> question;
  std::atomic<Clock::rep> next_due;
  std::atomic<bool> stopped{false};
};

namespace {

StopCheck::Clock::rep ticks(StopCheck::Clock::time_point at) {
  return at.time_since_epoch().count();
}

}  // namespace

StopCheck::StopCheck(std::function<bool()> question) : state_(std::make_shared<State>()) {
  state_->question = std::move(question);
  state_->next_due.store(ticks(Clock::now() + kStopCheckInterval));
}

void StopCheck::stop() const noexcept {
  if (state_) state_->stopped.store(true);
}

bool StopCheck::should_stop() const {
  if (!state_) return false;
  if (state_->stopped.load()) return true;
  if (!state_->question || ticks(Clock::now()) < state_->next_due.load()) return false;
  const bool stop = state_->question();
  // Counted from the answer: a question that ran long (a handler doing
  // work of its own) is not asked again at once.
  state_->next_due.store(ticks(Clock::now() + kStopCheckInterval));
  if (stop) state_->stopped.store(true);
  return state_->stopped.load();
}

std::optional<StopCheck::Clock::time_point> StopCheck::next_question() const noexcept {
  if (!state_ || !state_->question) return std::nullopt;
  return Clock::time_point(Clock::duration(state_->next_due.load()));
}

}  // namespace orvik::http
