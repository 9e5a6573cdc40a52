#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/error.hpp"

namespace orvik::py {

// Conversions from Python values. Each raises the binding layer's TypeError
// for a value of the wrong kind (the argument binding adds the argument's
// name), OverflowError for an integer out of range, and passes any error of
// user code it runs (`__index__`, sequence items) unchanged.

// The type name for messages: "int", "NoneType".
std::string type_name(PyObject* value);
// "'{type}' object cannot be converted to '{target}'".
[[noreturn]] void raise_cannot_convert(PyObject* value, const char* target);

// The UTF-8 text of a `str` (or a subclass).
std::string to_string(PyObject* value);
// True or False, or a NumPy boolean scalar; never 0 or 1.
bool to_bool(PyObject* value);
// Integers through `__index__`, within the target's range.
std::int64_t to_i64(PyObject* value);
std::uint64_t to_u64(PyObject* value);
std::uint32_t to_u32(PyObject* value);
double to_f64(PyObject* value);

// Any sequence except `str`, each item converted in order.
template <class Convert>
auto to_vector(PyObject* value, Convert&& convert)
    -> std::vector<decltype(convert(std::declval<PyObject*>()))> {
  if (PyUnicode_Check(value)) throw type_error("Can't extract `str` to `Vec`");
  if (!PySequence_Check(value)) raise_cannot_convert(value, "Sequence");
  Py_ssize_t size = PySequence_Size(value);
  if (size < 0) throw ErrorAlreadySet{};
  std::vector<decltype(convert(std::declval<PyObject*>()))> out;
  out.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    ObjectRef item = check(PySequence_GetItem(value, i));
    out.push_back(convert(item.get()));
  }
  return out;
}

// A pair given as an exact tuple of two.
template <class First, class Second>
auto to_pair(PyObject* value, First&& first, Second&& second)
    -> std::pair<decltype(first(std::declval<PyObject*>())),
                 decltype(second(std::declval<PyObject*>()))> {
  if (!PyTuple_Check(value)) raise_cannot_convert(value, "PyTuple");
  Py_ssize_t size = PyTuple_Size(value);
  if (size != 2) {
    throw value_error("expected tuple of length 2, but got tuple of length " +
                      std::to_string(size));
  }
  auto a = first(PyTuple_GetItem(value, 0));
  auto b = second(PyTuple_GetItem(value, 1));
  return {std::move(a), std::move(b)};
}

// Python values from C++ values.
ObjectRef to_python(std::string_view text);
ObjectRef to_python_bool(bool value);
ObjectRef to_python_i64(std::int64_t value);
ObjectRef to_python_u64(std::uint64_t value);
inline ObjectRef none() { return ObjectRef::borrow(Py_None); }

}  // namespace orvik::py
