/*
 * Compiled only under ORVIK_TEST_HOOKS: while a MeetingBreach lives on a thread, breach_if_asked
 * gives the table of its name a second reference to its first column.
 */
#ifdef ORVIK_TEST_HOOKS

#include "orvik/dsl/meeting_breach.hpp"

#include <utility>

namespace orvik::dsl {
namespace {

thread_local const std::string* breached_table = nullptr;

}  // namespace

MeetingBreach::MeetingBreach(std::string table) : table_(std::move(table)) {
  breached_table = &table_;
}

MeetingBreach::~MeetingBreach() {
  breached_table = nullptr;
}

void breach_if_asked(Table& read, const NodeName& name) {
  if (breached_table == nullptr || name.view() != *breached_table || read.value_nodes.empty()) {
    return;
  }
  const ValueNodeRef& first = read.value_nodes.front();
  std::string other(first.node.view());
  other += "#breach";
  // Same column from a node named after the first with "#breach" appended, so the table reads one
  // column name from two nodes.
  read.value_nodes.emplace_back(NodeName(std::move(other)), first.column);
}

}  // namespace orvik::dsl

#endif
