#include "binding/error.hpp"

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

void set_python_error_from_current_exception() noexcept {
  try {
    throw;
  } catch (const ErrorAlreadySet&) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError, "error reported without an exception set");
    }
  } catch (const PythonException& e) {
    PyErr_SetString(e.type(), e.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyObject* type = panic_exception_type();
    PyErr_SetString(type ? type : PyExc_SystemError, e.what());
  } catch (...) {
    PyObject* type = panic_exception_type();
    PyErr_SetString(type ? type : PyExc_SystemError, "unknown internal failure");
  }
}

}  // namespace orvik::py
