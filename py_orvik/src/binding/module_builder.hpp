#pragma once

#include <string>

#include "binding/error.hpp"
#include "binding/function.hpp"

namespace orvik::py {

// Adds names to a module under construction: each name is appended to
// `__all__` (created on the first addition) before it is set, so `__all__`
// lists the names in registration order.
class ModuleBuilder {
 public:
  explicit ModuleBuilder(PyObject* module) : module_(module) {
    SignatureRegistry::instance().start_module();
  }

  void add(const char* name, ObjectRef value) {
    append_to_all(name);
    check_status(PyModule_AddObjectRef(module_, name, value.get()));
    SignatureRegistry::instance().add_export(name);
  }

  void add_class(const char* name, PyTypeObject* type) {
    add(name, ObjectRef::borrow(reinterpret_cast<PyObject*>(type)));
  }

  // A module function from its declaration, added under its Python name.
  template <const FunctionDecl* Decl>
  void add_function() {
    add(Decl->sig.name.c_str(), make_function<Decl>(module_));
  }

  PyObject* module() const { return module_; }

 private:
  void append_to_all(const char* name) {
    ObjectRef all = ObjectRef::steal(PyObject_GetAttrString(module_, "__all__"));
    if (!all) {
      PyErr_Clear();
      all = check(PyList_New(0));
      check_status(PyObject_SetAttrString(module_, "__all__", all.get()));
    }
    ObjectRef text = check(PyUnicode_FromString(name));
    check_status(PyList_Append(all.get(), text.get()));
  }

  PyObject* module_;
};

}  // namespace orvik::py
