#include "orvik/dsl/table_builder.hpp"

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <variant>

#include "meeting.hpp"
#include "orvik/dsl/gen_rand_id.hpp"
#include "orvik/graph/node_refs.hpp"
#include "orvik/value/visitors.hpp"

namespace orvik::dsl {

TableBuilder::TableBuilder(NodeList nodes, Table table, BranchId name)
    : nodes_(std::move(nodes)),
      table_(std::move(table)),
      name_(std::move(name)),
      node_name_(name_.view()),
      columns_(table_) {}

TableBuilder TableBuilder::copy_leaving_room() const {
  TableBuilder copy = *this;
  copy.nodes_ = nodes_.copy_leaving_room();
  return copy;
}

TableBuilder TableBuilder::placeholder() {
  return TableBuilder({}, Table{}, BranchId(gen_rand_id("default_uninit_table")));
}

void TableBuilder::set_table(Table table) {
  table_ = std::move(table);
  columns_ = OutputColumns(table_);
  forget_self_readers();
}

TableBuilder& TableBuilder::append_operation(TableOperation operation) {
  columns_.apply(operation);
  table_.table_operations.push_back(std::move(operation));
  return *this;
}

TableBuilder& TableBuilder::append_checked(TableOperation operation) {
  columns_.apply(operation, true);
  table_.table_operations.push_back(std::move(operation));
  return *this;
}

void TableBuilder::set_name(BranchId name) {
  NodeName renamed(name.view());
  if (renamed != node_name_) {
    const std::vector<TableOperation>& operations = table_.table_operations.list();
    if (self_readers_scanned_ > operations.size()) forget_self_readers();
    bool reads_self = false;
    auto find = visitor_fn([&](const ValueNodeRef& ref) {
      if (ref.node == node_name_) reads_self = true;
    });
    for (; self_readers_scanned_ < operations.size(); ++self_readers_scanned_) {
      reads_self = false;
      visit_value_node_refs(operations[self_readers_scanned_], find);
      if (reads_self) self_readers_.push_back(self_readers_scanned_);
    }
    if (!self_readers_.empty()) {
      auto repoint = visitor_fn([&](ValueNodeRef& ref) {
        if (ref.node == node_name_) ref.node = renamed;
      });
      std::vector<TableOperation>& own = table_.table_operations.edit();
      for (std::size_t position : self_readers_) visit_value_node_refs_mut(own[position], repoint);
    }
  }
  name_ = std::move(name);
  node_name_ = std::move(renamed);
}

void TableBuilder::rename_where_met(const NodeName& name) {
  name_ = BranchId(name.view());
  node_name_ = name;
  forget_self_readers();
}

void TableBuilder::take_name(BranchId name) {
  const NodeName taken(name.view());
  if (node_named(taken) != nullptr) {
    forget_built();
    meeting::Found found;
    found.differ.insert(taken);
    meeting::keep_apart(nodes_, &table_, &node_name_, std::move(found));
  }
  set_name(std::move(name));
}

NodeName TableBuilder::fresh_name(std::string_view prefix) {
  return gen_fresh_id<NodeName>(prefix, [&](const NodeName& name) {
    return name == node_name_ || node_named(name) != nullptr;
  });
}

const Node* TableBuilder::node_named(const NodeName& name) const {
  // The finished nodes hold each name once, and a node before them bears
  // none of theirs (a build would refuse it, or drop it as the same).
  if (const Node* finished = finished_node(name)) return finished;
  const BuiltPrefix& built = built_.get();
  // The nodes the list's indexes answer for are searched with the others.
  if (built.indexed()) return nodes_.first_named(name);
  if (built.front() == 0 && built.size() == nodes_.size()) return nullptr;
  return nodes_.first_named(name, built.front(), built.front() + built.size());
}

TableBuilder& TableBuilder::close_table_into(Node reader, Table table, BranchId name) {
  nodes_.push_back(std::move(reader));
  nodes_.push_back(Node{std::move(node_name_), NodeSpec(std::move(table_)), std::nullopt});
  set_table(std::move(table));
  set_name(std::move(name));
  return *this;
}

Expected<void, NameClash> TableBuilder::finish_current() {
  nodes_.push_back(Node{node_name_, NodeSpec(std::move(table_)), std::nullopt});
  if (built_.shared() && built_->tail_finished(nodes_)) return {};
  Expected<void, NameClash> finished = built_.to_change().finish(nodes_);
  // A refused list is left as it was: the table is still the last node.
  if (!finished) table_ = std::move(std::get<Table>(nodes_.take_back().spec));
  return finished;
}

void TableBuilder::unfinish_current() {
  forget_built();
  // The table is the last node, or it was dropped as equal to an earlier
  // node of its name. A last node of its name stands for it either way: an
  // equal node at the end builds the same as the table appended there.
  if (!nodes_.empty() && nodes_.back().name == node_name_) {
    table_ = std::move(std::get<Table>(nodes_.take_back().spec));
    return;
  }
  auto named = std::find_if(std::make_reverse_iterator(nodes_.end()),
                            std::make_reverse_iterator(nodes_.begin()),
                            [&](const Node& node) { return node.name == node_name_; });
  table_ = std::get<Table>(named->spec);
}

Expected<std::vector<Node>, NameClash> TableBuilder::build() && {
  ORVIK_TRY(finish_current());
  forget_built();
  return std::move(nodes_).into_vector();
}

// Builders sit in vectors (fork branches, union inputs): a move that could
// throw would make the vectors copy them, and a copy forgets what is built.
static_assert(std::is_nothrow_move_constructible_v<TableBuilder>);
static_assert(std::is_nothrow_move_assignable_v<TableBuilder>);

}  // namespace orvik::dsl
