#include "orvik/dsl/table_builder.hpp"

#include <unordered_map>
#include <unordered_set>

#include "orvik/dsl/gen_rand_id.hpp"
#include "orvik/graph/node_refs.hpp"

namespace orvik::dsl {

TableBuilder::TableBuilder(std::vector<Node> nodes, Table table, BranchId name)
    : nodes_(std::move(nodes)),
      table_(std::move(table)),
      name_(std::move(name)),
      node_name_(name_.view()),
      columns_(table_) {}

TableBuilder TableBuilder::placeholder() {
  return TableBuilder({}, Table{}, BranchId(gen_rand_id("default_uninit_table")));
}

void TableBuilder::set_table(Table table) {
  table_ = std::move(table);
  columns_ = OutputColumns(table_);
}

TableBuilder& TableBuilder::append_operation(TableOperation operation) {
  columns_.apply(operation);
  table_.table_operations.push_back(std::move(operation));
  return *this;
}

void TableBuilder::set_name(BranchId name) {
  name_ = std::move(name);
  node_name_ = NodeName(name_.view());
}

namespace {

// Re-points references to merged source nodes at the node they were merged
// into; the column part stays.
class MergedNodeRedirect final : public ValueNodeRefVisitor {
 public:
  explicit MergedNodeRedirect(const std::unordered_map<NodeName, NodeName>& survivors)
      : survivors_(survivors) {}

  void visit_value_node_refs_mut(ValueNodeRef& ref) override {
    auto it = survivors_.find(ref.node);
    if (it != survivors_.end()) ref.node = it->second;
  }

 private:
  const std::unordered_map<NodeName, NodeName>& survivors_;
};

}  // namespace

std::vector<Node> TableBuilder::build() && {
  nodes_.push_back(Node{std::move(node_name_), NodeSpec(std::move(table_)), std::nullopt});

  // The first node of each name survives, whatever its kind.
  std::vector<Node> unique;
  unique.reserve(nodes_.size());
  {
    std::unordered_set<NodeName> seen;
    seen.reserve(nodes_.size());
    for (Node& node : nodes_) {
      if (seen.insert(node.name).second) unique.push_back(std::move(node));
    }
  }
  nodes_.clear();

  // Source columns reading the same column of the same data view collapse
  // into the first of them.
  std::unordered_map<NodeName, NodeName> survivors;
  {
    std::unordered_map<SourceColumnKey, const NodeName*> first_of_key;
    for (const Node& node : unique) {
      std::optional<SourceColumnKey> key = source_column_key(node);
      if (!key) continue;
      auto [it, inserted] = first_of_key.try_emplace(std::move(*key), &node.name);
      if (!inserted) survivors.emplace(node.name, *it->second);
    }
  }
  if (survivors.empty()) return unique;

  std::vector<Node> merged;
  merged.reserve(unique.size() - survivors.size());
  MergedNodeRedirect redirect(survivors);
  for (Node& node : unique) {
    if (survivors.contains(node.name)) continue;
    visit_value_node_refs_mut(node.spec, redirect);
    merged.push_back(std::move(node));
  }
  return merged;
}

}  // namespace orvik::dsl
