#include "refresh_turn.hpp"

#include <unistd.h>

#include <algorithm>

namespace orvik::api {

RefreshTurn::Outcome RefreshTurn::take(
    const http::StopCheck& should_stop,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  const pid_t process = ::getpid();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!taken_ || holder_process_ != process) {
      taken_ = true;
      holder_ = std::this_thread::get_id();
      holder_process_ = process;
      return Outcome::Taken;
    }
    if (holder_ == std::this_thread::get_id()) return Outcome::HeldByThisThread;
    const auto now = std::chrono::steady_clock::now();
    if (deadline && now >= *deadline) return Outcome::TimedOut;
    if (!should_stop) {
      if (deadline)
        given_back_.wait_until(lock, *deadline);
      else
        given_back_.wait(lock);
      continue;
    }
    const auto question = now + http::kStopCheckInterval;
    if (given_back_.wait_until(lock, deadline ? std::min(question, *deadline) : question) ==
            std::cv_status::no_timeout ||
        std::chrono::steady_clock::now() < question)
      continue;
    // The question may run code that asks for a token again: never under
    // the lock.
    lock.unlock();
    const bool stop = should_stop.should_stop();
    lock.lock();
    if (stop) return Outcome::Stopped;
  }
}

void RefreshTurn::give_back() {
  {
    std::lock_guard lock(mutex_);
    taken_ = false;
    holder_ = std::thread::id{};
  }
  given_back_.notify_all();
}

}  // namespace orvik::api
