#pragma once

// What forks and partitions share: the table a branch starts from. (Both
// close through TableBuilder::close_fork.)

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

// `branch`, a table of the open fork or partition `name` over `input`,
// closed alone within a copy of it (ForkBuilder::enclose).
Expected<TableBuilder, NameClash> enclose(TableBuilder branch, const TableBuilder& input,
                                          const Fork& fork, const BranchId& name);

}  // namespace orvik::dsl::branching
