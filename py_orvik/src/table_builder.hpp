#pragma once

#include <orvik/dsl/table_builder.hpp>

#include "binding/borrow.hpp"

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

}  // namespace orvik::py
