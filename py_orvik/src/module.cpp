// The body of `_orvik_ext`: made once per process on the first import.
#include "binding/error.hpp"
#include "binding/module_builder.hpp"

namespace {

using orvik::py::ObjectRef;

constexpr const char* kVersion = "0.6.0";

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_orvik_ext",
    "Python bindings for Orvik Engine - New Architecture",
    // Not -1: a later import then calls the init function again, which hands
    // back the one module of this process (or refuses another interpreter).
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The module is kept for the life of the process; a later import returns it.
PyObject* cached_module = nullptr;
int64_t owning_interpreter = -1;

void register_module(PyObject* module) {
  orvik::py::ModuleBuilder builder(module);
  builder.add("__version__", orvik::py::check(PyUnicode_FromString(kVersion)));
}

PyObject* init_module() {
  int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (interpreter < 0) return nullptr;
  if (cached_module != nullptr) {
    if (interpreter != owning_interpreter) {
      throw orvik::py::import_error(
          "_orvik_ext can be imported by one interpreter per process only");
    }
    return ObjectRef::borrow(cached_module).release();
  }
  ObjectRef module = orvik::py::check(PyModule_Create(&module_def));
  register_module(module.get());
  owning_interpreter = interpreter;
  cached_module = ObjectRef(module).release();
  return module.release();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__orvik_ext() {
  return orvik::py::guard<PyObject*>(nullptr, init_module);
}
