#pragma once

#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvik::http {

// The failure of a request run on block_on_shared's worker thread.
struct WorkerPanicked {
  std::string message = "block_on_shared worker thread panicked";
  friend bool operator==(const WorkerPanicked&, const WorkerPanicked&) = default;
};

template <class T>
using Blocked = std::variant<T, WorkerPanicked>;

// True while the calling thread is inside block_on_shared.
bool is_driving_request() noexcept;

namespace detail {
// Marks the calling thread as driving a request for its lifetime.
class DrivingScope {
 public:
  DrivingScope() noexcept;
  ~DrivingScope();
  DrivingScope(const DrivingScope&) = delete;
  DrivingScope& operator=(const DrivingScope&) = delete;

 private:
  bool previous_;
};
}  // namespace detail

// Runs `fn` to completion and returns its result. On an ordinary thread `fn`
// runs right here and an exception from it propagates. On a thread that is
// already driving a request (a log handler that starts another one), `fn`
// runs on exactly one new thread that is joined before this returns; an
// exception there becomes WorkerPanicked.
template <class F>
auto block_on_shared(F&& fn) -> Blocked<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<T>, "the request must return its result");
  if (!is_driving_request()) {
    detail::DrivingScope scope;
    return Blocked<T>(std::in_place_index<0>, fn());
  }
  std::optional<T> result;
  std::thread worker([&] {
    detail::DrivingScope scope;
    try {
      result.emplace(fn());
    } catch (...) {
      // No C++ exception but the thread being ended (pthread_exit, say
      // by a log sink): that unwind must reach the thread's start.
      if (!std::current_exception()) throw;
    }
  });
  worker.join();
  if (!result) return Blocked<T>(std::in_place_index<1>);
  return Blocked<T>(std::in_place_index<0>, std::move(*result));
}

}  // namespace orvik::http
