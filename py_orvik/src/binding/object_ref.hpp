#pragma once

#include <utility>

#include "binding/python.hpp"

namespace orvik::py {

// An owned reference to a Python object; the reference is dropped when the
// holder goes away. Every object the binding layer keeps is held this way.
class ObjectRef {
 public:
  ObjectRef() noexcept = default;
  ObjectRef(const ObjectRef& other) noexcept : ptr_(other.ptr_) { Py_XINCREF(ptr_); }
  ObjectRef(ObjectRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ObjectRef& operator=(ObjectRef other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~ObjectRef() { Py_XDECREF(ptr_); }

  // Takes over a new reference (the result of most API calls).
  static ObjectRef steal(PyObject* ptr) noexcept { return ObjectRef(ptr); }
  // Adds a reference to a borrowed pointer.
  static ObjectRef borrow(PyObject* ptr) noexcept {
    Py_XINCREF(ptr);
    return ObjectRef(ptr);
  }

  PyObject* get() const noexcept { return ptr_; }
  // Hands the reference to the caller (for returning to Python).
  PyObject* release() noexcept { return std::exchange(ptr_, nullptr); }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

 private:
  explicit ObjectRef(PyObject* ptr) noexcept : ptr_(ptr) {}
  PyObject* ptr_ = nullptr;
};

}  // namespace orvik::py
