#include "parent_builder.hpp"

#include <cctype>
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
  held->in_context.back();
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
std::pair<ParentKind, PyObject*> enclose_in_context_of(PyObject* object, dsl::TableBuilder& table) {
  SharedRef<Branch> branch = PyClass<Branch>::borrow(object);
  // It is not finished while the context is open (finish_branch refuses).
  if (!branch->inner) throw std::logic_error("a fork or partition open in a finished branch");
  return enclose_in_own_context<Branch, Context>(*branch, table);
}

template <class Branch, class Context>
dsl::TableBuilder enclosed_whole(const Branch& branch) {
  dsl::TableBuilder table = branch.inner->builder;
  auto [kind, parent] = enclose_in_own_context<Branch, Context>(branch, table);
  return enclosed_in_contexts(std::move(table), kind, parent, nullptr);
}

// The payload of a builder object reached from the receiver of the running
// call, read without a borrow: a branch's `context` and `context_token`,
// its context's parent slot and an object's `in_context` change only in
// fork, partition, add_branch, finish_branch and union, which run no Python
// code meanwhile.
template <class T>
const T& payload(PyObject* object) {
  return PyClass<T>::instance(object)->value;
}

// Whether `table` is in the context of the open branch `object`; if not,
// steps out to where that context was opened (`kind`, `object`).
template <class Branch, class Context>
bool in_context_of(const TableInContext& table, ParentKind& kind, PyObject*& object) {
  const Branch& branch = payload<Branch>(object);
  if (table.in(branch.context_token)) return true;
  const ParentBuilder& parent = payload<Context>(branch.context.get()).parent;
  kind = parent.kind();
  object = parent.object();
  return false;
}

// How the reading branch `reader` (of the kind `kind`) stands to `table`,
// which is away: whether the reader lies in the open context holding it
// (its own, or one around it), and how many contexts out that is.
ReaderStanding standing_of(const TableInContext& table, ParentKind kind, PyObject* reader) {
  PyObject* object = reader;
  for (unsigned depth = 1;; ++depth) {
    bool inside = false;
    switch (kind) {
      case ParentKind::ForkBranchBuilder:
        inside = in_context_of<PyForkBranchBuilder, PyForkContext>(table, kind, object);
        break;
      case ParentKind::PartitionBranchBuilder:
        inside = in_context_of<PyPartitionBranchBuilder, PyPartitionContext>(table, kind, object);
        break;
      case ParentKind::TableBuilder:
      case ParentKind::None:
        return {};
    }
    if (inside) {
      const bool remaining = kind == ParentKind::PartitionBranchBuilder &&
                             payload<PyPartitionBranchBuilder>(object).remaining;
      return {true, depth, remaining};
    }
  }
}

// A finished branch given as the other side of `operation`.
template <class Branch>
[[noreturn]] void raise_finished_other(const Branch& other, const Branch& reader,
                                       const char* operation, const std::string& argument) {
  const bool fork = Branch::kParentKind == ParentKind::ForkBranchBuilder;
  const std::string kind = fork ? "fork" : "partition";
  std::string message(operation);
  message += ": ";
  message += argument;
  if (other.context.get() == reader.context.get()) {
    message += " is a finished branch of this branch's own " + kind +
               ": its table went back to the " + Branch::kContextName +
               ", where one branch is open at a time. ";
    if (fork) {
      message += "Finish this branch too and join the two with that ForkContext's join_branches()";
    } else {
      message +=
          "A partition has no join_branches(): to join two sets of rows of one table, fork it, "
          "filter each branch and join them with ForkContext.join_branches()";
    }
  } else {
    message += " is a ";
    message += Branch::kClassName;
    message += " that has been finished: its table went back to its ";
    message += Branch::kContextName;
    message +=
        ". Join a branch while it is open, before its finish_branch(); or, once that context "
        "is unioned, a branch over a copy of the result: TableBuilder.union([result]).";
    message += Branch::kOpenBranch;
  }
  throw runtime_error(message);
}

template <class Branch>
void check_other(const Branch& other, PyObject* receiver, const char* operation,
                 const std::string& argument) {
  // The receiver is a branch of the same class, held by the caller.
  if (!other.inner) raise_finished_other(other, payload<Branch>(receiver), operation, argument);
  if (other.in_context.away()) {
    raise_table_in_context(operation, argument, other.in_context,
                           standing_of(other.in_context, Branch::kParentKind, receiver));
  }
}

// Where the table of `value`, an object of one of the three builder
// classes, is: null when it is the object's own.
const TableInContext* table_away(PyObject* value) {
  const TableInContext* table;
  if (PyClass<PyTableBuilder>::is_instance(value)) {
    table = &payload<PyTableBuilder>(value).in_context;
  } else if (PyClass<PyForkBranchBuilder>::is_instance(value)) {
    table = &payload<PyForkBranchBuilder>(value).in_context;
  } else {
    table = &payload<PyPartitionBranchBuilder>(value).in_context;
  }
  return table->away() ? table : nullptr;
}

// A branch given where a TableBuilder is expected.
void refuse_branch_as_table_builder(PyObject* value) {
  const char* given;
  const char* context;
  if (PyClass<PyForkBranchBuilder>::is_instance(value)) {
    given = PyForkBranchBuilder::kClassName;
    context = PyForkBranchBuilder::kContextName;
  } else if (PyClass<PyPartitionBranchBuilder>::is_instance(value)) {
    given = PyPartitionBranchBuilder::kClassName;
    context = PyPartitionBranchBuilder::kContextName;
  } else {
    return;
  }
  std::string message = "'";
  message += given;
  message +=
      "' object cannot be converted to 'TableBuilder': a branch's table comes back to a "
      "TableBuilder through its context. Finish the branch (finish_branch()) and call union() on "
      "its ";
  message += context;
  message +=
      ", then use what union() returns: the builder the context was opened from, holding the "
      "union of the finished branches";
  throw type_error(message);
}

}  // namespace

dsl::TableBuilder enclosed_in_contexts(dsl::TableBuilder table, ParentKind kind, PyObject* branch,
                                       PyObject* receiver) {
  for (;;) {
    std::pair<ParentKind, PyObject*> up;
    switch (kind) {
      case ParentKind::ForkBranchBuilder:
        up = enclose_in_context_of<PyForkBranchBuilder, PyForkContext>(branch, table);
        break;
      case ParentKind::PartitionBranchBuilder:
        up = enclose_in_context_of<PyPartitionBranchBuilder, PyPartitionContext>(branch, table);
        break;
      case ParentKind::TableBuilder:
      case ParentKind::None:
        return table;
    }
    if (up.second == receiver) return table;
    std::tie(kind, branch) = up;
  }
}

dsl::TableBuilder enclosed_whole(const PyForkBranchBuilder& branch) {
  return enclosed_whole<PyForkBranchBuilder, PyForkContext>(branch);
}

dsl::TableBuilder enclosed_whole(const PyPartitionBranchBuilder& branch) {
  return enclosed_whole<PyPartitionBranchBuilder, PyPartitionContext>(branch);
}

void check_other_branch(const PyForkBranchBuilder& other, PyObject* receiver, const char* operation,
                        const std::string& argument) {
  check_other(other, receiver, operation, argument);
}

void check_other_branch(const PyPartitionBranchBuilder& other, PyObject* receiver,
                        const char* operation, const std::string& argument) {
  check_other(other, receiver, operation, argument);
}

void refuse_other_builders(PyObject* value, ParentKind wanted, PyObject* receiver) {
  if (wanted == ParentKind::TableBuilder) {
    refuse_branch_as_table_builder(value);
    return;
  }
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
  // Its table is away: the way above would take the placeholder. A table in
  // the receiver's own context is joined there; another waits for its union.
  // Handed over, the table is read from the object it went to, a
  // TableBuilder.
  if (const TableInContext* table = table_away(value)) {
    const ReaderStanding standing = standing_of(*table, wanted, receiver);
    std::string where = table_away_text(std::string("This ") + given, *table, standing);
    if (table->place() != TablePlace::Context) {
      where +=
          "; then to join a table, join a branch over a copy of it: TableBuilder.union([table]).";
      where += open_branch;
    } else if (table->open() && !standing.inside) {
      how[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(how[0])));
      where += "; then " + how;
    }
    how = std::move(where);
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
    case ParentKind::TableBuilder: {
      ExclusiveRef<PyTableBuilder> held = borrow_reached<PyTableBuilder>(parent.get());
      held->builder = std::move(result);
      held->in_context.back();
      break;
    }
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
