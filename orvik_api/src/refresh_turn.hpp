#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "orvik/http/process_local.hpp"
#include "orvik/http/stop_check.hpp"

namespace orvik::api {

// One thread of the process at a time may renew a token: read, renew and
// write back one set of stored credentials, or make the OAuth cache's
// grant. Another waits until the turn is given back,
// asking its call's stop check as it waits, and no later than its call's
// deadline when it has one; the thread that has the turn is refused at
// once when it asks again (a handler run by its own call), as waiting would
// never end. The turn belongs to the process (`http::ProcessLocal`): it is
// held over network requests, so a child forked meanwhile, where the holder
// does not exist, finds it free, also when the fork was made by the stop
// check's question of a wait for it.
class RefreshTurn {
 public:
  enum class Outcome { Taken, HeldByThisThread, Stopped, TimedOut };

  RefreshTurn();

  Outcome take(const http::StopCheck& should_stop,
               std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  // Gives back the turn this thread took in this process; one taken before
  // the process forked is the parent's, and stays as it was.
  void give_back();

  // Gives back, as it ends, the turn it was made with (one `take` answered
  // Taken); made with none, it gives back nothing.
  class Held {
   public:
    explicit Held(RefreshTurn* turn) : turn_(turn) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      if (turn_ != nullptr) turn_->give_back();
    }

   private:
    RefreshTurn* turn_;
  };

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable given_back;
    bool taken = false;
    std::thread::id holder;
  };
  http::ProcessLocal<State> state_;
};

}  // namespace orvik::api
