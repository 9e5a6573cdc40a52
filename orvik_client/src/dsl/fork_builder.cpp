#include "orvik/dsl/fork_builder.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "branching.hpp"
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

TableBuilder close(std::vector<TableBuilder> branches, TableBuilder input, Fork fork,
                   const BranchId& fork_name) {
  if (branches.empty()) return input;
  TableBuilder result = TableBuilder::union_of(std::move(branches));
  std::vector<Node> input_nodes = std::move(input).build();
  std::vector<Node>& nodes = result.nodes();
  nodes.reserve(nodes.size() + input_nodes.size() + 1);
  nodes.insert(nodes.end(), std::make_move_iterator(input_nodes.begin()),
               std::make_move_iterator(input_nodes.end()));
  nodes.push_back(Node{NodeName(fork_name.view()), NodeSpec(std::move(fork)), std::nullopt});
  return result;
}

}  // namespace branching

ForkBuilder TableBuilder::fork() && {
  return ForkBuilder::open(std::move(*this), BranchId(gen_rand_id("fork_")));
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
  joined.join_in_place(std::move(branches[right]), join_mode, std::move(join_on),
                       std::move(suffix));
  branches[std::min(left, right)] = std::move(joined);
  branches.erase(branches.begin() + static_cast<std::ptrdiff_t>(std::max(left, right)));
  return {};
}

TableBuilder ForkBuilder::union_into() && {
  return branching::close(std::move(branches), std::move(input), std::move(fork), name);
}

ForkBuilder ForkBranchBuilder::finish() && {
  fork.branches.push_back(std::move(builder));
  return std::move(fork);
}

}  // namespace orvik::dsl
