#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "orvik/http/stop_check.hpp"

namespace orvik::api {

// One thread of the process at a time may read, renew and write back one
// set of stored credentials. Another waits until the turn is given back,
// asking its call's stop check as it waits, and no later than its call's
// deadline when it has one; the thread that has the turn is refused at
// once when it asks again (a handler run by its own call), as waiting would
// never end. The turn is held over network requests, so a child forked
// meanwhile, where the holder does not exist, finds it free.
class RefreshTurn {
 public:
  enum class Outcome { Taken, HeldByThisThread, Stopped, TimedOut };

  Outcome take(const http::StopCheck& should_stop,
               std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  void give_back();

 private:
  std::mutex mutex_;
  std::condition_variable given_back_;
  bool taken_ = false;
  std::thread::id holder_;
  pid_t holder_process_ = 0;
};

}  // namespace orvik::api
