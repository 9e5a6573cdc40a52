#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "binding/error.hpp"
#include "binding/python.hpp"

namespace orvik::py {

// Taking the interpreter lock back may not return. While the interpreter
// exits, CPython ends a daemon thread that asks for the lock with
// pthread_exit, whose forced unwind must reach the thread's start through
// every frame in between, as it does through a pure-Python thread's: no
// frame on that path may be noexcept, and a catch-all must rethrow it
// (`caught_thread_exit`). Once that has happened the thread may touch no
// Python object again (its references are left behind, as CPython leaves a
// Python thread's); `interpreter_ended_this_thread` tells.
bool interpreter_ended_this_thread() noexcept;
void note_interpreter_ended_this_thread() noexcept;

// PyEval_RestoreThread, noting a thread that the interpreter ends there.
void restore_thread(PyThreadState* state);
// PyGILState_Ensure, the same way.
PyGILState_STATE ensure_gil();

// Runs `body` with the interpreter lock released, so that other Python
// threads run meanwhile, takes the lock back on every path out and returns
// what `body` returned. `body`
// must not touch any Python object. An exception from `body` is rethrown
// once the lock is back: thrown through a destructor that takes the lock, a
// forced unwind there would meet an exception already in flight.
template <class Body>
std::invoke_result_t<Body&> without_gil(Body&& body) {
  PyThreadState* state = PyEval_SaveThread();
  std::exception_ptr failure;
  std::optional<std::invoke_result_t<Body&>> result;
  try {
    result.emplace(body());
  } catch (...) {
    if (caught_thread_exit()) {
      // `body` wrote a log record, and the bridge's taking of the lock
      // ended the thread: the lock is not ours to take again.
      note_interpreter_ended_this_thread();
      throw;
    }
    failure = std::current_exception();
  }
  restore_thread(state);
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace orvik::py
