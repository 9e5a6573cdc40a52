#pragma once

// The table operations that TableBuilder and the fork and partition branch
// builders share, each written once: a TableOperation is its Python
// signature plus `prepare`, which converts the bound arguments of a call on
// a receiver into owned values and returns the change to make. A change raises only where the core
// refuses it, leaving the builder as it was: a NameClash of the operations
// that bring another builder in (`join`, `with_columns_from`), a
// RepeatedColumn of those and of the ones that name columns (`rename`,
// `select`, `with_row_number`, ...). A class
// takes an operation as a method through `kMethod<Owner, &op>`, where `Owner`
// supplies the class name, the exclusive borrow and the state test; so a
// call borrows, converts, tests the state and only then changes the builder.
// A new operation: declare its accessor here, define it in the .cpp, list
// it in `add_table_operations` (builder_methods.hpp).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <orvik/dsl/table_builder.hpp>
#include <orvik/graph/join.hpp>
#include <orvik/graph/join_mode.hpp>
#include <orvik/graph/table.hpp>
#include <orvik/value/names.hpp>

#include "binding/function.hpp"
#include "table_in_context.hpp"

namespace orvik::py::table_ops {

// What a converted call does to the core builder (it raises only as said
// at the top, leaving the builder as it was).
using Change = std::function<void(dsl::TableBuilder&)>;

// The one declaration of a shared operation; each class publishes it with
// its own type as the result of an operation that returns the builder.
struct OperationSignature {
  std::string name;
  std::vector<Param> params;
  // The class of the object returned; empty for the builder itself.
  std::string returns = {};
  std::string doc = {};

  // `self_type`: the annotation of the builder returned ("TableBuilder",
  // "ForkBranchBuilder[_Builder]").
  Signature published(const std::string& self_type) const;
};

// The docstring of an operation that returns the builder it was called on:
// `doc` with a section saying so, before its example if it has one. (A
// function: descriptions are made during static initialisation, when a
// namespace-scope string may not exist yet.)
inline std::string returning_the_builder(std::string doc) {
  const std::string returns =
      "\n\nReturns:\n    The same builder, changed in place, so that calls chain.";
  const std::size_t example = doc.find("\n\nExample:");
  return doc.insert(example == std::string::npos ? doc.size() : example, returns);
}

struct TableOperation {
  // Name, parameters and docstring; the result is the builder.
  OperationSignature sig;
  // `self` is the receiver, borrowed exclusively (only `join` and
  // `with_columns_from` look at it).
  Change (*prepare)(PyObject* self, const Args& args);
};

// Each description is made on its first use, so that method declarations
// of other files may be built from it during static initialisation.
const TableOperation& filter();
const TableOperation& limit();
const TableOperation& offset();
const TableOperation& offset_limit();
const TableOperation& drop();
const TableOperation& with_column();
const TableOperation& with_row_number();
const TableOperation& rename();
const TableOperation& rename_multiple();
const TableOperation& select_columns();
const TableOperation& select();

// Operations that reorder, regroup, rename or combine tables
// (table_operations_combining.cpp).
const TableOperation& sort();
const TableOperation& group_by();
const TableOperation& detach();
const TableOperation& set_table_name();

// `join` and `with_columns_from` read a second builder, of a class fixed per
// builder class (a branch joins only branches of its own kind). `Side`
// describes that class:
//   static std::string other_type();              its annotation
//   static auto borrow_other(PyObject* value, PyObject* self);  a shared
//       borrow of it: the conversion TypeError for any other object (saying
//       how its table reaches the receiver `self`), RuntimeError "Already
//       mutably borrowed" while it is borrowed exclusively (so also when it
//       is the receiver itself)
//   static dsl::TableBuilder copy_other(Held&, PyObject* other,
//       PyObject* self, const char* operation, const std::string& argument);
//       a copy of its builder, after its own state test, holding what its
//       table reads that the receiver `self` will not hold (a branch's
//       fork); RuntimeError naming `operation` and `argument` (the
//       parameter's name) while its table is away in a fork or partition,
//       open or lost, or handed over to a breakdown or an unpivot (the
//       builder then holds a placeholder) or, for a branch, once it is
//       finished
// The other side is taken first and held while the remaining arguments are
// converted; its state is tested and its builder copied only after them.
template <class Side>
const TableOperation& join();
template <class Side>
const TableOperation& with_columns_from();

// The static method `TableBuilder.union`.
extern const FunctionDecl kUnion;

// ---- handing the table over to a new object --------------------------------
// `unpivot_builder` and `breakdown` move the table out of the builder, which
// keeps the placeholder table for good (and refuses whatever would read
// it elsewhere, as a table away), into a new object of another class
// (table_operations_builders.cpp). `prepare` converts the arguments before
// the class's state test; the Handover it returns gets the table after the
// test and may still refuse, leaving the table where it is; the maker it
// returns makes the new object once the borrow is released, given the trail
// it shows the builder it took the table from.
using MakeObject = std::function<ObjectRef(std::shared_ptr<HolderTrail>)>;
using Handover = std::function<MakeObject(dsl::TableBuilder&)>;

struct HandoverOperation {
  // Name, parameters, the new object's class and docstring.
  OperationSignature sig;
  Handover (*prepare)(const Args& args);
  // Where the table is then, for whatever would read the object after.
  TablePlace destination;
};

const HandoverOperation& unpivot_builder();
const HandoverOperation& breakdown();

template <class Owner, const HandoverOperation& (*Op)()>
ObjectRef run_handover(PyObject* self, const Args& args) {
  auto held = Owner::borrow(self);
  Handover handover = Op().prepare(args);
  dsl::TableBuilder& table = Owner::table(held);
  // A table away in a context is not the object's to hand over.
  held->in_context.refuse_reading(Op().sig.name, Owner::kSelf);
  // A branch hands over a copy that holds what its table reads; the branch
  // keeps the placeholder only once the handover is taken.
  std::optional<dsl::TableBuilder> alone = Owner::standing_alone(held);
  MakeObject make = handover(alone ? *alone : table);
  if (alone) table = dsl::TableBuilder::placeholder();
  // Only a branch hands over a copy standing alone: its readers are told
  // to read it before the move, as there is no copy of it to take.
  auto trail = std::make_shared<HolderTrail>();
  held->in_context.hand_over(Op().destination, alone.has_value(), trail);
  held.release();
  return make(std::move(trail));
}

template <class Owner, const HandoverOperation& (*Op)()>
inline const FunctionDecl kHandoverMethod{Op().sig.published(Owner::self_type()),
                                          &run_handover<Owner, Op>, Owner::kName};

namespace detail {

struct JoinArguments {
  JoinMode join_mode;
  std::vector<JoinKey> join_on;
  std::optional<std::string> suffix;
};
OperationSignature join_signature(const std::string& side);
// `join_mode`, `join_on`, `suffix`: the arguments after the other side.
JoinArguments convert_join_arguments(const Args& args);
Change joining(dsl::TableBuilder right, JoinArguments arguments);

struct ColumnsFromArguments {
  std::vector<ColumnExpression> columns;
  JoinMode join_mode;
  std::vector<JoinKey> join_on;
};
OperationSignature with_columns_from_signature(const std::string& side);
// `columns`, `join_mode`, `join_on`: the arguments after the other side.
ColumnsFromArguments convert_columns_from_arguments(const Args& args);
Change adding_columns_from(dsl::TableBuilder other, ColumnsFromArguments arguments);

template <class Side>
Change prepare_join(PyObject* self, const Args& args) {
  auto other = args.convert(0, [&](PyObject* value) { return Side::borrow_other(value, self); });
  JoinArguments rest = convert_join_arguments(args);
  return joining(Side::copy_other(other, args.get(0), self, "join", args.name(0)), std::move(rest));
}

template <class Side>
Change prepare_with_columns_from(PyObject* self, const Args& args) {
  auto other = args.convert(0, [&](PyObject* value) { return Side::borrow_other(value, self); });
  ColumnsFromArguments rest = convert_columns_from_arguments(args);
  return adding_columns_from(
      Side::copy_other(other, args.get(0), self, "with_columns_from", args.name(0)),
      std::move(rest));
}

}  // namespace detail

template <class Side>
const TableOperation& join() {
  static const TableOperation op{detail::join_signature(Side::other_type()),
                                 &detail::prepare_join<Side>};
  return op;
}

template <class Side>
const TableOperation& with_columns_from() {
  static const TableOperation op{detail::with_columns_from_signature(Side::other_type()),
                                 &detail::prepare_with_columns_from<Side>};
  return op;
}

// An operation run as a method. `Owner` provides:
//   static constexpr const char* kName;         the Python class name
//   static constexpr const char* kSelf;         the receiver in a message
//                                                ("this TableBuilder")
//   static std::string self_type();              its annotation as a result
//   static auto borrow(PyObject* self);          the exclusive borrow
//   static dsl::TableBuilder& table(Held& held); the builder, after the
//                                                class's state test
// `t.join(t, ...)` or `t.with_columns_from(t, ...)`: the receiver, borrowed
// to be changed, cannot be read as the other side too. The RuntimeError of
// the borrow, with the way to do what the program means.
[[noreturn]] void raise_joined_with_itself(const char* class_name, const char* method);

template <class Owner, const TableOperation& (*Op)()>
ObjectRef run_operation(PyObject* self, const Args& args) {
  auto held = Owner::borrow(self);
  // Not `if constexpr`: the sanitizers' instrumentation keeps g++ from
  // taking the addresses of two functions as constants.
  if ((Op == &join<Owner> || Op == &with_columns_from<Owner>)&&args.get(0) == self) {
    raise_joined_with_itself(Owner::kName, Op().sig.name.c_str());
  }
  Change change = Op().prepare(self, args);
  change(Owner::table(held));
  return ObjectRef::borrow(self);
}

template <class Owner, const TableOperation& (*Op)()>
inline const FunctionDecl kMethod{Op().sig.published(Owner::self_type()), &run_operation<Owner, Op>,
                                  Owner::kName};

// ---- argument kinds ---------------------------------------------------------
// Conversions of the builder methods' arguments; run them through
// `Args::convert` so that a TypeError names the argument.

// An `Expression` argument of a table operation (an Expression object, or
// one turned into a condition). A left_col()/right_col() reference in it is
// a ValueError: those are read only in the columns of with_columns_from.
Expression to_table_expression(PyObject* value);
Condition to_table_condition(PyObject* value);
// The same test of a value converted otherwise (sort keys, level operations).
void refuse_side_references(const Expression& expression);
void refuse_side_references(const Condition& condition);
[[noreturn]] void raise_side_reference(const ValueNodeRef& ref);

// A `str`, as a column name.
ColumnName to_column_name(PyObject* value);
// Any sequence but a `str`, of `str` items.
std::vector<ColumnName> to_column_names(PyObject* value);
// A sequence of (str, str) tuples.
std::vector<std::pair<ColumnName, ColumnName>> to_column_name_pairs(PyObject* value);
// A sequence of (Expression, Expression) tuples: the keys of a join (left_col
// and right_col refused, as above).
std::vector<JoinKey> to_join_keys(PyObject* value);
// One `str` or a sequence of them; TypeError `message` (replacing the
// conversion's own, and raised without an argument prefix) otherwise.
std::vector<ColumnName> to_column_name_or_names(PyObject* value, const char* message);

// The ValueError of an operation (`group_by`, `breakdown`) whose result
// would hold two columns named `column`; `made_by_operation` when the
// operation makes a column of that name itself.
[[noreturn]] void raise_repeated_column(const char* operation, const ColumnName& column,
                                        bool made_by_operation);

// The other way: column names as a new list of `str`.
ObjectRef to_python_list(const std::vector<ColumnName>& names);

}  // namespace orvik::py::table_ops
