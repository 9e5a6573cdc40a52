/*
 * Works out which output columns a Table produces and writes tables and their operations as
 * serializer records. TableOperations keeps its list behind a shared pointer with copy-on-write,
 * so edit clones the vector whenever another holder shares it. OutputColumns starts from the
 * distinct column names of the value nodes and replays each operation in order: Select replaces
 * the names, WithColumns moves its names to the end, WithRowNumber appends one, and the other
 * kinds leave the names alone. under pairs each name with a node to give the references that
 * outputs returns.
 */
#include "orvik/graph/table.hpp"

#include <unordered_set>

#include "spec_writing.hpp"

namespace orvik {

// A single static empty vector lets a reference to an empty list be returned without allocating.
const std::vector<TableOperation>& TableOperations::empty_list() noexcept {
  static const std::vector<TableOperation> empty;
  return empty;
}

std::vector<TableOperation>& TableOperations::edit() {
  // A null list means no operations yet, so the first edit allocates one.
  if (list_ == nullptr) {
    list_ = std::make_shared<std::vector<TableOperation>>();
  } else if (list_.use_count() != 1) {
    list_ = std::make_shared<std::vector<TableOperation>>(*list_);
  }
  return *list_;
}

OutputColumns::OutputColumns(const std::vector<ValueNodeRef>& value_nodes) {
  // The first occurrence wins: refs with columns a, b, a give names [a, b]. The set holds views
  // into the refs' names, which outlive the loop.
  std::unordered_set<std::string_view> seen;
  seen.reserve(value_nodes.size());
  names_.reserve(value_nodes.size());
  for (const ValueNodeRef& ref : value_nodes) {
    if (seen.insert(ref.column.view()).second) names_.push_back(ref.column);
  }
}

// Names come from the value nodes first, and then every operation is replayed in table order with
// apply's default for checked.
OutputColumns::OutputColumns(const Table& table) : OutputColumns(table.value_nodes) {
  for (const TableOperation& operation : table.table_operations) apply(operation);
}

namespace {

void apply_with_columns(std::vector<ColumnName>& names,
                        const std::vector<ColumnExpression>& columns) {
  // An empty WithColumns leaves both the names and their order untouched.
  if (columns.empty()) return;
  // Applied pair by pair, each pair removes every entry of its name and
  // appends it; all at once that is: the entries whose name no pair uses,
  // then each name of the pairs once, ordered by its last occurrence.
  std::unordered_set<std::string_view> added;
  added.reserve(columns.size());
  for (const ColumnExpression& column : columns) added.insert(column.first.view());

  std::vector<ColumnName> next;
  next.reserve(names.size() + added.size());
  for (ColumnName& name : names) {
    // Names are moved out, which is harmless because names is overwritten with next at the end.
    if (!added.contains(name.view())) next.push_back(std::move(name));
  }
  std::unordered_set<std::string_view> placed;
  placed.reserve(added.size());
  std::vector<const ColumnName*> tail;
  tail.reserve(added.size());
  // Walking backwards records each name at its last occurrence. For names [a, b, c] and pairs b,
  // d, b, the tail is [b, d], reversed below to give [a, c, d, b].
  for (auto it = columns.rbegin(); it != columns.rend(); ++it) {
    if (placed.insert(it->first.view()).second) tail.push_back(&it->first);
  }
  for (auto it = tail.rbegin(); it != tail.rend(); ++it) next.push_back(**it);
  names = std::move(next);
}

}  // namespace

void OutputColumns::apply(const TableOperation& operation, bool checked) {
  // After a Select the names are exactly its column names in order, with any duplicates kept as
  // given.
  if (const auto* select = std::get_if<table_op::Select>(&operation)) {
    names_.clear();
    names_.reserve(select->columns.size());
    for (const ColumnExpression& column : select->columns) names_.push_back(column.first);
    // Select and WithRowNumber reset distinct_ to checked, WithColumns only ever raises it, and
    // Sort, Filter and Limit change neither the names nor distinct_.
    distinct_ = checked;
  } else if (const auto* with = std::get_if<table_op::WithColumns>(&operation)) {
    // Each of its names ends up once, after the names it does not use.
    apply_with_columns(names_, with->columns);
    distinct_ = distinct_ || checked;
  } else if (const auto* row_number = std::get_if<table_op::WithRowNumber>(&operation)) {
    // The row-number column is appended without checking whether the name is already present.
    names_.push_back(row_number->column);
    distinct_ = checked;
  }
}

std::vector<ValueNodeRef> OutputColumns::under(const NodeName& node) const {
  std::vector<ValueNodeRef> refs;
  refs.reserve(names_.size());
  // Each reference pairs the given node with one name, in output order.
  for (const ColumnName& name : names_) refs.push_back(ValueNodeRef{node, name});
  return refs;
}

std::vector<ValueNodeRef> outputs(const Table& table, const NodeName& name) {
  return OutputColumns(table).under(name);
}

// ---- writing ----------------------------------------------------------------

namespace {

// Each column is written as a 2-tuple: its name, then its expression.
void write_columns(const std::vector<ColumnExpression>& columns, json::Serializer& out) {
  out.begin_list(columns.size());
  for (const auto& [name, expression] : columns) {
    out.begin_tuple(2);
    serialize(name, out);
    serialize(expression, out);
    out.end_tuple();
  }
  out.end_list();
}

constexpr std::string_view kTableOperation = "TableOperation";

}  // namespace

void serialize(const SortBy& key, json::Serializer& out) {
  out.begin_record("SortBy", 3);
  out.field("by");
  serialize(key.by, out);
  out.field("descending");
  out.boolean(key.descending);
  out.field("nulls_last");
  out.boolean(key.nulls_last);
  out.end_record();
}

void serialize(const TableOperation& operation, json::Serializer& out) {
  // The variant index is the position of the alternative in TableOperation, so reordering the
  // alternatives changes what gets written.
  const auto index = static_cast<std::uint32_t>(operation.index());
  std::visit(
      [&](const auto& op) {
        using Op = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<Op, table_op::Sort>) {
          out.begin_newtype_variant(kTableOperation, index, "Sort");
          graph_detail::write_list(op.keys, out);
          out.end_newtype_variant();
        } else if constexpr (std::is_same_v<Op, table_op::Filter>) {
          out.begin_newtype_variant(kTableOperation, index, "Filter");
          serialize(op.condition, out);
          out.end_newtype_variant();
        } else if constexpr (std::is_same_v<Op, table_op::Limit>) {
          // Limit is a struct variant in which a missing offset or limit is written as none. The
          // offset is signed and the limit unsigned.
          out.begin_struct_variant(kTableOperation, index, "Limit", 2);
          out.field("offset");
          if (op.offset) {
            out.i64(*op.offset);
          } else {
            out.none();
          }
          out.field("limit");
          if (op.limit) {
            out.u64(*op.limit);
          } else {
            out.none();
          }
          out.end_struct_variant();
        } else if constexpr (std::is_same_v<Op, table_op::Select>) {
          out.begin_newtype_variant(kTableOperation, index, "Select");
          write_columns(op.columns, out);
          out.end_newtype_variant();
        } else if constexpr (std::is_same_v<Op, table_op::WithColumns>) {
          out.begin_newtype_variant(kTableOperation, index, "WithColumns");
          write_columns(op.columns, out);
          out.end_newtype_variant();
        } else {
          // Adding another operation kind fails to compile here until it has its own branch.
          static_assert(std::is_same_v<Op, table_op::WithRowNumber>);
          // WithRowNumber is written as a 2-tuple of its column, then the optional offset or none.
          out.begin_tuple_variant(kTableOperation, index, "WithRowNumber", 2);
          serialize(op.column, out);
          if (op.offset) {
            out.u64(*op.offset);
          } else {
            out.none();
          }
          out.end_tuple_variant();
        }
      },
      operation);
}

void serialize(const Table& spec, json::Serializer& out) {
  // A table record holds the type tag plus two fields.
  graph_detail::begin_spec(out, "Table", 2);
  out.field("value_nodes");
  graph_detail::write_list(spec.value_nodes, out);
  out.field("table_operations");
  graph_detail::write_list(spec.table_operations.list(), out);
  out.end_record();
}

}  // namespace orvik
