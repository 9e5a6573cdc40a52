#include "parent_builder.hpp"

#include <string>
#include <tuple>
#include <utility>

#include "fork_branch_builder.hpp"
#include "fork_context.hpp"
#include "partition_branch_builder.hpp"
#include "partition_context.hpp"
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

const dsl::ForkBuilder& context_of(const dsl::ForkBranchBuilder& inner) {
  return inner.fork;
}

const dsl::SubsetBuilder& context_of(const dsl::SubsetBranchBuilder& inner) {
  return inner.subset;
}

// Closes `table` within the fork or partition of the open branch `branch`
// (of the class `Branch`, whose contexts are of the class `Context`), and
// gives that context's parent slot: where to go on.
template <class Branch, class Context>
std::pair<ParentKind, PyObject*> enclose_in_own_context(const Branch& branch,
                                                        dsl::TableBuilder& table) {
  table = built_or_raise(context_of(*branch.inner).enclose(std::move(table)));
  SharedRef<Context> context = PyClass<Context>::borrow(branch.context.get());
  return {context->parent.kind(), context->parent.object()};
}

// As `enclose_in_own_context`, for the branch object `object`, which a
// fork or partition around the table opened.
template <class Branch, class Context>
std::pair<ParentKind, PyObject*> enclose_in_context_of(PyObject* object, dsl::TableBuilder& table,
                                                       const char* operation, const char* subject) {
  SharedRef<Branch> branch = PyClass<Branch>::borrow(object);
  if (!branch->inner) {
    std::string message(operation);
    message += ": ";
    message += subject;
    message +=
        " lies in a fork or partition opened from a branch that has been "
        "finished, so what its table reads is in no open builder (that fork's union would fail "
        "too). Union a fork or partition before finishing the branch that opened it";
    throw value_error(message);
  }
  return enclose_in_own_context<Branch, Context>(*branch, table);
}

template <class Branch, class Context>
dsl::TableBuilder enclosed_whole(const Branch& branch, const char* operation) {
  dsl::TableBuilder table = branch.inner->builder;
  auto [kind, parent] = enclose_in_own_context<Branch, Context>(branch, table);
  return enclosed_in_contexts(std::move(table), kind, parent, nullptr, operation, "the branch");
}

}  // namespace

dsl::TableBuilder enclosed_in_contexts(dsl::TableBuilder table, ParentKind kind, PyObject* branch,
                                       PyObject* receiver, const char* operation,
                                       const char* subject) {
  for (;;) {
    std::pair<ParentKind, PyObject*> up;
    switch (kind) {
      case ParentKind::ForkBranchBuilder:
        up = enclose_in_context_of<PyForkBranchBuilder, PyForkContext>(branch, table, operation,
                                                                       subject);
        break;
      case ParentKind::PartitionBranchBuilder:
        up = enclose_in_context_of<PyPartitionBranchBuilder, PyPartitionContext>(
            branch, table, operation, subject);
        break;
      case ParentKind::TableBuilder:
      case ParentKind::None:
        return table;
    }
    if (up.second == receiver) return table;
    std::tie(kind, branch) = up;
  }
}

dsl::TableBuilder enclosed_whole(const PyForkBranchBuilder& branch, const char* operation) {
  return enclosed_whole<PyForkBranchBuilder, PyForkContext>(branch, operation);
}

dsl::TableBuilder enclosed_whole(const PyPartitionBranchBuilder& branch, const char* operation) {
  return enclosed_whole<PyPartitionBranchBuilder, PyPartitionContext>(branch, operation);
}

void refuse_other_builders(PyObject* value, ParentKind wanted) {
  const bool fork = wanted == ParentKind::ForkBranchBuilder;
  const char* wanted_class =
      fork ? PyForkBranchBuilder::kClassName : PyPartitionBranchBuilder::kClassName;
  const char* open_branch =
      fork ? PyForkBranchBuilder::kOpenBranch : PyPartitionBranchBuilder::kOpenBranch;
  const char* given;
  std::string how;
  if (PyClass<PyTableBuilder>::is_instance(value)) {
    given = "TableBuilder";
    how = "To join a table, join a branch over a copy of it: TableBuilder.union([table]).";
    how += open_branch;
  } else if (fork ? PyClass<PyPartitionBranchBuilder>::is_instance(value)
                  : PyClass<PyForkBranchBuilder>::is_instance(value)) {
    // Its table goes into a context of its own, whose branch is of the
    // wanted class; the union of that context gives the table back, which
    // only an open branch can take.
    given = fork ? PyPartitionBranchBuilder::kClassName : PyForkBranchBuilder::kClassName;
    const std::string variable = fork ? "partition_branch" : "fork_branch";
    const std::string context = fork ? "fork" : "partition";
    how = "To join a " + std::string(fork ? "partition branch" : "fork branch") +
          ", join a branch of a " + context + " of it: " + variable + "." + open_branch +
          "; finish that branch and union its " + context + " before finishing " + variable +
          ": the union gives " + variable + " its table back";
  } else {
    return;
  }
  std::string message = "'";
  message += given;
  message += "' object cannot be converted to '";
  message += wanted_class;
  message += "': a ";
  message += wanted_class;
  message += " joins only another ";
  message += wanted_class;
  message += ". ";
  message += how;
  throw type_error(message);
}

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
