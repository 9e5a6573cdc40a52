#include "binding/signal_check.hpp"

#include "binding/error.hpp"
#include "binding/object_ref.hpp"
#include "binding/release_gil.hpp"

namespace orvik::py {
namespace {

// Whether the calling thread, holding the lock, is the one CPython runs
// signal handlers on. Asked every time: a fork from another thread makes
// that thread the child's main thread.
bool on_main_thread() {
  // Kept for the life of the process, like the module itself.
  static PyObject* main_thread = nullptr;
  if (main_thread == nullptr) {
    ObjectRef threading = check(PyImport_ImportModule("threading"));
    main_thread = check(PyObject_GetAttrString(threading.get(), "main_thread")).release();
  }
  ObjectRef main = check(PyObject_CallNoArgs(main_thread));
  ObjectRef ident = check(PyObject_GetAttrString(main.get(), "ident"));
  const unsigned long main_ident = PyLong_AsUnsignedLong(ident.get());
  if (PyErr_Occurred()) throw ErrorAlreadySet{};
  return main_ident == PyThread_get_thread_ident();
}

}  // namespace

SignalCheck::SignalCheck() {
  if (!on_main_thread()) return;
  state_ = PyThreadState_Get();
  thread_ = std::this_thread::get_id();
}

bool SignalCheck::should_stop() {
  if (raised_) return true;
  if (state_ == nullptr || std::this_thread::get_id() != thread_) return false;
  restore_thread(state_);
  raised_ = PyErr_CheckSignals() < 0;
  PyEval_SaveThread();
  return raised_;
}

}  // namespace orvik::py
