// ForkBranchBuilder: the table operations on one branch of a fork.
#include "fork_branch_builder.hpp"

#include "builder_methods.hpp"
#include "fork_context.hpp"

namespace orvik::py {

PyTypeObject* fork_branch_builder_type() {
  return branch_builder_type<PyForkBranchBuilder, PyForkContext>();
}

ObjectRef wrap_fork_branch(dsl::ForkBranchBuilder inner, PyObject* context, ContextToken token) {
  return PyClass<PyForkBranchBuilder>::create(
      PyForkBranchBuilder{std::move(inner), ObjectRef::borrow(context), std::move(token)},
      fork_branch_builder_type());
}

}  // namespace orvik::py
