#pragma once

// A Breakdown node replaced by the ordinary nodes that compute it: the same
// sub-graph a breakdown built with the table builder makes, over an input
// table that reads exactly the columns the node refers to.

#include <vector>

#include "orvik/breakdown/breakdown_builder.hpp"
#include "orvik/breakdown/breakdown_node.hpp"
#include "orvik/expected.hpp"
#include "orvik/graph/node.hpp"
#include "orvik/support/error.hpp"
#include "orvik/value/names.hpp"

namespace orvik {

// The breakdown of `record` named `node_name` over a new input table (named
// from "brk_input_{node_name}_") that reads the keys, then each
// aggregation's value and weight, then the filter's references, each
// occurrence once.
BreakdownBuilder to_breakdown_builder(const Breakdown& record, const NodeName& node_name);

// `to_breakdown_builder`, ordered and finished: the node list whose last
// node is the Table named `node_name`.
Expected<std::vector<Node>, Error> expand_breakdown(const Breakdown& record,
                                                    const NodeName& node_name);

}  // namespace orvik
