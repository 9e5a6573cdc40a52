#pragma once

#include <orvik/breakdown/breakdown_builder.hpp>

#include "binding/object_ref.hpp"
#include "table_in_context.hpp"

namespace orvik::py {

// The Python class `BreakdownBuilder`: the levels of a breakdown before
// `to_table_builder` stacks them into one new TableBuilder, consuming it for
// good.
PyTypeObject* breakdown_builder_type();

// A new `BreakdownBuilder` object holding `breakdown`: what the builders'
// `breakdown` method returns.
// `trail`: what it shows the builder whose table it took.
ObjectRef wrap_breakdown_builder(BreakdownBuilder breakdown, std::shared_ptr<HolderTrail> trail);

}  // namespace orvik::py
