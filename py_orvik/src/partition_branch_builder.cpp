// PartitionBranchBuilder: the table operations on one branch of a partition.
#include "partition_branch_builder.hpp"

#include "builder_methods.hpp"
#include "partition_context.hpp"

namespace orvik::py {

// Built by the shared branch-class template, paired with PyPartitionContext, which is the context
// type whose `builder` and `token` slots `finish_branch` fills when this branch is finished.
PyTypeObject* partition_branch_builder_type() {
  return branch_builder_type<PyPartitionBranchBuilder, PyPartitionContext>();
}

// The new branch keeps a reference to its context for its lifetime, carries the context's token
// alongside the core in `inner`, and starts with an empty `in_context`, so its table is here.
ObjectRef wrap_partition_branch(dsl::SubsetBranchBuilder inner, PyObject* context,
                                ContextToken token, bool remaining) {
  return PyClass<PyPartitionBranchBuilder>::create(
      PyPartitionBranchBuilder{std::move(inner), ObjectRef::borrow(context), std::move(token), {},
                               remaining},
      partition_branch_builder_type());
}

}  // namespace orvik::py
