#pragma once

#include <utility>

#include <orvik/dsl/name_clash.hpp>
#include <orvik/dsl/table_builder.hpp>
#include <orvik/expected.hpp>

#include "binding/borrow.hpp"
#include "binding/error.hpp"

namespace orvik::py {

// The Python class `TableBuilder`: one core table builder, always present.
struct PyTableBuilder {
  dsl::TableBuilder builder;
};

PyTypeObject* table_builder_type();

// A new `TableBuilder` object owning `builder`.
ObjectRef wrap_table_builder(dsl::TableBuilder builder);

// The builder of a `TableBuilder` argument under a shared borrow (held as
// long as the result): the binding layer's conversion TypeError (naming
// "TableBuilder") for another object, RuntimeError "Already mutably
// borrowed" while it is borrowed exclusively, the caller itself included.
SharedRef<PyTableBuilder> borrow_table_builder(PyObject* value);

// The result of a build, or of an operation that builds or brings builders
// together; a NameClash raises ValueError with its message (the core left
// its builders as they were).
template <class T>
T built_or_raise(Expected<T, dsl::NameClash>&& result) {
  if (!result) throw value_error(result.error().message);
  return std::move(result).value();
}
inline void built_or_raise(Expected<void, dsl::NameClash>&& result) {
  if (!result) throw value_error(result.error().message);
}

}  // namespace orvik::py
