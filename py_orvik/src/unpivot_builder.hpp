#pragma once

#include <utility>

#include <orvik/dsl/unpivot_builder.hpp>

#include "binding/function.hpp"

namespace orvik::py {

// The Python class `UnpivotBuilder`: a pending unpivot until `into_table`
// consumes it for good.
PyTypeObject* unpivot_builder_type();

// A new `UnpivotBuilder` object holding `builder`: what the builders'
// `unpivot_builder` method returns over the table it took out.
ObjectRef wrap_unpivot_builder(dsl::UnPivotBuilder builder);

// `unpivot_builder` of a builder class (Owner as for the table operations:
// `borrow(self)` and `table(held)`, which raises the class's own state
// error): moves the table into a new UnpivotBuilder and leaves the
// placeholder table behind for good. The borrow ends right after the move.
template <class Owner>
ObjectRef unpivot_builder_method(PyObject* self, const Args&) {
  auto held = Owner::borrow(self);
  dsl::UnPivotBuilder pending(std::exchange(Owner::table(held), dsl::TableBuilder::placeholder()));
  held.release();
  return wrap_unpivot_builder(std::move(pending));
}

template <class Owner>
inline const FunctionDecl kUnpivotBuilderMethod{
    {"unpivot_builder",
     {},
     "UnpivotBuilder",
     "Create an unpivot operation builder\n\n"
     "Transforms wide format data to long format by converting columns to rows.\n"
     "The builder's methods set the retained columns, the column mappings and the\n"
     "metadata columns; its into_table() converts the result into a new TableBuilder."},
    &unpivot_builder_method<Owner>,
    Owner::kName};

}  // namespace orvik::py
