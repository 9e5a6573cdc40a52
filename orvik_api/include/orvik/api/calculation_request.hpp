#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvik/api/response_format.hpp"
#include "orvik/graph/node.hpp"
#include "orvik/json/value.hpp"
#include "orvik/url/url.hpp"

namespace orvik::api {

// A node document already written as compact JSON (an array of node
// objects), with the number of its nodes for the log record.
struct NodesJson {
  std::string text;
  std::size_t count = 0;
};

// The graph sent: nodes to be written, or their written document.
using GraphNodes = std::variant<std::vector<Node>, NodesJson>;

// Runtime parameters, ordered by the bytes of their names.
using Params = std::map<std::string, json::Value>;

// Everything one calculation needs, owned, so that it can be prepared while
// the caller holds its own locks and sent after it has let them go.
struct CalculationRequest {
  GraphNodes graph_nodes;
  std::string target_node_name;
  Params params;
  // Passed to the engine unchanged; the body has no "output" member without it.
  std::optional<std::string> output;
  ResponseFormat format = ResponseFormat::Json;
};

// Where a calculation is posted: "/api/v1/calculate/single" below `base`
// as the URL parser reads it (`url::append_path`), and the origin of that
// URL (none when the base does not parse, or has none); one reading of the
// base gives both.
struct CalculationTarget {
  std::string url;
  std::optional<url::Origin> origin;
};
CalculationTarget calculation_target(std::string_view base);

std::size_t node_count(const GraphNodes& nodes) noexcept;

// The compact body {"graph_nodes", "target_node_name", "params", "output"
// (only when given)}.
std::string write_request_body(const CalculationRequest& request);

// `["a", "b"]`: the parameter names in order, each quoted with its special
// characters escaped; values are never shown.
std::string param_names_text(const Params& params);

}  // namespace orvik::api
