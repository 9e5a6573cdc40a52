#pragma once

#include <string>

#include "binding/args.hpp"

namespace orvik::py {

// A module function or a method: its one declaration and its body. The body
// gets the receiver (the module for a function, the instance for a method,
// null for a static method) and the bound arguments, and returns a new
// reference.
struct FunctionDecl {
  Signature sig;
  ObjectRef (*body)(PyObject* self, const Args& args);
  // The class name for a method ("TableBuilder"); empty for a module function.
  std::string owner = {};
  bool is_static = false;

  std::string qualname() const { return owner.empty() ? sig.name : owner + "." + sig.name; }
};

// The C entry point of one declaration: binds, runs the body, turns every
// C++ failure into a Python error.
template <const FunctionDecl* Decl>
PyObject* fastcall_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  return guard<PyObject*>(Operation{Decl->owner, Decl->sig.name}, nullptr, [&] {
    Args bound(Decl->sig, Decl->qualname(), args, nargs, kwnames);
    return Decl->body(self, bound).release();
  });
}

// The method table entry of a declaration; its docstring is kept for the
// life of the process.
PyMethodDef method_def(const FunctionDecl& decl, PyCFunction entry);

// Makes a module function object and records its signature.
ObjectRef make_function(const FunctionDecl& decl, PyCFunction entry, PyObject* module);

template <const FunctionDecl* Decl>
PyMethodDef method_def() {
  return method_def(*Decl, reinterpret_cast<PyCFunction>(
                               reinterpret_cast<void (*)()>(&fastcall_entry<Decl>)));
}

template <const FunctionDecl* Decl>
ObjectRef make_function(PyObject* module) {
  return make_function(*Decl,
                       reinterpret_cast<PyCFunction>(
                           reinterpret_cast<void (*)()>(&fastcall_entry<Decl>)),
                       module);
}

}  // namespace orvik::py
