#pragma once

#include <thread>

#include <orvik/http/stop_check.hpp>

#include "binding/python.hpp"

namespace orvik::py {

// One call of the module that runs Python code on its way without being
// Python code itself: signal handlers while it waits (on the main thread),
// log handlers for its records. Whatever such code raises (KeyboardInterrupt,
// SystemExit, an `Exception` of a signal handler or of a log handler) is
// the call's, as it would be its caller's had the call been written in
// Python: the call keeps the first it meets, its requests end at once (its
// stop check says stop; one not started sends nothing), its later records
// are given up, and it raises that same exception object on the thread
// that made it.
//
// Made with the interpreter lock held, on the calling thread, for the whole
// call; while it lives it is the thread's current call, so a log handler's
// own call (nested) takes what happens inside it. Not to be moved.
class InterruptibleCall {
 public:
  InterruptibleCall();
  ~InterruptibleCall();
  InterruptibleCall(const InterruptibleCall&) = delete;
  InterruptibleCall& operator=(const InterruptibleCall&) = delete;

  // The calling thread's innermost call, or null.
  static InterruptibleCall* current() noexcept;

  // Handed to every request of the call. On the main thread its question
  // takes the lock back, runs the pending signal handlers and lets it go
  // (as `without_gil` takes it, see release_gil.hpp); elsewhere it asks
  // nothing (CPython runs handlers on the main thread only) and only a kept
  // exception stops it.
  const http::StopCheck& stop_check() const noexcept { return stop_; }

  bool interrupted() const noexcept { return kept_type_ != nullptr; }

  // With the lock held and a Python error set on this thread: takes that
  // error as the call's exception and stops the call. Once one is kept,
  // another is dropped: the first stays the call's (a handler of a record
  // written from inside another record's handler meets one before the
  // outer handler raises its own).
  void keep_current_error() noexcept;

  // With the lock held: when interrupted, sets the kept exception again as
  // this thread's error and throws ErrorAlreadySet.
  void raise_if_interrupted();

 private:
  bool run_signal_handlers();

  // The state `without_gil` saves on this thread; null off the main thread.
  PyThreadState* state_ = nullptr;
  std::thread::id thread_ = std::this_thread::get_id();
  PyObject* kept_type_ = nullptr;
  PyObject* kept_value_ = nullptr;
  PyObject* kept_traceback_ = nullptr;
  http::StopCheck stop_;
  InterruptibleCall* outer_;
};

// At import, with the lock held: learns which thread is CPython's main
// thread (the one that runs signal handlers), so that no call asks Python,
// and follows it into the child of `os.fork`, where the forking thread is
// the main one.
void track_main_thread();

}  // namespace orvik::py
