#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "orvik/http/stop_check.hpp"

namespace orvik::api {

// One thread of the process at a time may read, renew and write back one
// set of stored credentials. Another waits until the turn is given back,
// asking its call's stop check as it waits; the thread that has the turn is
// refused at once when it asks again (a handler run by its own call), as
// waiting would never end. The turn is held over network requests, so a
// child forked meanwhile, where the holder does not exist, finds it free.
class RefreshTurn {
 public:
  enum class Outcome { Taken, HeldByThisThread, Stopped };

  Outcome take(const http::StopCheck& should_stop);
  void give_back();

 private:
  std::mutex mutex_;
  std::condition_variable given_back_;
  bool taken_ = false;
  std::thread::id holder_;
  pid_t holder_process_ = 0;
};

}  // namespace orvik::api
