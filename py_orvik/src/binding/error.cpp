#include "binding/error.hpp"

#include <string_view>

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

}  // namespace

void set_python_error_from_current_exception() noexcept {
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
    PyObject* type = panic_exception_type();
    set_error_text(type ? type : PyExc_SystemError, e.what());
  } catch (...) {
    PyObject* type = panic_exception_type();
    PyErr_SetString(type ? type : PyExc_SystemError, "unknown internal failure");
  }
}

}  // namespace orvik::py
