#pragma once

#include "binding/function.hpp"

namespace orvik::py {

// The when/then/otherwise chain: when_condition gives a WhenBuilder, `then` a
// ThenBuilder, whose `when` gives a ChainedWhenBuilder and whose `otherwise`
// finishes the chain as an Expression holding a rule set.
PyTypeObject* when_builder_type();
PyTypeObject* then_builder_type();
PyTypeObject* chained_when_builder_type();

extern const FunctionDecl kWhenCondition;

}  // namespace orvik::py
