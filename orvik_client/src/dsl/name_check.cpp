/*
 * Builds the DSL's name-clash errors and decides when two entries of a name, each a node or a
 * current table, are one. Register keeps the first entry of each name and accepts a later one only
 * when same() finds it equal; otherwise it reports a clash naming both kinds.
 */
#include "name_check.hpp"

#include <variant>

#include "orvik/support/quoted_text.hpp"

namespace orvik::dsl {

NameClash name_clash(const NodeName& name, std::string_view first_kind,
                     std::string_view later_kind) {
  std::string message = "Two different nodes are named ";
  append_quoted_text(message, name.view());
  message += " (";
  message += first_kind;
  message += ", then ";
  message += later_kind;
  message +=
      "): a graph keeps one node per name and would read the first in place of the other. "
      "Give one of them another name: a source column another node name, a table another "
      "name with set_table_name()";
  return NameClash{name, std::move(message)};
}

NameClash column_read_twice(const NodeName& table, const ColumnName& column, const NodeName& first,
                            const NodeName& second) {
  std::string message = "Internal error: where builders met, the table ";
  append_quoted_text(message, table.view());
  message += " would read its column ";
  append_quoted_text(message, column.view());
  message += " from two nodes, ";
  append_quoted_text(message, first.view());
  message += " and ";
  append_quoted_text(message, second.view());
  message +=
      ", and the engine could take either: the operation is refused rather than make such a "
      "document. Please report the program that led here";
  // The true marks the clash internal; it names the table rather than either node.
  return NameClash{table, std::move(message), true};
}

Expected<void, NameClash> check_node_names(const NodeList& nodes) {
  name_check::Register names;
  // ORVIK_TRY returns the first clash at once; a node repeated unchanged under its name passes, as
  // same() finds it equal.
  for (const Node& node : nodes) ORVIK_TRY(names.add(name_check::Entry::of(node)));
  return {};
}

namespace name_check {
namespace {

std::string_view kind(const Entry& entry) {
  return entry.node != nullptr ? spec_type_name(entry.node->spec) : std::string_view("Table");
}

// The current table against a node: the node that building would make of
// the table has no metadata.
bool same_as_table(const Node& node, const Table& table) {
  const Table* held = std::get_if<Table>(&node.spec);
  return held != nullptr && !node.metadata && *held == table;
}

}  // namespace

// A node matches a table only when its spec holds that very table and it has no metadata; two
// entries without nodes compare their tables.
bool same(const Entry& a, const Entry& b) {
  if (a.node != nullptr && b.node != nullptr) return *a.node == *b.node;
  if (a.node != nullptr) return same_as_table(*a.node, *b.table);
  if (b.node != nullptr) return same_as_table(*b.node, *a.table);
  return *a.table == *b.table;
}

NameClash clash(const Entry& first, const Entry& later) {
  return name_clash(*first.name, kind(first), kind(later));
}

Expected<void, NameClash> Register::add(const Entry& entry) {
  // try_emplace stores only on the name's first sight, so the first entry stays and a clash gives
  // its kind before the later one's.
  auto [it, inserted] = first_.try_emplace(*entry.name, entry);
  if (!inserted && !same(it->second, entry)) return Unexpected(clash(it->second, entry));
  return {};
}

}  // namespace name_check
}  // namespace orvik::dsl
