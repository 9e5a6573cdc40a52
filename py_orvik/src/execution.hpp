#pragma once

#include "binding/function.hpp"

namespace orvik::py {

// The method `TableBuilder.execute`: runs the builder's graph on the engine,
// holding the builder exclusively for the whole call.
extern const FunctionDecl kExecute;

// The module function `execute_nodes`: runs a node document on the engine.
extern const FunctionDecl kExecuteNodes;

}  // namespace orvik::py
