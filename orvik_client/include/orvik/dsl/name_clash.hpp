#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "orvik/dsl/node_list.hpp"
#include "orvik/expected.hpp"
#include "orvik/graph/node.hpp"
#include "orvik/value/names.hpp"

namespace orvik::dsl {

// Two different nodes bear one name. A graph holds one node per name, so a
// graph with both would read one of them where the program meant the other:
// building refuses instead. Equal nodes of one name (one node reached along
// several paths, a source declared twice alike) are no clash; they become
// one node.
struct NameClash {
  NodeName name;
  // Names the name and the two kinds and says how to part them.
  std::string message;
  // The builders broke the rule themselves: where builders met, a table
  // would read one column name from two nodes (`name` is the table's). No
  // program asks for that: it is an internal failure, never a document.
  bool internal = false;
  friend bool operator==(const NameClash&, const NameClash&) = default;
};

// The clash of two nodes named `name`, of the kinds (the "type" tags) given.
NameClash name_clash(const NodeName& name, std::string_view first_kind,
                     std::string_view later_kind);

// The internal failure of a meeting that would leave the table `table`
// reading `column` from both `first` and `second`.
NameClash column_read_twice(const NodeName& table, const ColumnName& column, const NodeName& first,
                            const NodeName& second);

// Refuses the first node of `nodes` named like an earlier, different node.
Expected<void, NameClash> check_node_names(const NodeList& nodes);

}  // namespace orvik::dsl
