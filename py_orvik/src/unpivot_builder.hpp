#pragma once

#include <orvik/dsl/unpivot_builder.hpp>

#include "binding/object_ref.hpp"

namespace orvik::py {

// The Python class `UnpivotBuilder`: a pending unpivot until `into_table`
// consumes it for good.
PyTypeObject* unpivot_builder_type();

// A new `UnpivotBuilder` object holding `builder`: what the builders'
// `unpivot_builder` method returns over the table it took out.
ObjectRef wrap_unpivot_builder(dsl::UnPivotBuilder builder);

}  // namespace orvik::py
