/*
 * Converts between Python objects and C++ strings, booleans and integers, and turns every CPython
 * failure into a C++ exception. ErrorAlreadySet is thrown where CPython has already set the error,
 * and a PythonException is thrown where the message is built here. A kind check comes first, so a
 * value of the wrong kind raises a TypeError naming its type through type_name. Integer range is
 * left to CPython's own conversions, plus an explicit 32-bit bound.
 */
#include "binding/convert.hpp"

#include <climits>

namespace orvik::py {

std::string type_name(PyObject* value) {
  // A failure to read the name is cleared, not thrown, because the name only feeds a message;
  // "object" stands in for it.
  ObjectRef name = ObjectRef::steal(PyType_GetName(Py_TYPE(value)));
  if (!name) {
    PyErr_Clear();
    return "object";
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
  if (text == nullptr) {
    PyErr_Clear();
    return "object";
  }
  return std::string(text, static_cast<std::size_t>(size));
}

void raise_cannot_convert(PyObject* value, const char* target) {
  throw type_error("'" + type_name(value) + "' object cannot be converted to '" + target + "'");
}

std::string to_string(PyObject* value) {
  if (!PyUnicode_Check(value)) raise_cannot_convert(value, "PyString");
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value, &size);
  if (text == nullptr) throw ErrorAlreadySet{};
  return std::string(text, static_cast<std::size_t>(size));
}

bool to_bool(PyObject* value) {
  // Identity checks accept only the two bool singletons, so 1 and 0 reach the rejection at the
  // end.
  if (value == Py_True) return true;
  if (value == Py_False) return false;
  // NumPy's boolean scalar, recognised by its type without importing NumPy.
  ObjectRef module = ObjectRef::steal(
      PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__module__"));
  // A type without a readable __module__ is simply not NumPy, so its error is dropped.
  if (!module) PyErr_Clear();
  if (module && PyUnicode_Check(module.get())) {
    std::string module_name = to_string(module.get());
    std::string name = type_name(value);
    // Both spellings of NumPy's boolean scalar type are accepted, and its truth comes from
    // PyObject_IsTrue.
    if (module_name == "numpy" && (name == "bool_" || name == "bool")) {
      int truth = PyObject_IsTrue(value);
      if (truth < 0) throw ErrorAlreadySet{};
      return truth != 0;
    }
  }
  raise_cannot_convert(value, "PyBool");
}

std::int64_t to_i64(PyObject* value) {
  // PyNumber_Index accepts int and anything with __index__, so a float fails here with CPython's
  // TypeError already set.
  ObjectRef index = check(PyNumber_Index(value));
  long long result = PyLong_AsLongLong(index.get());
  // -1 is also a valid result, so only PyErr_Occurred marks a failure, such as OverflowError past
  // 2**63-1.
  if (result == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
  return result;
}

std::uint64_t to_u64(PyObject* value) {
  ObjectRef index = check(PyNumber_Index(value));
  unsigned long long result = PyLong_AsUnsignedLongLong(index.get());
  // A negative int raises OverflowError here, and the all-ones value is just as ambiguous without
  // PyErr_Occurred.
  if (result == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw ErrorAlreadySet{};
  return result;
}

std::uint32_t to_u32(PyObject* value) {
  std::uint64_t result = to_u64(value);
  // The bound is checked after the 64-bit conversion: 2**32 passes to_u64 and is rejected here.
  if (result > UINT32_MAX) {
    throw PythonException(PyExc_OverflowError, "out of range integral type conversion attempted");
  }
  return static_cast<std::uint32_t>(result);
}

double to_f64(PyObject* value) {
  double result = PyFloat_AsDouble(value);
  // PyFloat_AsDouble also takes ints and objects with __float__, and -1.0 is ambiguous in the same
  // way as above.
  if (result == -1.0 && PyErr_Occurred()) throw ErrorAlreadySet{};
  return result;
}

ObjectRef to_python(std::string_view text) {
  return check(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}
ObjectRef to_python_bool(bool value) {
  return ObjectRef::borrow(value ? Py_True : Py_False);
}
ObjectRef to_python_i64(std::int64_t value) {
  return check(PyLong_FromLongLong(value));
}
ObjectRef to_python_u64(std::uint64_t value) {
  return check(PyLong_FromUnsignedLongLong(value));
}

}  // namespace orvik::py
