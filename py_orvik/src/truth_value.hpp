#pragma once

// Classes whose objects hold a value per row (Expression, Condition) refuse
// to give Python one truth value: `if`, `and`, `or`, `not` and chained
// comparisons would otherwise take them as true and silently drop a
// condition.

#include "binding/py_class.hpp"

namespace orvik::py {

struct TruthRefusal {
  const char* class_name;
  // The TypeError raised.
  const char* message;
  // The docstring of `__bool__` after its signature line.
  const char* doc;
};

template <const TruthRefusal& R>
int refused_truth_slot(PyObject*) {
  return guard<int>(-1, []() -> int { throw type_error(R.message); });
}

template <const TruthRefusal& R>
ObjectRef refused_truth_method(PyObject*, const Args&) {
  throw type_error(R.message);
}

template <const TruthRefusal& R>
inline const FunctionDecl kRefusedTruth{
    {"__bool__", {}, "typing.NoReturn", R.doc}, &refused_truth_method<R>, R.class_name};

// The slot that Python's operations ask, and `__bool__` as a method, so that
// help() shows `doc` rather than the slot wrapper's "True if self else False".
template <const TruthRefusal& R>
void refuse_truth_value(ClassBuilder& builder) {
  builder.slot(Py_nb_bool, reinterpret_cast<void*>(&refused_truth_slot<R>));
  add_method<&kRefusedTruth<R>>(builder);
}

}  // namespace orvik::py
