#pragma once

// What forks and partitions share: the table a branch starts from and the
// closing of the whole.

#include <vector>

#include "orvik/dsl/table_builder.hpp"
#include "orvik/graph/fork.hpp"
#include "orvik/value/names.hpp"

namespace orvik::dsl::branching {

// The fork spec of a builder's current columns.
Fork fork_of(const TableBuilder& input);

// A table reading each column of `fork` as (fork_name, column), with the
// one Select that Builder::to_table makes; the caller renames it.
TableBuilder branch_table(const Fork& fork, const BranchId& fork_name);

// Input unchanged without branches; otherwise the union of the branches,
// then the input's finished nodes, then the Fork node named `fork_name`.
TableBuilder close(std::vector<TableBuilder> branches, TableBuilder input, Fork fork,
                   const BranchId& fork_name);

}  // namespace orvik::dsl::branching
