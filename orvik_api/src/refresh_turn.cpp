#include "refresh_turn.hpp"

#include <algorithm>

namespace orvik::api {

RefreshTurn::RefreshTurn() {
  http::watch_forks();
}

RefreshTurn::Outcome RefreshTurn::take(
    const http::StopCheck& should_stop,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (;;) {
    State& state = state_.get();
    std::unique_lock lock(state.mutex);
    for (;;) {
      if (!state.taken) {
        state.taken = true;
        state.holder = std::this_thread::get_id();
        return Outcome::Taken;
      }
      if (state.holder == std::this_thread::get_id()) return Outcome::HeldByThisThread;
      const auto now = std::chrono::steady_clock::now();
      if (deadline && now >= *deadline) return Outcome::TimedOut;
      if (!should_stop) {
        if (deadline)
          state.given_back.wait_until(lock, *deadline);
        else
          state.given_back.wait(lock);
        continue;
      }
      const auto question = now + http::kStopCheckInterval;
      if (state.given_back.wait_until(lock, deadline ? std::min(question, *deadline) : question) ==
              std::cv_status::no_timeout ||
          std::chrono::steady_clock::now() < question)
        continue;
      // The question may run code that asks for a token again, or forks:
      // never under the lock.
      lock.unlock();
      if (should_stop.should_stop()) return Outcome::Stopped;
      // Forked: the child's turn is its own, and its lock never held by a
      // thread it does not have.
      if (&state_.get() != &state) break;
      lock.lock();
    }
  }
}

void RefreshTurn::give_back() {
  State& state = state_.get();
  {
    std::lock_guard lock(state.mutex);
    if (!state.taken || state.holder != std::this_thread::get_id()) return;
    state.taken = false;
    state.holder = std::thread::id{};
  }
  state.given_back.notify_all();
}

}  // namespace orvik::api
