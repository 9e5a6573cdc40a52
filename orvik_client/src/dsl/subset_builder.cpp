/*
 * Splits a table into branches that each filter the input by one condition, then unions them back.
 * A branch builder holds the moved subset until `finish` returns it, so only one branch is open at
 * a time.
 */
#include "orvik/dsl/subset_builder.hpp"

#include <string>

#include "branching.hpp"

namespace orvik::dsl {

SubsetBuilder SubsetBuilder::open(TableBuilder input) {
  BranchId name(input.fresh_name("partition_").view());
  return open(std::move(input), std::move(name));
}

SubsetBuilder SubsetBuilder::open(TableBuilder input, BranchId name) {
  Fork fork = branching::fork_of(input);
  return SubsetBuilder{{}, std::move(input), std::move(fork), {}, std::move(name)};
}

// The index is `branches.size()` taken before this branch is added, so it equals the condition's
// position when every branch finishes before the next one is added.
SubsetBranchBuilder SubsetBuilder::add_branch(Condition condition) && {
  const std::size_t index = branches.size();
  conditions.push_back(condition);
  TableBuilder builder = branching::branch_table(fork, name);
  // The partition's own name is random already; its branches are numbered.
  std::string branch_name(name.view());
  // For a partition named "p", the second branch is named "ppartition_branch_1".
  branch_name += "partition_branch_";
  branch_name += std::to_string(index);
  builder.set_name(BranchId(std::move(branch_name)));
  builder.filter_in_place(std::move(condition));
  return SubsetBranchBuilder{std::move(builder), std::move(*this), index};
}

Expected<TableBuilder, NameClash> SubsetBuilder::enclose(TableBuilder branch) const {
  return branching::enclose(std::move(branch), input, fork, name);
}

Expected<TableBuilder, NameClash> SubsetBuilder::union_into() && {
  return TableBuilder::close_fork(branches, input, fork, name, TableBuilder::NoBranches::KeepInput);
}

// The branch is appended at `index`, matching its condition.
SubsetBuilder SubsetBranchBuilder::finish() && {
  subset.branches.push_back(std::move(builder));
  return std::move(subset);
}

}  // namespace orvik::dsl
