/*
 * Builds the engine's calculation request. The target URL comes from a base, with the base's
 * origin when the base parses. The compact JSON body writes the nodes from a list or pastes them
 * as ready-made JSON text. A bracketed list of the parameter names, each quoted, is also produced.
 */
#include "orvik/api/calculation_request.hpp"

#include "orvik/graph/node_writer.hpp"
#include "orvik/json/writer.hpp"
#include "orvik/support/quoted_text.hpp"
#include "orvik/url/url.hpp"

namespace orvik::api {
namespace {

void append_string(std::string_view text, std::string& out) {
  json::JsonWriter writer(out, json::Layout::Compact);
  writer.string(text);
}

}  // namespace

CalculationTarget calculation_target(std::string_view base) {
  auto parsed = url::parse(base);
  // A base that does not parse is kept as the target text unchanged, with no origin.
  if (!parsed) return CalculationTarget{std::string(base), std::nullopt};
  return CalculationTarget{url::append_path(*parsed, "/api/v1/calculate/single"), parsed->origin()};
}

std::size_t node_count(const GraphNodes& nodes) noexcept {
  if (const auto* list = std::get_if<std::vector<Node>>(&nodes)) return list->size();
  return std::get<NodesJson>(nodes).count;
}

std::string write_request_body(const CalculationRequest& request) {
  std::string body = "{\"graph_nodes\":";
  // Nodes already held as JSON text are inserted verbatim, while a list is written out as a node
  // document.
  if (const auto* list = std::get_if<std::vector<Node>>(&request.graph_nodes))
    append_node_document(*list, body);
  else
    body += std::get<NodesJson>(request.graph_nodes).text;
  body += ",\"target_node_name\":";
  append_string(request.target_node_name, body);
  body += ",\"params\":";
  {
    json::JsonWriter writer(body, json::Layout::Compact);
    writer.begin_map(request.params.size());
    for (const auto& [name, value] : request.params) {
      writer.key(name);
      json::serialize(value, writer);
    }
    writer.end_map();
  }
  // The output member appears only when set; params is always written, as {} when empty.
  if (request.output) {
    body += ",\"output\":";
    append_string(*request.output, body);
  }
  body += '}';
  return body;
}

std::string param_names_text(const Params& params) {
  std::string text = "[";
  bool first = true;
  for (const auto& entry : params) {
    // Names are joined with ", " inside brackets, each quoted by append_quoted_text; no names give
    // [].
    if (!first) text += ", ";
    first = false;
    append_quoted_text(text, entry.first);
  }
  text += ']';
  return text;
}

}  // namespace orvik::api
