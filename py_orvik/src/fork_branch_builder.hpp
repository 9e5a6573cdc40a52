#pragma once

#include <optional>

#include <orvik/dsl/fork_builder.hpp>

#include "parent_builder.hpp"

namespace orvik::py {

// The Python class `ForkBranchBuilder`: one open branch of a fork, carrying
// the fork's core builder until `finish_branch` hands it back to `context`.
struct PyForkBranchBuilder {
  static constexpr const char* kClassName = "ForkBranchBuilder";
  static constexpr const char* kContextName = "ForkContext";
  static constexpr const char* kDoc = "Fork branch builder with full TableOps capabilities";
  static constexpr ParentKind kParentKind = ParentKind::ForkBranchBuilder;
  // How a builder gives a branch of this class.
  static constexpr const char* kOpenBranch = "fork().add_branch()";
  static constexpr const char* kInvalidState =
      "Fork branch builder in an invalid state, have you already called finish_branch?";

  // Absent once the branch is finished.
  std::optional<dsl::ForkBranchBuilder> inner;
  // The ForkContext that opened the branch, for the life of the object.
  ObjectRef context;
  // That context's token, riding with its core in `inner`.
  ContextToken context_token = {};
  // Where the branch's table is: here, in a fork or partition opened from
  // this branch until its union(), or handed over for good to a breakdown or
  // an unpivot builder.
  TableInContext in_context = {};
};

PyTypeObject* fork_branch_builder_type();

// A new branch object of the context `context`.
ObjectRef wrap_fork_branch(dsl::ForkBranchBuilder inner, PyObject* context, ContextToken token);

}  // namespace orvik::py
