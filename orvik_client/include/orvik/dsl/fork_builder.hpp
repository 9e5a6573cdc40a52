#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvik/dsl/table_builder.hpp"
#include "orvik/expected.hpp"
#include "orvik/graph/fork.hpp"
#include "orvik/graph/join.hpp"
#include "orvik/graph/join_mode.hpp"
#include "orvik/value/names.hpp"

namespace orvik::dsl {

struct ForkBranchBuilder;

// Why `ForkBuilder::join_branches` refused to join. The kinds stay apart so
// that the Python layer can raise IndexError for the first and ValueError
// for the second.
enum class BranchJoinErrorKind : std::uint8_t {
  // An index that is not below the number of finished branches.
  IndexOutOfRange,
  // Both indices name the same branch.
  SameBranch,
  // A branch holds two different nodes of one name (NameClash).
  NameClash,
  // The joined table would hold two columns of one name (RepeatedColumn).
  RepeatedColumn,
  // The join broke the builders' own rule (NameClash::internal).
  Internal,
};

struct BranchJoinError {
  BranchJoinErrorKind kind;
  std::string message;
  friend bool operator==(const BranchJoinError&, const BranchJoinError&) = default;
};

// An open fork: the columns of `input` handed to branches that are built on
// their own and then joined with each other or unioned. In the graph it is a
// Fork node named `name` that the branch tables read.
//
// A fork is moved from step to step, never copied: `add_branch` consumes it
// and the branch hands it back when finished, so at most one branch is open.
struct ForkBuilder {
  // The finished branches, in finishing order.
  std::vector<TableBuilder> branches;
  // The builder that was forked, unchanged since.
  TableBuilder input;
  // The current columns of `input` at the time of the fork, under its name.
  Fork fork;
  BranchId name;

  // A fork of `input` named `name`, without branches. `TableBuilder::fork`
  // draws the name from "fork_"; the breakdown names its forks itself.
  static ForkBuilder open(TableBuilder input, BranchId name);

  // Opens branch n (n = finished branches so far): a table reading every
  // fork column as (fork name, column), with the one Select of those
  // columns, named from the fork name + "table_branch_" + n + "_".
  ForkBranchBuilder add_branch() &&;

  // Joins branch `left` with branch `right` as its right side
  // (`TableBuilder::join_in_place`); the joined builder takes the lower of
  // the two places and the higher one is removed, so later branches move
  // down one place. An index out of range or two equal indices leave the
  // fork unchanged and are reported: a silently dropped join would turn
  // the user's join into a union. So does a join that `join_in_place`
  // refuses.
  Expected<void, BranchJoinError> join_branches(std::size_t left, std::size_t right,
                                                JoinMode join_mode, std::vector<JoinKey> join_on,
                                                std::optional<std::string> suffix);

  // `branch` (a copy of an open branch's table, say) with what it reads of
  // this fork: the fork closed around it alone, its table current, so that
  // it holds a copy of `input` finished and the Fork node, met as closing
  // meets them. What it can be joined to then reads what it reads. A
  // NameClash within the input refuses (TableBuilder::close_fork).
  Expected<TableBuilder, NameClash> enclose(TableBuilder branch) const;

  // Closes the fork. Without finished branches this is `input` as it was
  // (no Fork node is made). Otherwise the union of the branches (a single
  // branch stays itself), followed by `input` finished with `build` and the
  // Fork node. A NameClash leaves the fork as it was
  // (TableBuilder::close_fork).
  Expected<TableBuilder, NameClash> union_into() &&;
};

// A fork branch being built, with the fork it belongs to riding along.
struct ForkBranchBuilder {
  TableBuilder builder;
  ForkBuilder fork;

  // Appends the branch to the fork's finished branches and gives the fork
  // back.
  ForkBuilder finish() &&;
};

}  // namespace orvik::dsl
