#pragma once

#include <memory>
#include <optional>

#include <orvik/dsl/subset_builder.hpp>

#include "parent_builder.hpp"

namespace orvik::py {

// The Python class `PartitionContext`: an open partition, its core subset
// builder moving between `builder` and the one open branch as a fork's does.
// Its conditions live on in the Filter of each branch table.
struct PyPartitionContext {
  static constexpr const char* kClassName = "PartitionContext";
  static constexpr const char* kTableMissing =
      "Partition context is in an invalid state. Inner table is missing";
  static constexpr const char* kUnionPending =
      "Cannot union partitions. Do you have pending branches?";
  static constexpr ContextKind kKind = ContextKind::Partition;

  ParentBuilder parent;
  std::optional<dsl::SubsetBuilder> builder;
  // The partition is open: the token is with `builder` while that is in the slot.
  ContextToken token;
  // The token's trail: whether the core went with an open branch discarded
  // unfinished.
  std::shared_ptr<const ContextTrail> trail;

  // A new context over the table taken from `parent`, tied to it by `token`.
  static ObjectRef open(ParentKind kind, PyObject* parent, dsl::TableBuilder taken,
                        ContextToken token);
};

PyTypeObject* partition_context_type();

}  // namespace orvik::py
