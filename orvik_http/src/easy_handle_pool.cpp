/*
 * Keeps released handle pairs in a vector ordered by release time, oldest first, under one mutex.
 * Both acquire and release first move out the entries idle past kIdleLimit into a local vector
 * declared before the lock scope, so their deleters close those handles only after the mutex is
 * released.
 */
#include "easy_handle_pool.hpp"

#include <algorithm>
#include <utility>

namespace orvik::http {

EasyHandlePool::~EasyHandlePool() = default;

std::vector<EasyHandlePool::Idle> EasyHandlePool::take_expired_locked(
    std::chrono::steady_clock::time_point now) {
  std::vector<Idle> expired;
  // idle_ is ordered by release time, oldest first.
  auto first_fresh = std::find_if(idle_.begin(), idle_.end(),
                                  [&](const Idle& idle) { return now - idle.since < kIdleLimit; });
  expired.assign(std::make_move_iterator(idle_.begin()), std::make_move_iterator(first_fresh));
  idle_.erase(idle_.begin(), first_fresh);
  return expired;
}

EasyHandle EasyHandlePool::acquire() {
  std::vector<Idle> expired;
  EasyHandle handle;
  {
    std::lock_guard guard(mutex_);
    expired = take_expired_locked(std::chrono::steady_clock::now());
    if (!idle_.empty()) {
      handle = std::move(idle_.back().handle);
      idle_.pop_back();
    }
  }
  if (!handle) {
    // A half-made pair (either pointer null) is closed here by its deleter, and the caller gets
    // null.
    EasyHandle fresh(new CurlHandles);
    fresh->easy = curl_easy_init();
    fresh->multi = open_multi_handle();
    if (fresh->easy != nullptr && fresh->multi != nullptr) handle = std::move(fresh);
  }
  return handle;
}

void EasyHandlePool::release(EasyHandle handle) {
  std::vector<Idle> expired;
  {
    std::lock_guard guard(mutex_);
    const auto now = std::chrono::steady_clock::now();
    expired = take_expired_locked(now);
    // At 64 idle handles the oldest is added to the handles to close, so the pool never holds more
    // than 64.
    if (idle_.size() >= kMaxIdle) {
      expired.push_back(std::move(idle_.front()));
      idle_.erase(idle_.begin());
    }
    idle_.push_back(Idle{std::move(handle), now});
  }
}

}  // namespace orvik::http
