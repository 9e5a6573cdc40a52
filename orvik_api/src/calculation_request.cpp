#include "orvik/api/calculation_request.hpp"

#include <cstdio>

#include "orvik/graph/node_writer.hpp"
#include "orvik/json/writer.hpp"

namespace orvik::api {
namespace {

void append_string(std::string_view text, std::string& out) {
  json::JsonWriter writer(out, json::Layout::Compact);
  writer.string(text);
}

// The quoted form of a name in the parameter log line: quotes, backslashes
// and control characters escaped, everything else as it is.
void append_quoted_name(std::string_view name, std::string& out) {
  out += '"';
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 32 || byte == 127) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

std::size_t node_count(const GraphNodes& nodes) noexcept {
  if (const auto* list = std::get_if<std::vector<Node>>(&nodes)) return list->size();
  return std::get<NodesJson>(nodes).count;
}

std::string write_request_body(const CalculationRequest& request) {
  std::string body = "{\"graph_nodes\":";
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
    if (!first) text += ", ";
    first = false;
    append_quoted_name(entry.first, text);
  }
  text += ']';
  return text;
}

}  // namespace orvik::api
