#include "binding/error.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

namespace orvik::py {

PyObject* panic_exception_type() {
  // Created once per process and kept for its life, like the module itself.
  static PyObject* type = PyErr_NewExceptionWithDoc(
      "_orvik_ext.PanicException",
      "An internal failure of the native code. It derives from BaseException so that it is "
      "not caught by handlers of ordinary errors.",
      PyExc_BaseException, nullptr);
  return type;
}

namespace {

// Raises `type` with `text` as its message, decoded whole: bytes that are
// not UTF-8 become U+FFFD instead of the decoding failing in its place.
void set_error_text(PyObject* type, std::string_view text) {
  PyObject* value =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (value == nullptr) return;  // the decoder's own error (memory) stays set
  PyErr_SetObject(type, value);
  Py_DECREF(value);
}

// The type of the exception being handled, as written in the source
// ("orvik::json::SizeCounter::GaveUp"); its mangled name when it cannot be
// demangled.
std::string current_exception_type_name() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "unknown";
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type->name());
}

void set_internal_failure(std::string_view text) {
  PyObject* type = panic_exception_type();
  set_error_text(type ? type : PyExc_SystemError, text);
}

// Raises what failed, for the exception being handled, which carries no
// message of its own: the operation and the exception's type.
void set_unexplained_failure(Operation operation) noexcept {
  try {
    std::string text = "internal failure";
    if (!operation.name.empty()) {
      text += " in ";
      if (!operation.owner.empty()) {
        text += operation.owner;
        text += '.';
      }
      text += operation.name;
    }
    text += ": an exception of type ";
    text += current_exception_type_name();
    set_internal_failure(text);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  }
}

}  // namespace

void set_python_error_from_current_exception(Operation operation) noexcept {
  try {
    throw;
  } catch (const ErrorAlreadySet&) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError, "error reported without an exception set");
    }
  } catch (const PythonException& e) {
    set_error_text(e.type(), e.message());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    // The messages thrown below the boundary say what failed.
    if (*e.what() != '\0') {
      set_internal_failure(e.what());
    } else {
      set_unexplained_failure(operation);
    }
  } catch (...) {
    set_unexplained_failure(operation);
  }
}

}  // namespace orvik::py
