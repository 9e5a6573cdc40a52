#include "binding/function.hpp"

#include <deque>

namespace orvik::py {
namespace {

// Method tables and docstrings point into these for the life of the process.
const char* keep(std::string text) {
  static std::deque<std::string> kept;
  return kept.emplace_back(std::move(text)).c_str();
}

}  // namespace

PyMethodDef method_def(const FunctionDecl& decl, PyCFunction entry) {
  int flags = METH_FASTCALL | METH_KEYWORDS | (decl.is_static ? METH_STATIC : 0);
  bool is_method = !decl.owner.empty() && !decl.is_static;
  return PyMethodDef{decl.sig.name.c_str(), entry, flags, keep(decl.sig.docstring(is_method))};
}

ObjectRef make_function(const FunctionDecl& decl, PyCFunction entry, PyObject* module) {
  static std::deque<PyMethodDef> defs;
  PyMethodDef& def = defs.emplace_back(method_def(decl, entry));
  ObjectRef module_name = ObjectRef::steal(PyModule_GetNameObject(module));
  if (!module_name) throw ErrorAlreadySet{};
  SignatureRegistry::instance().add_function(decl.sig);
  return check(PyCFunction_NewEx(&def, module, module_name.get()));
}

}  // namespace orvik::py
