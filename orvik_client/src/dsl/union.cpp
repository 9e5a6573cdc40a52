#include <iterator>
#include <unordered_set>

#include "name_check.hpp"
#include "orvik/dsl/gen_rand_id.hpp"
#include "orvik/dsl/table_builder.hpp"

namespace orvik::dsl {

Expected<TableBuilder, NameClash> TableBuilder::union_of(std::vector<TableBuilder>&& builders) {
  if (builders.size() == 1) return std::move(builders.front());
  // Every input's nodes and table will stand in one list, unbuilt: a name
  // that two of them give to different nodes is refused now, where the
  // inputs meet, and not only when the list is built.
  name_check::Register names;
  for (const TableBuilder& builder : builders) {
    for (const Node& node : builder.nodes_) ORVIK_TRY(names.add(name_check::Entry::of(node)));
    ORVIK_TRY(names.add(name_check::Entry::of_table(builder.node_name_, builder.table_)));
  }
  return gather_union(std::move(builders));
}

TableBuilder TableBuilder::gather_union(std::vector<TableBuilder>&& builders) {
  if (builders.size() == 1) return std::move(builders.front());

  // The first builder's nodes lead the new list, so what is built of them
  // stays built.
  BuiltPrefix built;
  if (!builders.empty()) built = std::move(builders.front().built_);
  std::vector<Node> nodes;
  std::vector<NodeName> inputs;
  inputs.reserve(builders.size());
  // Each (input, column) once: only a name that two inputs share (a builder
  // and its copy) makes repeats here. A column that several inputs offer is
  // read once per input.
  std::vector<ValueNodeRef> read;
  std::unordered_set<ValueNodeRef> seen;
  for (TableBuilder& builder : builders) {
    const NodeName input = builder.node_name();
    inputs.push_back(input);
    for (const ColumnName& column : builder.column_names()) {
      ValueNodeRef ref(input, column);
      if (seen.insert(ref).second) read.push_back(std::move(ref));
    }
    Parts parts = std::move(builder).into_parts();
    nodes.insert(nodes.end(), std::make_move_iterator(parts.nodes.begin()),
                 std::make_move_iterator(parts.nodes.end()));
    nodes.push_back(Node{input, NodeSpec(std::move(parts.table)), std::nullopt});
  }

  const NodeName union_name(gen_rand_id("union_"));
  nodes.push_back(Node{union_name, Union{std::move(inputs), std::nullopt}, std::nullopt});

  Table table;
  table.value_nodes.reserve(read.size());
  for (ValueNodeRef& ref : read) table.value_nodes.emplace_back(union_name, std::move(ref.column));
  TableBuilder result(std::move(nodes), std::move(table), BranchId(gen_rand_id("table_")));
  result.built_ = std::move(built);
  return result;
}

}  // namespace orvik::dsl
