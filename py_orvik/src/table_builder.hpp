#pragma once

#include <string>
#include <utility>
#include <variant>

#include <orvik/dsl/name_clash.hpp>
#include <orvik/dsl/repeated_column.hpp>
#include <orvik/dsl/table_builder.hpp>
#include <orvik/expected.hpp>

#include "binding/borrow.hpp"
#include "binding/error.hpp"
#include "table_in_context.hpp"

namespace orvik::py {

// The Python class `TableBuilder`: one core table builder, always present.
struct PyTableBuilder {
  dsl::TableBuilder builder;
  // Where the table is: here, in a fork or partition opened here until its
  // union(), or handed over for good to a breakdown or an unpivot builder;
  // `builder` is a placeholder while it is away.
  TableInContext in_context = {};
};

PyTypeObject* table_builder_type();

// A new `TableBuilder` object owning `builder`.
ObjectRef wrap_table_builder(dsl::TableBuilder builder);

// The builder of a `TableBuilder` argument under a shared borrow (held as
// long as the result): the binding layer's conversion TypeError (naming
// "TableBuilder") for another object (for a branch, saying how its table
// reaches a TableBuilder), RuntimeError "Already mutably borrowed" while it
// is borrowed exclusively, the caller itself included.
SharedRef<PyTableBuilder> borrow_table_builder(PyObject* value);

// The Python error of a refusal of the core's builders: ValueError with its
// message, but for a rule the builders broke themselves (an internal
// failure, no mistake of the program).
inline PythonException refusal_error(const dsl::NameClash& refused) {
  return refused.internal ? internal_failure(refused.message) : value_error(refused.message);
}
inline PythonException refusal_error(const dsl::RepeatedColumn& refused) {
  return value_error(refused.message);
}
inline PythonException refusal_error(const dsl::EarlierPairRead& refused) {
  return value_error(refused.message);
}
inline PythonException refusal_error(const dsl::JoinRefused& refused) {
  return std::visit([](const auto& reason) { return refusal_error(reason); }, refused);
}

// The result of a build, or of an operation that builds, brings builders
// together or shapes columns; a refusal (NameClash, RepeatedColumn) raises
// its error (the core left its builders as they were).
template <class T, class E>
T built_or_raise(Expected<T, E>&& result) {
  if (!result) throw refusal_error(result.error());
  return std::move(result).value();
}
template <class E>
void built_or_raise(Expected<void, E>&& result) {
  if (!result) throw refusal_error(result.error());
}

}  // namespace orvik::py
