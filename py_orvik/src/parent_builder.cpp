#include "parent_builder.hpp"

#include "fork_branch_builder.hpp"
#include "partition_branch_builder.hpp"
#include "table_builder.hpp"

namespace orvik::py {
namespace {

// Replaces the table of a branch parent; a finished branch refuses.
template <class Branch>
void write_into_branch(PyObject* parent, dsl::TableBuilder result, const char* finished) {
  ExclusiveRef<Branch> held = borrow_reached<Branch>(parent);
  if (!held->inner) throw runtime_error(finished);
  held->inner->builder = std::move(result);
}

}  // namespace

ObjectRef ParentBuilder::write_back(dsl::TableBuilder result) {
  // The slot is emptied before anything can fail: a failed write-back still
  // uses the context up.
  const ParentKind kind = std::exchange(kind_, ParentKind::None);
  ObjectRef parent = std::move(object_);
  switch (kind) {
    case ParentKind::TableBuilder:
      borrow_reached<PyTableBuilder>(parent.get())->builder = std::move(result);
      break;
    case ParentKind::PartitionBranchBuilder:
      write_into_branch<PyPartitionBranchBuilder>(parent.get(), std::move(result),
                                                  "Partition branch builder in an invalid state");
      break;
    case ParentKind::ForkBranchBuilder:
      write_into_branch<PyForkBranchBuilder>(parent.get(), std::move(result),
                                             PyForkBranchBuilder::kInvalidState);
      break;
    case ParentKind::None:
      // A used-up context has no builder left, so its union stops earlier.
      throw std::logic_error("union of a context that has been unioned already");
  }
  return parent;
}

}  // namespace orvik::py
