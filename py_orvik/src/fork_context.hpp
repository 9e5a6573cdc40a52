#pragma once

#include <optional>

#include <orvik/dsl/fork_builder.hpp>

#include "parent_builder.hpp"

namespace orvik::py {

// The Python class `ForkContext`: an open fork. The core fork builder sits
// in `builder` while no branch is open and rides in the open branch
// otherwise; an empty slot means a branch is pending or the fork is used up.
struct PyForkContext {
  ParentBuilder parent;
  std::optional<dsl::ForkBuilder> builder;
};

PyTypeObject* fork_context_type();

inline constexpr const char* kForkTableMissing =
    "Fork context is in an invalid state. Inner table is missing";

// `fork` of a builder class (Owner as for the table operations, with
// `kParentKind` and `open_table`): moves the table into a new ForkContext
// whose parent is the receiver, leaving the placeholder table behind.
ObjectRef open_fork_context(ParentKind kind, PyObject* parent, dsl::TableBuilder taken);

template <class Owner>
ObjectRef fork_method(PyObject* self, const Args&) {
  dsl::TableBuilder taken = take_table<Owner>(self, kForkTableMissing);
  return open_fork_context(Owner::kParentKind, self, std::move(taken));
}

template <class Owner>
inline const FunctionDecl kForkMethod{
    {"fork", {}, "ForkContext"}, &fork_method<Owner>, Owner::kName};

}  // namespace orvik::py
