#include "binding/function.hpp"

#include <deque>
#include <exception>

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

#ifdef ORVIK_TEST_HOOKS
namespace {

struct UnexplainedFailure {};

struct EmptyMessage : std::exception {
  const char* what() const noexcept override { return ""; }
};

// Its receiver is the test's choice of failure (see below).
orvik::py::ObjectRef fail(PyObject* self, const orvik::py::Args& args) {
  const long which = PyLong_AsLong(self);
  if (which == 1) throw EmptyMessage{};
  if (which == 3) args.convert(0, [](PyObject*) -> int { throw UnexplainedFailure{}; });
  throw UnexplainedFailure{};
}

const orvik::py::FunctionDecl kFailing{{"fail", {{"x", "object", "None"}}}, &fail, "Hooks"};

}  // namespace

// Test hook: an entry point whose body throws an exception that brings no
// message: `which` 0, one of no standard class, from the method
// "Hooks.fail"; 1, a std::exception with an empty message, from there; 2,
// the first from an entry point with no name; 3, the first from the
// conversion of an argument of "Hooks.fail".
extern "C" __attribute__((visibility("default"))) PyObject* orvik_test_throw_unexplained(
    int which) {
  using namespace orvik::py;
  if (which == 2) {
    return guard<PyObject*>(nullptr, []() -> PyObject* { throw UnexplainedFailure{}; });
  }
  PyObject* receiver = PyLong_FromLong(which);
  if (receiver == nullptr) return nullptr;
  PyObject* result = fastcall_entry<&kFailing>(receiver, nullptr, 0, nullptr);
  Py_DECREF(receiver);
  return result;
}
#endif
