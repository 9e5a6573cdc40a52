#pragma once

#include <memory>
#include <optional>

#include <orvik/dsl/fork_builder.hpp>

#include "parent_builder.hpp"

namespace orvik::py {

// The Python class `ForkContext`: an open fork. The core fork builder sits
// in `builder` while no branch is open and rides in the open branch
// otherwise; an empty slot means a branch is pending or the fork is used up.
struct PyForkContext {
  static constexpr const char* kClassName = "ForkContext";
  static constexpr const char* kTableMissing =
      "Fork context is in an invalid state. Inner table is missing";
  static constexpr const char* kUnionPending = "Cannot union forks. Do you have pending branches?";
  static constexpr ContextKind kKind = ContextKind::Fork;

  ParentBuilder parent;
  std::optional<dsl::ForkBuilder> builder;
  // The fork is open: the token is with `builder` while that is in the slot.
  ContextToken token;
  // The token's trail: whether the core went with an open branch discarded
  // unfinished.
  std::shared_ptr<const ContextTrail> trail;

  // A new context over the table taken from `parent`, tied to it by `token`.
  static ObjectRef open(ParentKind kind, PyObject* parent, dsl::TableBuilder taken,
                        ContextToken token);
};

PyTypeObject* fork_context_type();

}  // namespace orvik::py
