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
  // The forks and partitions opened here that hold the table until their
  // union(); `builder` is a placeholder meanwhile.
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

// The message of a refusal of the core's builders.
inline const std::string& refusal_message(const dsl::NameClash& refused) {
  return refused.message;
}
inline const std::string& refusal_message(const dsl::RepeatedColumn& refused) {
  return refused.message;
}
inline const std::string& refusal_message(const dsl::JoinRefused& refused) {
  return std::visit([](const auto& reason) -> const std::string& { return reason.message; },
                    refused);
}

// The result of a build, or of an operation that builds, brings builders
// together or shapes columns; a refusal (NameClash, RepeatedColumn) raises
// ValueError with its message (the core left its builders as they were).
template <class T, class E>
T built_or_raise(Expected<T, E>&& result) {
  if (!result) throw value_error(refusal_message(result.error()));
  return std::move(result).value();
}
template <class E>
void built_or_raise(Expected<void, E>&& result) {
  if (!result) throw value_error(refusal_message(result.error()));
}

}  // namespace orvik::py
