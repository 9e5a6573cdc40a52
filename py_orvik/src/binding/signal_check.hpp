#pragma once

#include <thread>

#include "binding/python.hpp"

namespace orvik::py {

// Lets Python's signal handlers run while this thread waits with the
// interpreter lock released: the wait asks `should_stop` now and then.
// CPython runs handlers on the main thread only, so made on any other thread
// it is inactive and asks nothing.
//
// Made and read with the lock held, then asked from the body of a
// `without_gil` entered afterwards on the same thread.
class SignalCheck {
 public:
  SignalCheck();
  SignalCheck(const SignalCheck&) = delete;
  SignalCheck& operator=(const SignalCheck&) = delete;

  // Made on the main thread.
  bool active() const noexcept { return state_ != nullptr; }

  // Takes the lock back for a moment and runs the pending handlers. True
  // from the first handler that raised on: its exception stays set, for the
  // caller to raise once it holds the lock again. Asked on another thread
  // than the one that made it (a request moved to a worker), it says no.
  // The lock is taken as `without_gil` takes it (see release_gil.hpp).
  bool should_stop();

  // Whether a handler raised; its exception is then the one set.
  bool raised() const noexcept { return raised_; }

 private:
  // The state `without_gil` saves: this thread's, current when made.
  PyThreadState* state_ = nullptr;
  std::thread::id thread_;
  bool raised_ = false;
};

}  // namespace orvik::py
