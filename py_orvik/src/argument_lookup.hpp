#pragma once

#include <initializer_list>

#include "binding/error.hpp"

// Reading the loosely shaped arguments of sort keys and level operations:
// a dict's item or an object's attribute that may be missing, and the keys
// a dict holds besides those read.
namespace orvik::py {

// The item `key` by item access (a dict subclass's own lookup included);
// empty when the lookup raises anything, the error cleared.
inline ObjectRef item_or_absent(PyObject* mapping, const char* key) {
  ObjectRef item = ObjectRef::steal(PyMapping_GetItemString(mapping, key));
  if (!item) PyErr_Clear();
  return item;
}

// Whether reading the attribute `name` succeeds: AttributeError means
// absent, any other error is raised. The value read is dropped; callers
// read the attribute again to take it.
inline bool has_attribute(PyObject* object, const char* name) {
  ObjectRef value = ObjectRef::steal(PyObject_GetAttrString(object, name));
  if (value) return true;
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw ErrorAlreadySet{};
  PyErr_Clear();
  return false;
}

// The first key of a dict (a subclass's stored items included) that is not
// one of the `accepted` texts; empty when there is none. Reads the dict's
// own storage, so no lookup or comparison runs the caller's code.
inline ObjectRef first_key_outside(PyObject* dict, std::initializer_list<const char*> accepted) {
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &position, &key, &value)) {
    bool known = false;
    if (PyUnicode_Check(key)) {
      for (const char* name : accepted) {
        if (PyUnicode_CompareWithASCIIString(key, name) == 0) {
          known = true;
          break;
        }
      }
    }
    if (!known) return ObjectRef::borrow(key);
  }
  return ObjectRef();
}

// Raises `type` with `format` filled by Python (PyUnicode_FromFormat) with
// one object: a value the caller gave need not be encodable as UTF-8.
[[noreturn]] inline void raise_formatted(PyObject* type, const char* format, PyObject* value) {
  ObjectRef message = check(PyUnicode_FromFormat(format, value));
  PyErr_SetObject(type, message.get());
  throw ErrorAlreadySet{};
}

}  // namespace orvik::py
