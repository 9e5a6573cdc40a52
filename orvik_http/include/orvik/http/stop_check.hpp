#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvik::http {

// How often a call that waits asks its stop check's question.
inline constexpr std::chrono::milliseconds kStopCheckInterval{100};

// Whether the requests of one call should end now. Every request of the call
// (discovery, grants, the calculation, each redirect) holds a copy, and the
// copies share one state: the question is asked before each transfer starts
// and while transfers wait, whenever kStopCheckInterval has passed on a
// clock that belongs to the call (started when the check is made, restarted
// by each question), so a chain of short requests is asked as often as one
// long wait, and a call shorter than the interval is never asked.
//
// The question runs on the sending thread, so it may take what that thread's
// caller holds (a language runtime's lock, say) for as long as it takes. The
// copies of one check are used by one thread at a time.
class StopCheck {
 public:
  using Clock = std::chrono::steady_clock;

  // Asks nothing and never stops.
  StopCheck() = default;
  // Asks `question`, when not empty, as said above; it may call `stop()`.
  explicit StopCheck(std::function<bool()> question);

  // Whether this is a check at all (not default-made).
  explicit operator bool() const noexcept { return state_ != nullptr; }

  // Ends the call: a transfer with this check (or a copy) stops at its next
  // turn, and one that has not started yet sends nothing.
  void stop() const noexcept;

  // True once stopped. Otherwise asks the question when it is due and
  // stops when it says so.
  bool should_stop() const;

  // When the question is due next; none when there is none to ask.
  std::optional<Clock::time_point> next_question() const noexcept;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace orvik::http
