#pragma once

// The table operations that TableBuilder and the fork and partition branch
// builders share, each written once: a TableOperation is its Python
// signature plus `prepare`, which converts the bound arguments into owned
// values and returns the change to make (a change cannot fail). A class
// takes an operation as a method through `kMethod<Owner, &op>`, where `Owner`
// supplies the class name, the exclusive borrow and the state test; so a
// call borrows, converts, tests the state and only then changes the builder.
// A new operation: declare its accessor here, define it in the .cpp, list
// `kMethod<Owner, &op>` in each class.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <orvik/dsl/table_builder.hpp>
#include <orvik/value/names.hpp>

#include "binding/function.hpp"

namespace orvik::py::table_ops {

// What a converted call does to the core builder.
using Change = std::function<void(dsl::TableBuilder&)>;

struct TableOperation {
  // Name, parameters and docstring; `returns` is set per class.
  Signature sig;
  Change (*prepare)(const Args& args);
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

// The declaration of `op` as a method of the class `owner`, returning it.
FunctionDecl method_decl(const TableOperation& op, const char* owner,
                         ObjectRef (*body)(PyObject* self, const Args& args));

// An operation run as a method. `Owner` provides:
//   static constexpr const char* kName;         the Python class name
//   static auto borrow(PyObject* self);          the exclusive borrow
//   static dsl::TableBuilder& table(Held& held); the builder, after the
//                                                class's state test
template <class Owner, const TableOperation& (*Op)()>
ObjectRef run_operation(PyObject* self, const Args& args) {
  auto held = Owner::borrow(self);
  Change change = Op().prepare(args);
  change(Owner::table(held));
  return ObjectRef::borrow(self);
}

template <class Owner, const TableOperation& (*Op)()>
inline const FunctionDecl kMethod = method_decl(Op(), Owner::kName, &run_operation<Owner, Op>);

// ---- argument kinds ---------------------------------------------------------
// Conversions of the builder methods' arguments; run them through
// `Args::convert` so that a TypeError names the argument.

// A `str`, as a column name.
ColumnName to_column_name(PyObject* value);
// Any sequence but a `str`, of `str` items.
std::vector<ColumnName> to_column_names(PyObject* value);
// A sequence of (str, str) tuples.
std::vector<std::pair<ColumnName, ColumnName>> to_column_name_pairs(PyObject* value);
// One `str` or a sequence of them; TypeError `message` (replacing the
// conversion's own, and raised without an argument prefix) otherwise.
std::vector<ColumnName> to_column_name_or_names(PyObject* value, const char* message);

}  // namespace orvik::py::table_ops
