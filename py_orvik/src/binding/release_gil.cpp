#include "binding/release_gil.hpp"

namespace orvik::py {
namespace {

thread_local bool ended_by_interpreter = false;

}  // namespace

bool interpreter_ended_this_thread() noexcept {
  return ended_by_interpreter;
}

void note_interpreter_ended_this_thread() noexcept {
  ended_by_interpreter = true;
}

void restore_thread(PyThreadState* state) {
  try {
    PyEval_RestoreThread(state);
  } catch (...) {
    // CPython throws nothing: this is the thread being ended.
    ended_by_interpreter = true;
    throw;
  }
}

PyGILState_STATE ensure_gil() {
  try {
    return PyGILState_Ensure();
  } catch (...) {
    ended_by_interpreter = true;
    throw;
  }
}

}  // namespace orvik::py

// Test hook: an entry point whose body throws with the interpreter lock
// released. The error must be raised with the lock held again.
extern "C" __attribute__((visibility("default"))) PyObject* orvik_test_without_gil_throwing() {
  using namespace orvik::py;
  return guard<PyObject*>(nullptr, []() -> PyObject* {
    without_gil([]() -> int { throw value_error("thrown with the interpreter lock released"); });
    return nullptr;
  });
}
