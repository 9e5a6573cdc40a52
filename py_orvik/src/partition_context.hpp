#pragma once

#include <optional>

#include <orvik/dsl/subset_builder.hpp>

#include "parent_builder.hpp"

namespace orvik::py {

// The Python class `PartitionContext`: an open partition, its core subset
// builder moving between `builder` and the one open branch as a fork's does.
struct PyPartitionContext {
  ParentBuilder parent;
  std::optional<dsl::SubsetBuilder> builder;
};

PyTypeObject* partition_context_type();

inline constexpr const char* kPartitionTableMissing =
    "Partition context is in an invalid state. Inner table is missing";

// `partition` of a builder class, as `fork_method` (fork_context.hpp).
ObjectRef open_partition_context(ParentKind kind, PyObject* parent, dsl::TableBuilder taken);

template <class Owner>
ObjectRef partition_method(PyObject* self, const Args&) {
  dsl::TableBuilder taken = take_table<Owner>(self, kPartitionTableMissing);
  return open_partition_context(Owner::kParentKind, self, std::move(taken));
}

template <class Owner>
inline const FunctionDecl kPartitionMethod{
    {"partition", {}, "PartitionContext"}, &partition_method<Owner>, Owner::kName};

}  // namespace orvik::py
