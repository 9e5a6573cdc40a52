#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "binding/object_ref.hpp"

namespace orvik::py {

// Thrown when a Python error is already set; the boundary leaves it as it is.
struct ErrorAlreadySet {};

// A Python exception to raise at the boundary, with its exact message: all
// of it, also past a NUL that a quoted outside value may hold.
class PythonException : public std::exception {
 public:
  PythonException(PyObject* type, std::string message)
      : type_(type), message_(std::move(message)) {}
  PyObject* type() const noexcept { return type_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  PyObject* type_;
  std::string message_;
};

inline PythonException type_error(const std::string& m) {
  return {PyExc_TypeError, m};
}
inline PythonException value_error(const std::string& m) {
  return {PyExc_ValueError, m};
}
inline PythonException runtime_error(const std::string& m) {
  return {PyExc_RuntimeError, m};
}
inline PythonException index_error(const std::string& m) {
  return {PyExc_IndexError, m};
}
inline PythonException attribute_error(const std::string& m) {
  return {PyExc_AttributeError, m};
}
inline PythonException import_error(const std::string& m) {
  return {PyExc_ImportError, m};
}

// The exception type of an internal failure of the code below the
// boundary: a BaseException, so that `except Exception` does not swallow it.
PyObject* panic_exception_type();
// An internal failure the code below the boundary reports as a value.
inline PythonException internal_failure(const std::string& m) {
  PyObject* type = panic_exception_type();
  return {type != nullptr ? type : PyExc_SystemError, m};
}

// Raises ErrorAlreadySet when a call returned NULL; otherwise takes the
// reference over.
inline ObjectRef check(PyObject* result) {
  if (result == nullptr) throw ErrorAlreadySet{};
  return ObjectRef::steal(result);
}
inline void check_status(int status) {
  if (status < 0) throw ErrorAlreadySet{};
}

// An entry point, as its failures name it: "owner.name", or "name" alone.
struct Operation {
  std::string_view owner;
  std::string_view name;
};

// Turns the exception in flight into a Python error. Call only from a catch
// block at an entry point. An exception that brings no message of its own
// is raised as an internal failure naming its type and `operation` (when
// known).
void set_python_error_from_current_exception(Operation operation = {}) noexcept;

// Inside a catch-all: whether what was caught is no C++ exception but the
// forced unwind of a thread being ended (pthread_exit), which must be
// rethrown (see release_gil.hpp). A handler of `abi::__forced_unwind&`
// would bind a reference to null.
inline bool caught_thread_exit() noexcept {
  return !std::current_exception();
}

// Runs `body` and converts any C++ exception into a Python error, named by
// `operation` where it brings no message; returns `on_error` in that case.
// Every entry point called by Python goes through it. The forced unwind of
// a thread that the exiting interpreter ends passes on into CPython's
// frames (see release_gil.hpp).
template <class Result, class Body>
Result guard(Operation operation, Result on_error, Body&& body) {
  try {
    return body();
  } catch (...) {
    if (caught_thread_exit()) throw;
    set_python_error_from_current_exception(operation);
    return on_error;
  }
}

// The same for an entry point with no name of its own (a slot).
template <class Result, class Body>
Result guard(Result on_error, Body&& body) {
  return guard(Operation{}, std::move(on_error), std::forward<Body>(body));
}

}  // namespace orvik::py
