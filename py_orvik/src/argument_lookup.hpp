#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "binding/error.hpp"

// Reading the loosely shaped arguments of sort keys and level operations:
// a dict's items under the names it may hold, an object's attribute that may
// be missing, and the keys a dict holds besides those read.
namespace orvik::py {

// Raises `type` with `format` filled by Python (PyUnicode_FromFormat) with
// objects: a value the caller gave need not be encodable as UTF-8.
template <class... Objects>
[[noreturn]] inline void raise_formatted(PyObject* type, const char* format, Objects*... values) {
  ObjectRef message = check(PyUnicode_FromFormat(format, values...));
  PyErr_SetObject(type, message.get());
  throw ErrorAlreadySet{};
}

// The most names one dict argument is read under.
inline constexpr std::size_t kMaxKeyNames = 10;

// The names of the keys a dict argument may hold, as interned Python texts,
// made under the interpreter lock and kept for the life of the process (the
// module is never unloaded). A key that a program writes as a literal is
// the very same object, so matching it is a pointer compare.
class KeyNames {
 public:
  KeyNames(std::initializer_list<const char*> names) : texts_(names) {
    if (names.size() > kMaxKeyNames) throw std::length_error("too many key names");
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

  std::size_t size() const { return names_.size(); }

  // The place of `key` among the names: the same object, or an equal text;
  // `npos` for a key that is none of them.
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t index_of(PyObject* key) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (key == names_[i]) return i;
    }
    if (!PyUnicode_Check(key)) return npos;
    // A str's hash is kept in it (a dict key's is already made); a subclass
    // may define its own, so its text is compared with each name.
    const bool exact = PyUnicode_CheckExact(key);
    const Py_hash_t hash = exact ? PyObject_Hash(key) : 0;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (exact && hash != hashes_[i]) continue;
      // Two texts compare without an error and without the caller's code.
      if (PyUnicode_Compare(key, names_[i]) == 0) return i;
    }
    return npos;
  }
  bool holds(PyObject* key) const { return index_of(key) != npos; }

 private:
  std::vector<const char*> texts_;
  std::vector<PyObject*> names_;
  std::vector<Py_hash_t> hashes_;
};

// The items of a dict argument under the names it may hold, read in one
// walk of the dict's own storage. A key is matched by its text, whatever a
// str subclass defines for hashing or comparing, so a key that one of the
// names accepts is always read (a lookup by the name could miss it or fail
// on it). Literal keys are the names' own objects: matching them is a
// pointer compare, and no lookup runs. A subclass's own lookup then gives
// each value, as its items do: KeyError there means absent, any other error
// (an interrupt, MemoryError) passes on.
class KeyItems {
 public:
  // Two keys of one text (a str and a str subclass) raise TypeError naming
  // both, with `where` ("a sort dict") in the message.
  KeyItems(PyObject* dict, const KeyNames& names, std::string_view where) {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &position, &key, &value)) {
      const std::size_t i = names.index_of(key);
      if (i == KeyNames::npos) {
        if (!unknown_) unknown_ = ObjectRef::borrow(key);
        continue;
      }
      if (keys_[i]) raise_same_key(keys_[i].get(), key, where);
      keys_[i] = ObjectRef::borrow(key);
      values_[i] = ObjectRef::borrow(value);
    }
    if (PyDict_CheckExact(dict)) return;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!keys_[i]) continue;
      values_[i] = ObjectRef::steal(PyObject_GetItem(dict, keys_[i].get()));
      if (values_[i]) continue;
      if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw ErrorAlreadySet{};
      PyErr_Clear();
    }
  }
  KeyItems(const KeyItems&) = delete;
  KeyItems& operator=(const KeyItems&) = delete;

  // The key the dict holds under name `i`, and its value; empty when the
  // dict holds none, and the value also when a subclass's lookup of the
  // key raised KeyError.
  PyObject* key(std::size_t i) const { return keys_[i].get(); }
  const ObjectRef& value(std::size_t i) const { return values_[i]; }
  // The first key, in the dict's order, that is none of the names.
  PyObject* unknown() const { return unknown_.get(); }

  // Raises TypeError "Keys {a!r} and {b!r} of {where} both give {what}; keep
  // one of them" when more than one of the names `first`..`last - 1` is
  // present (the first two, in the names' order).
  void refuse_two_of(std::size_t first, std::size_t last, std::string_view where,
                     std::string_view what) const {
    PyObject* found = nullptr;
    for (std::size_t i = first; i < last; ++i) {
      if (!keys_[i]) continue;
      if (found == nullptr) {
        found = keys_[i].get();
        continue;
      }
      std::string format = "Keys %R and %R of ";
      format += where;
      format += " both give ";
      format += what;
      format += "; keep one of them";
      raise_formatted(PyExc_TypeError, format.c_str(), found, keys_[i].get());
    }
  }

 private:
  [[noreturn]] static void raise_same_key(PyObject* first, PyObject* second,
                                          std::string_view where) {
    std::string format = "Keys %R and %R of ";
    format += where;
    format += " are one key written twice; keep one of them";
    raise_formatted(PyExc_TypeError, format.c_str(), first, second);
  }

  std::array<ObjectRef, kMaxKeyNames> keys_;
  std::array<ObjectRef, kMaxKeyNames> values_;
  ObjectRef unknown_;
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
