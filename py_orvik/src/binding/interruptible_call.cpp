#include "binding/interruptible_call.hpp"

#include <atomic>

#include "binding/error.hpp"
#include "binding/object_ref.hpp"
#include "binding/release_gil.hpp"

namespace orvik::py {
namespace {

// CPython's main thread as PyThread_get_thread_ident names it; learnt at
// import, so that no call asks Python which thread that is.
std::atomic<unsigned long> main_thread{0};

thread_local InterruptibleCall* current_call = nullptr;

PyObject* follow_fork(PyObject*, PyObject*) {
  main_thread.store(PyThread_get_thread_ident());
  Py_RETURN_NONE;
}

PyMethodDef follow_fork_def = {"_orvik_ext_follow_fork", follow_fork, METH_NOARGS, nullptr};

}  // namespace

void track_main_thread() {
  static bool tracking = false;
  if (tracking) return;
  ObjectRef threading = check(PyImport_ImportModule("threading"));
  ObjectRef main = check(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
  ObjectRef ident = check(PyObject_GetAttrString(main.get(), "ident"));
  const unsigned long main_ident = PyLong_AsUnsignedLong(ident.get());
  if (PyErr_Occurred()) throw ErrorAlreadySet{};
  ObjectRef os = check(PyImport_ImportModule("os"));
  ObjectRef register_at_fork = check(PyObject_GetAttrString(os.get(), "register_at_fork"));
  ObjectRef hook = check(PyCFunction_NewEx(&follow_fork_def, nullptr, nullptr));
  ObjectRef no_arguments = check(PyTuple_New(0));
  ObjectRef keywords = check(Py_BuildValue("{s:O}", "after_in_child", hook.get()));
  check(PyObject_Call(register_at_fork.get(), no_arguments.get(), keywords.get()));
  main_thread.store(main_ident);
  tracking = true;
}

InterruptibleCall::InterruptibleCall() : outer_(current_call) {
  if (PyThread_get_thread_ident() == main_thread.load(std::memory_order_relaxed)) {
    state_ = PyThreadState_Get();
    stop_ = http::StopCheck([this] { return run_signal_handlers(); });
  } else {
    stop_ = http::StopCheck(std::function<bool()>());
  }
  current_call = this;
}

InterruptibleCall::~InterruptibleCall() {
  current_call = outer_;
  // A thread that the exiting interpreter ended touches no Python object.
  if (interrupted() && !interpreter_ended_this_thread()) {
    Py_XDECREF(kept_type_);
    Py_XDECREF(kept_value_);
    Py_XDECREF(kept_traceback_);
  }
}

InterruptibleCall* InterruptibleCall::current() noexcept {
  return current_call;
}

void InterruptibleCall::keep_current_error() noexcept {
  if (interrupted()) {
    PyErr_Clear();
    return;
  }
  PyErr_Fetch(&kept_type_, &kept_value_, &kept_traceback_);
  PyErr_NormalizeException(&kept_type_, &kept_value_, &kept_traceback_);
  stop_.stop();
}

void InterruptibleCall::raise_if_interrupted() {
  if (!interrupted()) return;
  PyErr_Restore(kept_type_, kept_value_, kept_traceback_);
  kept_type_ = kept_value_ = kept_traceback_ = nullptr;
  throw ErrorAlreadySet{};
}

bool InterruptibleCall::run_signal_handlers() {
  // Asked on another thread than the one that made it (a request moved to
  // a worker), it says no.
  if (std::this_thread::get_id() != thread_) return false;
  restore_thread(state_);
  if (PyErr_CheckSignals() < 0) keep_current_error();
  PyEval_SaveThread();
  return interrupted();
}

}  // namespace orvik::py

// Test hook, called with the interpreter lock held: whether a call made on
// this thread runs Python's signal handlers while it waits.
extern "C" __attribute__((visibility("default"))) int orvik_test_call_runs_signal_handlers() {
  const orvik::py::InterruptibleCall call;
  return call.stop_check().next_question().has_value() ? 1 : 0;
}
