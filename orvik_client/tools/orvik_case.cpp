// orvik_case TYPE [--indent]: reads JSON text from standard input, reads one
// value of TYPE from it and writes it back in the compact (or indented)
// layout with a final newline; on any failure prints the exact failure text
// on one line and exits with 1. Keeps tables of JSON cases cheap to write.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "orvik/breakdown/breakdown_node.hpp"
#include "orvik/graph/node_decoder.hpp"
#include "orvik/graph/node_writer.hpp"
#include "orvik/json/round_trip.hpp"
#include "orvik/value/aggregation.hpp"
#include "orvik/value/binary_operator.hpp"
#include "orvik/value/data_type.hpp"
#include "orvik/value/expression.hpp"
#include "orvik/value/predicate_value.hpp"
#include "orvik/value/round_mode.hpp"
#include "orvik/value/sort_options.hpp"
#include "orvik/value/value_node_ref.hpp"
#include "orvik/value/window_mapping.hpp"

namespace {

using orvik::Error;
using orvik::Expected;
using orvik::json::Layout;
using CaseRunner = Expected<std::string, Error> (*)(std::string_view text, Layout layout);

// One line per type, under the type's name. A type read the usual way (parse
// the text, then the type's reader) uses case_for<T>; a type read straight
// from the text gets a function of its own.
template <class T>
constexpr CaseRunner case_for() {
  return &orvik::json::round_trip<T>;
}

// The node document is read straight from the text, positions included.
Expected<std::string, Error> nodes_case(std::string_view text, Layout layout) {
  ORVIK_TRY_ASSIGN(std::vector<orvik::Node> nodes, orvik::read_node_document(text));
  return orvik::write_node_document(nodes, layout);
}

const std::map<std::string_view, CaseRunner>& case_runners() {
  static const std::map<std::string_view, CaseRunner> runners = {
      {"Nodes", &nodes_case},
      {"Breakdown", case_for<orvik::Breakdown>()},
      {"ValueNodeRef", case_for<orvik::ValueNodeRef>()},
      {"BinaryOperator", case_for<orvik::BinaryOperator>()},
      {"RoundMode", case_for<orvik::RoundMode>()},
      {"WindowMapping", case_for<orvik::WindowMapping>()},
      {"SortOptions", case_for<orvik::SortOptions>()},
      {"PredicateValue", case_for<orvik::PredicateValue>()},
      {"DataType", case_for<orvik::DataType>()},
      {"Expression", case_for<orvik::Expression>()},
      {"StringFn", case_for<orvik::StringFn>()},
      {"MathFn", case_for<orvik::MathFn>()},
      {"RankOptions", case_for<orvik::RankOptions>()},
      {"RankMethod", case_for<orvik::RankMethod>()},
      {"AggExpression", case_for<orvik::AggExpression>()},
      {"Aggregation", case_for<orvik::Aggregation>()},
      {"Condition", case_for<orvik::Condition>()},
      {"Rule", case_for<orvik::Rule>()},
      {"RuleSet", case_for<orvik::RuleSet>()},
  };
  return runners;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view indent_flag = argc == 3 ? std::string_view(argv[2]) : std::string_view();
  if (argc < 2 || argc > 3 || (argc == 3 && indent_flag != "--indent")) {
    std::cerr << "usage: orvik_case TYPE [--indent]\n";
    return 2;
  }
  auto runner = case_runners().find(argv[1]);
  if (runner == case_runners().end()) {
    std::cerr << "unknown type: " << argv[1] << "\n";
    return 2;
  }
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  Expected<std::string, Error> written =
      runner->second(text, argc == 3 ? Layout::Indented : Layout::Compact);
  if (!written) {
    std::cout << written.error().message << "\n";
    return 1;
  }
  std::cout << written.value() << "\n";
  return 0;
}
