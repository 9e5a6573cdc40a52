#include "orvik/dsl/fork_builder.hpp"

#include <algorithm>
#include <string>
#include <type_traits>
#include <variant>

#include "branching.hpp"
#include "meeting.hpp"
#include "orvik/dsl/builder.hpp"
#include "orvik/dsl/gen_rand_id.hpp"

namespace orvik::dsl {

namespace branching {

Fork fork_of(const TableBuilder& input) {
  return Fork{input.outputs()};
}

TableBuilder branch_table(const Fork& fork, const BranchId& fork_name) {
  const NodeName source(fork_name.view());
  std::vector<ValueNodeRef> refs;
  refs.reserve(fork.value_nodes.size());
  for (const ValueNodeRef& column : fork.value_nodes) refs.emplace_back(source, column.column);
  return Builder{}.with_source_columns(std::move(refs)).to_table();
}

Expected<TableBuilder, NameClash> enclose(TableBuilder branch, const TableBuilder& input,
                                          const Fork& fork, const BranchId& name) {
  std::vector<TableBuilder> alone;
  alone.push_back(std::move(branch));
  // The input grows in place when its own fork closes; the copy leaves it
  // the room.
  TableBuilder closed_input = input.copy_leaving_room();
  Fork closed_fork = fork;
  return TableBuilder::close_fork(alone, closed_input, closed_fork, name,
                                  TableBuilder::NoBranches::KeepInput);
}

}  // namespace branching

Expected<TableBuilder, NameClash> TableBuilder::close_fork(std::vector<TableBuilder>& branches,
                                                           TableBuilder& input, Fork& fork,
                                                           const BranchId& name,
                                                           NoBranches no_branches) {
  if (branches.empty() && no_branches == NoBranches::KeepInput) return std::move(input);

  // The branches' nodes and tables come first in the closed list, then the
  // input's finished nodes and the Fork node. The input is finished in place
  // and the branches are held against it and the Fork node by name, then
  // each against those before it, so closing costs what the branches hold,
  // not what the input holds: a branch node that differs from the one of its
  // name is kept apart, one that is the same is left out. (A branch holds
  // the Fork node itself when it joined a branch of a fork within this one.)
  ORVIK_TRY(input.finish_current());
  Node fork_node{NodeName(name.view()), NodeSpec(std::move(fork)), std::nullopt};
  Held held = hold_in_order(branches, &input, &fork_node);
  if (held.breach) {
    // The input goes back to its table; the branches stay as the meetings
    // left them.
    input.unfinish_current();
    fork = std::get<Fork>(std::move(fork_node.spec));
    return Unexpected(std::move(*held.breach));
  }

  TableBuilder result = gather_union(std::move(branches), held);
  // The union goes before the input's nodes, which stay in their store with
  // what their build learnt: a fork closed in a loop costs per step what
  // its branches bring. A branch's source that the input reads already is
  // the input's (a branch joining a branch of another fork brings that
  // fork's sources again each time, kept apart under new names where the
  // input's nodes bear theirs).
  input.built_->leave_out_read(result.nodes_, result.table_, input.nodes_);
  const std::size_t brought = result.nodes_.size();
  NodeList nodes = std::move(input.nodes_);
  nodes.prepend(std::move(result.nodes_));
  nodes.push_back(std::move(fork_node));
  result.nodes_ = std::move(nodes);
  result.built_ = std::move(input.built_);
  if (brought > 0 && result.built_->size() > 0) result.built_.to_change().prepended(brought);
  return result;
}

ForkBuilder TableBuilder::fork() && {
  BranchId name(fresh_name("fork_").view());
  return ForkBuilder::open(std::move(*this), std::move(name));
}

TableBuilder TableBuilder::detach(BranchId name) && {
  Table table;
  table.value_nodes = outputs();
  return TableBuilder({}, std::move(table), std::move(name));
}

ForkBuilder ForkBuilder::open(TableBuilder input, BranchId name) {
  Fork fork = branching::fork_of(input);
  return ForkBuilder{{}, std::move(input), std::move(fork), std::move(name)};
}

Expected<TableBuilder, NameClash> ForkBuilder::enclose(TableBuilder branch) const {
  return branching::enclose(std::move(branch), input, fork, name);
}

ForkBranchBuilder ForkBuilder::add_branch() && {
  TableBuilder builder = branching::branch_table(fork, name);
  std::string prefix(name.view());
  prefix += "table_branch_";
  prefix += std::to_string(branches.size());
  prefix += '_';
  builder.set_name(BranchId(gen_rand_id(prefix)));
  return ForkBranchBuilder{std::move(builder), std::move(*this)};
}

namespace {

std::string out_of_range_message(std::size_t index, std::size_t count) {
  std::string message = "Branch index ";
  message += std::to_string(index);
  message += " is out of range: the fork has ";
  message += std::to_string(count);
  message += count == 1 ? " finished branch" : " finished branches";
  return message;
}

}  // namespace

Expected<void, BranchJoinError> ForkBuilder::join_branches(std::size_t left, std::size_t right,
                                                           JoinMode join_mode,
                                                           std::vector<JoinKey> join_on,
                                                           std::optional<std::string> suffix) {
  for (std::size_t index : {left, right}) {
    if (index >= branches.size()) {
      return Unexpected(BranchJoinError{BranchJoinErrorKind::IndexOutOfRange,
                                        out_of_range_message(index, branches.size())});
    }
  }
  if (left == right) {
    return Unexpected(
        BranchJoinError{BranchJoinErrorKind::SameBranch,
                        "Cannot join branch " + std::to_string(left) + " with itself"});
  }

  TableBuilder joined = std::move(branches[left]);
  Expected<void, JoinRefused> done = joined.join_in_place(std::move(branches[right]), join_mode,
                                                          std::move(join_on), std::move(suffix));
  if (!done) {
    branches[left] = std::move(joined);
    return Unexpected(std::visit(
        [](auto&& refused) {
          using Refused = std::decay_t<decltype(refused)>;
          BranchJoinErrorKind kind = BranchJoinErrorKind::RepeatedColumn;
          if constexpr (std::is_same_v<Refused, NameClash>) {
            kind =
                refused.internal ? BranchJoinErrorKind::Internal : BranchJoinErrorKind::NameClash;
          }
          return BranchJoinError{kind, std::move(refused.message)};
        },
        std::move(done).error()));
  }
  branches[std::min(left, right)] = std::move(joined);
  branches.erase(branches.begin() + static_cast<std::ptrdiff_t>(std::max(left, right)));
  return {};
}

Expected<TableBuilder, NameClash> ForkBuilder::union_into() && {
  return TableBuilder::close_fork(branches, input, fork, name, TableBuilder::NoBranches::KeepInput);
}

ForkBuilder ForkBranchBuilder::finish() && {
  fork.branches.push_back(std::move(builder));
  return std::move(fork);
}

}  // namespace orvik::dsl
