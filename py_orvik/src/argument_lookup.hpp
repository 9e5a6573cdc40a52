#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "binding/error.hpp"

// Reading the loosely shaped arguments of sort keys and level operations:
// a dict's item or an object's attribute that may be missing, and the keys
// a dict holds besides those read.
namespace orvik::py {

// The item `key` by item access (a dict subclass's own lookup included);
// empty when the lookup raises anything, the error cleared.
inline ObjectRef item_or_absent(PyObject* mapping, PyObject* key) {
  ObjectRef item = ObjectRef::steal(PyObject_GetItem(mapping, key));
  if (!item) PyErr_Clear();
  return item;
}
inline ObjectRef item_or_absent(PyObject* mapping, const char* key) {
  ObjectRef item = ObjectRef::steal(PyMapping_GetItemString(mapping, key));
  if (!item) PyErr_Clear();
  return item;
}

// The names of the keys a dict argument may hold, as interned Python texts,
// made under the interpreter lock and kept for the life of the process (the
// module is never unloaded). A key that a program writes as a literal is
// the very same object, so looking it up makes no text and matching it is
// a pointer compare.
class KeyNames {
 public:
  KeyNames(std::initializer_list<const char*> names) : texts_(names) {
    for (const char* name : names) {
      PyObject* text = PyUnicode_InternFromString(name);
      if (text == nullptr) throw ErrorAlreadySet{};
      names_.push_back(text);
      hashes_.push_back(PyObject_Hash(text));
    }
  }
  KeyNames(const KeyNames&) = delete;
  KeyNames& operator=(const KeyNames&) = delete;

  PyObject* operator[](std::size_t i) const { return names_[i]; }

  // "a, b, c", in the order given.
  std::string listed() const {
    std::string out;
    for (const char* text : texts_) {
      if (!out.empty()) out += ", ";
      out += text;
    }
    return out;
  }

  // Whether `key` is one of the names: the same object, or an equal text.
  bool holds(PyObject* key) const {
    for (PyObject* name : names_) {
      if (key == name) return true;
    }
    if (!PyUnicode_Check(key)) return false;
    // A str's hash is kept in it (a dict key's is already made); a subclass
    // may define its own, so its text is compared with each name.
    const bool exact = PyUnicode_CheckExact(key);
    const Py_hash_t hash = exact ? PyObject_Hash(key) : 0;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (exact && hash != hashes_[i]) continue;
      // Two texts compare without an error and without the caller's code.
      if (PyUnicode_Compare(key, names_[i]) == 0) return true;
    }
    return false;
  }

 private:
  std::vector<const char*> texts_;
  std::vector<PyObject*> names_;
  std::vector<Py_hash_t> hashes_;
};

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
// one of the `accepted` names; empty when there is none. Reads the dict's
// own storage, so no lookup or comparison runs the caller's code.
inline ObjectRef first_key_outside(PyObject* dict, const KeyNames& accepted) {
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &position, &key, &value)) {
    if (!accepted.holds(key)) return ObjectRef::borrow(key);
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

// Raises `type` "Unknown key {key!r} in {where}; accepted keys: {accepted}"
// and `hint` after it.
[[noreturn]] inline void raise_unknown_key(PyObject* type, std::string_view where,
                                           const KeyNames& accepted, PyObject* key,
                                           std::string_view hint = {}) {
  std::string format = "Unknown key %R in ";
  format += where;
  format += "; accepted keys: ";
  format += accepted.listed();
  format += hint;
  raise_formatted(type, format.c_str(), key);
}

}  // namespace orvik::py
