#pragma once

#include <cstddef>
#include <vector>

#include "orvik/dsl/name_clash.hpp"
#include "orvik/dsl/table_builder.hpp"
#include "orvik/expected.hpp"
#include "orvik/graph/fork.hpp"
#include "orvik/value/condition.hpp"
#include "orvik/value/names.hpp"

namespace orvik::dsl {

struct SubsetBranchBuilder;

// An open partition: a fork whose branches each keep the rows that meet a
// condition. Moved like a ForkBuilder, never copied.
struct SubsetBuilder {
  // The finished branches, in finishing order.
  std::vector<TableBuilder> branches;
  // The builder that was partitioned.
  TableBuilder input;
  // The current columns of `input` when the partition was made.
  Fork fork;
  // A copy of each branch's condition, in the order the branches were
  // opened: what "the remaining rows" are made of. No node holds them.
  std::vector<Condition> conditions;
  BranchId name;

  // A partition of `input` named by gen_rand_id from "partition_".
  static SubsetBuilder open(TableBuilder input);
  // A partition of `input` named `name`.
  static SubsetBuilder open(TableBuilder input, BranchId name);

  // Opens branch n (n = finished branches so far): a table reading every
  // partition column as (partition name, column), with the Select of those
  // columns and then a Filter of `condition`, named exactly the partition
  // name + "partition_branch_" + n. A copy of `condition` is kept.
  SubsetBranchBuilder add_branch(Condition condition) &&;

  // `branch` with what it reads of this partition, as ForkBuilder::enclose.
  Expected<TableBuilder, NameClash> enclose(TableBuilder branch) const;

  // Closes the partition as ForkBuilder::union_into closes a fork (a
  // NameClash leaves it as it was).
  Expected<TableBuilder, NameClash> union_into() &&;
};

// A partition branch being built, with its partition riding along.
struct SubsetBranchBuilder {
  TableBuilder builder;
  SubsetBuilder subset;
  // The number of finished branches when the branch was opened.
  std::size_t index = 0;

  // Appends the branch to the partition's finished branches and gives the
  // partition back.
  SubsetBuilder finish() &&;
};

}  // namespace orvik::dsl
