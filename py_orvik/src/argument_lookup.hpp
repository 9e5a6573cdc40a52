#pragma once

#include "binding/error.hpp"

// Reading the loosely shaped arguments of sort keys and level operations:
// a dict's item or an object's attribute that may be missing.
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

}  // namespace orvik::py
