#pragma once

// What the fork and partition contexts and their branch classes share: the
// slot that remembers which object opened a context, the closing of a
// context, and the pieces of the two branch classes that differ only in
// their types and messages.
//
// Every strong reference among these objects points from a newer object to
// an older one (a context to the object that opened it, a branch to its
// context) and is never re-pointed, so they cannot form a cycle and need no
// cyclic garbage collection.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <orvik/dsl/table_builder.hpp>
#include <orvik/graph/fork.hpp>

#include "binding/convert.hpp"
#include "binding/py_class.hpp"
#include "table_builder.hpp"
#include "table_operations.hpp"

namespace orvik::py {

// The stub's type variable over which the contexts and the branch classes
// are generic: the class of the builder that opened the context, which its
// `union` returns. A bare `ForkBranchBuilder` in an annotation is one opened
// from a TableBuilder, as it was before the classes were generic.
inline constexpr const char* kBuilderTypeVar = "_Builder";
inline constexpr const char* kBuilderTypeVarDefault = "TableBuilder";

// The kinds as stored, in this order.
enum class ParentKind : std::uint8_t {
  TableBuilder = 0,
  PartitionBranchBuilder = 1,
  ForkBranchBuilder = 2,
  // `union` has run.
  None = 3,
};

// The parent slot of a fork or partition context.
class ParentBuilder {
 public:
  ParentBuilder(ParentKind kind, PyObject* object)
      : kind_(kind), object_(ObjectRef::borrow(object)) {}

  // Empties the slot (kind None) and writes `result` into the object it
  // held, replacing that object's table; returns the object. A finished
  // branch parent raises its invalid-state RuntimeError, a parent in use the
  // internal failure "Already borrowed"; the result is lost either way.
  ObjectRef write_back(dsl::TableBuilder result);

  ParentKind kind() const noexcept { return kind_; }
  // Null once `union` has run.
  PyObject* object() const noexcept { return object_.get(); }

 private:
  ParentKind kind_;
  ObjectRef object_;
};

// The exclusive borrow of an object that a call reaches on its own (not its
// receiver or an argument): a conflict there is an internal failure, the
// panic exception with the flag's own "Already borrowed" message.
template <class T>
ExclusiveRef<T> borrow_reached(PyObject* object) {
  try {
    return PyClass<T>::borrow_mut(object);
  } catch (const PythonException& conflict) {
    throw std::runtime_error(conflict.what());
  }
}

// ---- the context classes --------------------------------------------------
// `Context` is a context payload: `parent`, `builder` (the optional core
// builder, with `branches`, `input`, `fork` and `name`), and the names:
//   kClassName      the Python class
//   kTableMissing   the RuntimeError of opening one from a finished branch
//   kUnionPending   the RuntimeError of `union` while a branch is open
//   kKind           its ContextKind
//   token           its ContextToken while `builder` is in the slot
//   trail           that token's trail, for the life of the context
//   static ObjectRef open(ParentKind, PyObject* parent, dsl::TableBuilder,
//                         ContextToken)
//                   a new context over the table taken from `parent`

// The RuntimeError `message` of a context whose slot is empty (a branch
// holds its core, or the context is used up); when the core went with an
// open branch discarded unfinished, the message goes on to say so.
template <class Context>
[[noreturn]] void raise_core_missing(const Context& context, const char* message) {
  if (context.trail->lost_with_branch()) {
    // The state messages end a question with its mark, a statement bare.
    std::string text(message);
    text += text.back() == '?' ? " " : ". ";
    throw runtime_error(text + branch_discarded_text(Context::kKind));
  }
  throw runtime_error(message);
}

// The core builder taken out of the context's slot, or the RuntimeError
// `message` (raise_core_missing) when it is not there.
template <class Context>
auto take_core(ExclusiveRef<Context>& held, const char* message) {
  if (!held->builder) raise_core_missing(*held, message);
  auto core = std::move(*held->builder);
  held->builder.reset();
  return core;
}

// The context method `union`: closes the context and writes the result
// into the object that opened it, which it returns. The union of the
// finished branches comes first (a single branch stays itself; unlike the
// core's own forks, none still gives a Union node without inputs: the
// caller asked for a union), then the input finished into nodes, then the
// Fork node; branches named like other nodes are kept apart. A NameClash
// (two different nodes of one name within the input) raises ValueError and
// leaves the context as it was.
template <class Context>
ObjectRef union_context(PyObject* self, const Args&) {
  ExclusiveRef<Context> held = PyClass<Context>::borrow_mut(self);
  auto core = take_core(held, Context::kUnionPending);
  Expected<dsl::TableBuilder, dsl::NameClash> result = dsl::TableBuilder::close_fork(
      core.branches, core.input, core.fork, core.name, dsl::TableBuilder::NoBranches::EmptyUnion);
  if (!result) {
    held->builder.emplace(std::move(core));
  } else {
    // The table leaves the context, which is used up even if the write-back
    // fails.
    held->token = ContextToken();
  }
  return held->parent.write_back(built_or_raise(std::move(result)));
}

template <class Context>
inline const FunctionDecl kContextUnion{
    {"union",
     {},
     kBuilderTypeVar,
     "Union the finished branches and hand the result back\n\n"
     "The rows of the finished branches are put one after another; the result\n"
     "replaces the placeholder table of the builder that opened this context.\n"
     "The context is then used up.\n\n"
     "Returns:\n"
     "    The builder that opened this context, the very same object."},
    &union_context<Context>,
    Context::kClassName};

// Takes the table out of an object for a context opened from it, leaving
// the placeholder table, and ties the object to the context's `token`;
// `missing` is the RuntimeError raised when the object (a finished branch)
// has no table, and a table away already is refused. Owner is as for the
// table operations, with `open_table(held)`: the table or null.
template <class Owner>
dsl::TableBuilder take_table(PyObject* self, const char* missing, const ContextToken& token) {
  auto held = Owner::borrow(self);
  dsl::TableBuilder* table = Owner::open_table(held);
  if (table == nullptr) throw runtime_error(missing);
  // A table away is not forked again: the placeholder would be.
  held->in_context.refuse_reading(token.kind() == ContextKind::Fork ? "fork" : "partition",
                                  Owner::kSelf);
  held->in_context.enter(token);
  return std::exchange(*table, dsl::TableBuilder::placeholder());
}

// `fork` or `partition` of a builder class (Owner as for the table
// operations, with `kParentKind` and `open_table`): moves the table into a
// new context whose parent is the receiver, leaving the placeholder table.
template <class Owner, class Context>
ObjectRef open_context(PyObject* self, const Args&) {
  ContextToken token(Context::kKind);
  dsl::TableBuilder taken = take_table<Owner>(self, Context::kTableMissing, token);
  return Context::open(Owner::kParentKind, self, std::move(taken), std::move(token));
}

// ---- the branch classes ---------------------------------------------------
// `Branch` is a branch payload: `inner` (an optional core branch builder
// with `builder`, the branch's table, and `finish()`), `context` (the
// context object), `context_token` (that context's token, riding with the
// core), `in_context` (the contexts opened here that hold the table) and
// the constants below; `Context` the context payload, whose `builder` slot
// takes what `finish()` returns and whose `token` slot the token.

// The branch's table under a shared borrow, for the readers.
template <class Branch>
const dsl::TableBuilder& shared_table(const SharedRef<Branch>& held) {
  if (!held->inner) throw runtime_error(Branch::kInvalidState);
  return held->inner->builder;
}

// A copy of the table of an open branch (`branch`, of the kind `kind`) as
// another builder's join must take it: holding what the table reads beyond
// its own builder. The fork or partition of the branch is closed around the
// copy alone (ForkBuilder::enclose), then the one that opened that one, if a
// branch did, and so on out to one opened from a TableBuilder or from
// `receiver`: the receiver's own document holds the rest once its forks
// close. (A branch that opened a context is open until that union(), so
// every context around an open branch has its table.)
dsl::TableBuilder enclosed_in_contexts(dsl::TableBuilder table, ParentKind kind, PyObject* branch,
                                       PyObject* receiver);

struct PyForkBranchBuilder;
struct PyPartitionBranchBuilder;
// A copy of the table of the open branch `branch` that stands alone, as the
// builder a breakdown or an unpivot hands it to must hold it: closed within
// every fork and partition around it (see `enclosed_in_contexts`), out to
// one opened from a TableBuilder.
dsl::TableBuilder enclosed_whole(const PyForkBranchBuilder& branch);
dsl::TableBuilder enclosed_whole(const PyPartitionBranchBuilder& branch);

// The other side of a branch's `operation` (`join`, `with_columns_from`),
// the argument named `argument`, tested before it is read; `receiver` is
// the joining branch, held by the caller. A finished branch, or one whose
// table is in an open fork or partition, raises RuntimeError naming the
// argument and saying how to join what the program means.
void check_other_branch(const PyForkBranchBuilder& other, PyObject* receiver, const char* operation,
                        const std::string& argument);
void check_other_branch(const PyPartitionBranchBuilder& other, PyObject* receiver,
                        const char* operation, const std::string& argument);

// `value` given where a builder of the class of `wanted` is expected (the
// other side of the join of the branch `receiver`; a TableBuilder, with no
// receiver): the TypeError for another of the three builder classes, saying
// how its table gets there (for a branch receiver, from where the table is:
// a table in the receiver's own context joins there); nothing for any other
// object, which the caller's conversion refuses.
void refuse_other_builders(PyObject* value, ParentKind wanted, PyObject* receiver = nullptr);

// How the shared table operations reach a branch: the state test, and the
// other side of `join` and `with_columns_from`, a branch of the same class.
template <class Branch>
struct BranchOwner {
  static constexpr const char* kName = Branch::kClassName;
  // The receiver in a message about its own table.
  static constexpr const char* kSelf = "this branch";
  // Generic over the builder that opened the branch's context: an operation
  // returns the branch with that type kept; any branch of the class may be
  // the other side of a join.
  static std::string self_type() { return std::string(kName) + "[" + kBuilderTypeVar + "]"; }
  static std::string other_type() { return std::string(kName) + "[typing.Any]"; }
  static constexpr ParentKind kParentKind = Branch::kParentKind;
  static ExclusiveRef<Branch> borrow(PyObject* self) { return PyClass<Branch>::borrow_mut(self); }
  static dsl::TableBuilder* open_table(ExclusiveRef<Branch>& held) {
    return held->inner ? &held->inner->builder : nullptr;
  }
  static dsl::TableBuilder& table(ExclusiveRef<Branch>& held) {
    if (!held->inner) throw runtime_error(Branch::kInvalidState);
    return held->inner->builder;
  }
  static SharedRef<Branch> borrow_other(PyObject* value, PyObject* receiver) {
    refuse_other_builders(value, Branch::kParentKind, receiver);
    PyClass<Branch>::expect(value, Branch::kClassName);
    return PyClass<Branch>::borrow(value);
  }
  // The table as a breakdown or an unpivot hands it over: its branch's
  // forks and partitions are in no builder the new object holds. (Asked
  // after `table`, which tests the branch's state.)
  static std::optional<dsl::TableBuilder> standing_alone(ExclusiveRef<Branch>& held) {
    return enclosed_whole(*held);
  }
  // The other branch belongs to another fork or partition (one branch of
  // each is open at a time), whose nodes are in no builder of the receiver.
  static dsl::TableBuilder copy_other(SharedRef<Branch>& held, PyObject* other, PyObject* receiver,
                                      const char* operation, const std::string& argument) {
    check_other_branch(*held, receiver, operation, argument);
    return enclosed_in_contexts(held->inner->builder, Branch::kParentKind, other, receiver);
  }
};

template <class Branch>
ObjectRef branch_current_table_name(PyObject* self, const Args&) {
  SharedRef<Branch> held = PyClass<Branch>::borrow(self);
  return to_python(shared_table(held).name().str());
}

template <class Branch>
ObjectRef branch_list_current_columns(PyObject* self, const Args&) {
  SharedRef<Branch> held = PyClass<Branch>::borrow(self);
  return table_ops::to_python_list(shared_table(held).column_names());
}

// A branch whose table is in a fork or partition opened from it would hand
// its context the placeholder table: it is refused until that union(), and
// for good once that context is gone without one.
template <class Branch, class Context>
ObjectRef finish_branch(PyObject* self, const Args&) {
  ExclusiveRef<Branch> held = PyClass<Branch>::borrow_mut(self);
  if (!held->inner) throw runtime_error("Branch has been finished already.");
  // Handed over to a breakdown or an unpivot, the table is gone for good:
  // the branch hands its context the placeholder, as it says.
  if (held->in_context.place() == TablePlace::Context) {
    raise_finishing_in_context(held->in_context, Branch::kContextName);
  }
  auto inner = std::move(*held->inner);
  held->inner.reset();
  ContextToken token = std::move(held->context_token);
  // The branch counts as finished from here on, even if the context cannot
  // take the builder back.
  ExclusiveRef<Context> context = borrow_reached<Context>(held->context.get());
  context->builder.emplace(std::move(inner).finish());
  context->token = std::move(token).into_slot();
  ObjectRef result = held->context;
  held.release();
  context.release();
  return result;
}

}  // namespace orvik::py
