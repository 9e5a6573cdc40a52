// Running a graph on the engine: `TableBuilder.execute` and `execute_nodes`.
//
// Every input is copied into owned values while the interpreter lock is
// held; the lock is released only around the request itself, so other
// Python threads run while the engine works, and the answer is turned into
// Python values after it has been taken back.
#include "execution.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <orvik/api/send_calculation.hpp>
#include <orvik/config/orvik_config.hpp>
#include <orvik/graph/node_decoder.hpp>
#include <orvik/support/log.hpp>
#include <orvik/value/debug_text.hpp>

#include "binding/convert.hpp"
#include "binding/interruptible_call.hpp"
#include "binding/py_class.hpp"
#include "binding/release_gil.hpp"
#include "json_to_python.hpp"
#include "json_values.hpp"
#include "orvik_config.hpp"
#include "table_builder.hpp"

namespace orvik::py {
namespace {

constexpr std::string_view kLogTarget = "_orvik_ext::table_builder";

PyObject* expect_dict(PyObject* value) {
  if (!PyDict_Check(value)) raise_cannot_convert(value, "PyDict");
  return value;
}

// The runtime parameters in byte order of their names; the first pair that
// cannot be converted raises, before anything is sent.
api::Params convert_params(PyObject* dict) {
  api::Params params;
  if (dict == nullptr) return params;
  // A snapshot: converting a value may run code that changes the dict.
  ObjectRef items = check(PyDict_Items(dict));
  const Py_ssize_t count = PyList_Size(items.get());
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* pair = PyList_GetItem(items.get(), i);
    std::string key = to_string(PyTuple_GetItem(pair, 0));
    json::Value value = python_to_json_value(PyTuple_GetItem(pair, 1));
    params.insert_or_assign(std::move(key), std::move(value));
  }
  return params;
}

api::ResponseFormat parse_format(const std::optional<std::string>& text) {
  if (!text) return api::ResponseFormat::Json;
  auto format = api::parse_response_format(*text);
  if (!format) throw value_error(format.error().message);
  return *format;
}

// An answer that cannot be read raises RuntimeError "{failure_prefix}{t}".
ObjectRef to_python(const api::ApiResponse& answer, const char* failure_prefix) {
  if (const auto* json = std::get_if<api::JsonAnswer>(&answer)) {
    auto value = json_answer_to_python(json->body);
    if (!value) throw runtime_error(failure_prefix + value.error().message);
    return std::move(value).value();
  }
  if (const auto* text = std::get_if<api::TextAnswer>(&answer)) {
    return check(
        PyUnicode_FromStringAndSize(text->text.data(), static_cast<Py_ssize_t>(text->text.size())));
  }
  const auto& bytes = std::get<api::BytesAnswer>(answer).bytes;
  return check(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

// Sends the request with the interpreter lock released and converts the
// answer; a failure text t raises RuntimeError "{failure_prefix}{t}".
// On the main thread the wait runs Python's signal handlers as signals come;
// a handler that raises (KeyboardInterrupt on Ctrl-C) ends the request, and
// its exception is what the call raises, as is what a log handler lets
// through for one of the call's records (see InterruptibleCall), also when
// the request had already ended.
//
// A call made while this thread already drives a request (a Python log
// handler that runs for one of that request's records and starts another
// calculation) is sent right here rather than on a worker thread: the
// handler holds its own lock while it runs, and a record of the inner
// request written from another thread would wait for that lock forever.
// Nothing of ours is held at that point: records are written outside the
// HTTP client and outside every lock.
ObjectRef run_request(InterruptibleCall& call, std::shared_ptr<const api::OrvikApiClient> client,
                      api::CalculationRequest request, api::RequestOverrides overrides,
                      const char* failure_prefix) {
  using Outcome = http::Blocked<Expected<api::ApiResponse, Error>>;
  const http::StopCheck& should_stop = call.stop_check();
  Outcome outcome = without_gil([&]() -> Outcome {
    if (http::is_driving_request()) {
      return Outcome(std::in_place_index<0>,
                     api::send_single_calculation(*client, request, overrides, should_stop));
    }
    return api::execute(std::move(client), std::move(request), std::move(overrides), should_stop);
  });
  call.raise_if_interrupted();
  if (auto* panicked = std::get_if<http::WorkerPanicked>(&outcome)) {
    throw runtime_error(panicked->message);
  }
  auto& result = std::get<0>(outcome);
  if (!result) throw runtime_error(failure_prefix + result.error().message);
  return to_python(*result, failure_prefix);
}

ObjectRef execute(PyObject* self, const Args& args) {
  ExclusiveRef<PyTableBuilder> held = PyClass<PyTableBuilder>::borrow_mut(self);
  PyObject* params = args.present(0) ? args.convert(0, expect_dict) : nullptr;
  std::optional<PyOrvikConfig> given =
      args.optional(1, [](PyObject* value) { return copy_orvik_config(value); });
  std::optional<std::string> url = args.optional(2, to_string);
  std::optional<std::string> api_token = args.optional(3, to_string);
  std::optional<std::string> output_format = args.optional(4, to_string);
  std::optional<std::string> write_to = args.optional(5, to_string);
  std::optional<std::uint64_t> timeout_seconds = args.optional(6, to_u64);
  if (url) {
    if (auto checked = config::check_url_scheme(*url, "the argument url"); !checked)
      throw value_error(checked.error().message);
  }

  InterruptibleCall call;
  PyOrvikConfig config = given ? std::move(*given) : get_default_config();
  std::shared_ptr<const api::OrvikApiClient> client = config.get_or_init_client();
  call.raise_if_interrupted();  // by a handler of the new client's record
  api::RequestOverrides overrides{std::move(url), std::move(api_token), timeout_seconds};
  api::CalculationRequest request;
  request.format = parse_format(output_format);
  // The builder itself stays as it is: a copy is finished.
  std::vector<Node> nodes = built_or_raise(dsl::TableBuilder(held->builder).build());
  if (nodes.empty()) throw value_error("Cannot execute: table builder produced no nodes");
  request.target_node_name = nodes.back().name.str();
  request.graph_nodes = std::move(nodes);
  request.params = convert_params(params);
  request.output = std::move(write_to);
  return run_request(call, std::move(client), std::move(request), std::move(overrides),
                     "API request failed: ");
}

ObjectRef execute_nodes(PyObject*, const Args& args) {
  std::string nodes_json = args.convert(0, to_string);
  std::string target = args.convert(1, to_string);
  PyObject* params = args.present(2) ? args.convert(2, expect_dict) : nullptr;
  std::optional<PyOrvikConfig> given =
      args.optional(3, [](PyObject* value) { return copy_orvik_config(value); });
  std::optional<std::string> output_format = args.optional(4, to_string);
  std::optional<std::string> output = args.optional(5, to_string);
  std::optional<std::string> api_token = args.optional(6, to_string);

  auto nodes = read_node_document(nodes_json);
  if (!nodes) throw value_error("Failed to parse nodes JSON: " + nodes.error().message);
  if (nodes->empty()) throw value_error("Cannot execute: no graph nodes provided");
  InterruptibleCall call;
  log::info(kLogTarget, "execute_nodes \u2014 target=" + target +
                            ", nodes=" + std::to_string(nodes->size()) +
                            ", format=" + (output_format ? *output_format : "json"));
  if (log::enabled(log::Level::Trace, kLogTarget)) {
    std::string names = "  node names: [";
    for (std::size_t i = 0; i < nodes->size(); ++i) {
      if (i != 0) names += ", ";
      names += debug_text((*nodes)[i].name);
    }
    log::write(log::Level::Trace, kLogTarget, names + "]");
  }
  std::optional<PyOrvikConfig> chosen = std::move(given);
  if (!chosen) log::debug(kLogTarget, "No config provided, using default");
  call.raise_if_interrupted();  // by a handler of these records
  if (!chosen) chosen = get_default_config();
  std::shared_ptr<const api::OrvikApiClient> client = chosen->get_or_init_client();
  call.raise_if_interrupted();
  api::CalculationRequest request;
  request.format = parse_format(output_format);
  request.params = convert_params(params);
  request.target_node_name = std::move(target);
  request.graph_nodes = std::move(nodes).value();
  request.output = std::move(output);
  api::RequestOverrides overrides;
  overrides.api_token = std::move(api_token);
  return run_request(call, std::move(client), std::move(request), std::move(overrides),
                     "Engine request failed: ");
}

}  // namespace

const FunctionDecl kExecute{
    {"execute",
     {{"params", "typing.Any | None", "None"},
      {"config", "OrvikConfig | None", "None"},
      {"url", "str | None", "None"},
      {"api_token", "str | None", "None"},
      {"output_format", "str | None", "None"},
      {"write_to", "str | None", "None"},
      {"timeout_seconds", "int | None", "None"}},
     "typing.Any",
     "Execute the graph on the Orvik engine and return the result.\n\n"
     "Args:\n"
     "    params: runtime parameters, a dict with str keys.\n"
     "    config: an OrvikConfig; the process default configuration when None.\n"
     "    url: engine base URL for this call only.\n"
     "    api_token: Authorization value for this call only.\n"
     "    output_format: \"json\" (default), \"csv\", \"table\" or \"parquet\".\n"
     "    write_to: output target passed to the engine.\n"
     "    timeout_seconds: time limit of this call's request.\n\n"
     "Returns:\n"
     "    JSON values for \"json\", str for \"csv\" and \"table\", bytes for \"parquet\"."},
    &execute,
    "TableBuilder"};

const FunctionDecl kExecuteNodes{
    {"execute_nodes",
     {{"nodes_json", "str"},
      {"target_node_name", "str"},
      {"params", "typing.Any | None", "None"},
      {"config", "OrvikConfig | None", "None"},
      {"output_format", "str | None", "None"},
      {"output", "str | None", "None"},
      {"api_token", "str | None", "None"}},
     "typing.Any",
     "Execute a node graph given as a JSON document (as `build_json` writes it).\n\n"
     "Args:\n"
     "    nodes_json: the node JSON document, a list of nodes.\n"
     "    target_node_name: the name of the node to calculate.\n"
     "    params: runtime parameters, a dict with str keys.\n"
     "    config: an OrvikConfig; the process default configuration when None.\n"
     "    output_format: \"json\" (default), \"csv\", \"table\" or \"parquet\".\n"
     "    output: output target passed to the engine.\n"
     "    api_token: Authorization value for this call only.\n\n"
     "Returns:\n"
     "    JSON values for \"json\", str for \"csv\" and \"table\", bytes for \"parquet\"."},
    &execute_nodes};

}  // namespace orvik::py
