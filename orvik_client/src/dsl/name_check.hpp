#pragma once

// Comparing the nodes that meet under one name where builders are brought
// together (a union's inputs, a fork's branches and its input). A builder's
// current table is not a node yet; it is compared as the Table node that
// building makes of it.

#include <unordered_map>

#include "orvik/dsl/name_clash.hpp"
#include "orvik/expected.hpp"
#include "orvik/graph/node.hpp"
#include "orvik/graph/table.hpp"
#include "orvik/value/names.hpp"

namespace orvik::dsl::name_check {

// A node, or a current table under its builder's name.
struct Entry {
  const NodeName* name;
  const Node* node = nullptr;
  const Table* table = nullptr;

  static Entry of(const Node& node) { return Entry{&node.name, &node, nullptr}; }
  static Entry of_table(const NodeName& name, const Table& table) {
    return Entry{&name, nullptr, &table};
  }
};

// Whether the two (of one name) are the same node.
bool same(const Entry& a, const Entry& b);

// The clash of two entries of one name that are not the same.
NameClash clash(const Entry& first, const Entry& later);

// The first entry of each name; a later one must be the same.
class Register {
 public:
  Expected<void, NameClash> add(const Entry& entry);

 private:
  std::unordered_map<NodeName, Entry> first_;
};

}  // namespace orvik::dsl::name_check
