#pragma once

#include <optional>

#include <orvik/dsl/subset_builder.hpp>

#include "parent_builder.hpp"

namespace orvik::py {

// The Python class `PartitionBranchBuilder`: one open branch of a
// partition, carrying the partition's core builder until `finish_branch`
// hands it back to `context`.
struct PyPartitionBranchBuilder {
  static constexpr const char* kClassName = "PartitionBranchBuilder";
  static constexpr const char* kContextName = "PartitionContext";
  static constexpr const char* kDoc =
      "One branch of a partition, opened by PartitionContext.create_branch() or\n"
      "branch_remaining(): its table starts as the rows of the partitioned table\n"
      "that meet the branch's condition\n\n"
      "It has the table operations of TableBuilder, acting on the branch's table;\n"
      "finish_branch() hands the branch back to its PartitionContext.";
  static constexpr ParentKind kParentKind = ParentKind::PartitionBranchBuilder;
  // How a builder gives a branch of this class.
  static constexpr const char* kOpenBranch = "partition().branch_remaining()";
  static constexpr const char* kInvalidState =
      "Partition branch builder in an invalid state, have you already called finish_branch?";

  // Absent once the branch is finished.
  std::optional<dsl::SubsetBranchBuilder> inner;
  // The PartitionContext that opened the branch, for the life of the object.
  ObjectRef context;
  // That context's token, riding with its core in `inner`.
  ContextToken context_token = {};
  // Where the branch's table is: here, in a fork or partition opened from
  // this branch until its union(), or handed over for good to a breakdown or
  // an unpivot builder.
  TableInContext in_context = {};
  // Opened by branch_remaining(): its condition is none of the program's.
  bool remaining = false;
};

PyTypeObject* partition_branch_builder_type();

// A new branch object of the context `context`.
ObjectRef wrap_partition_branch(dsl::SubsetBranchBuilder inner, PyObject* context,
                                ContextToken token, bool remaining);

}  // namespace orvik::py
