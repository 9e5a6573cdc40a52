// The builder operations that hand the table over to a builder of another
// class: `unpivot_builder` and `breakdown`.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <orvik/breakdown/breakdown_builder.hpp>
#include <orvik/dsl/unpivot_builder.hpp>
#include <orvik/value/aggregation.hpp>
#include <orvik/value/condition.hpp>

#include "binding/convert.hpp"
#include "breakdown_builder.hpp"
#include "expression.hpp"
#include "level_operations.hpp"
#include "table_operations.hpp"
#include "unpivot_builder.hpp"

namespace orvik::py::table_ops {
namespace {

Handover prepare_unpivot_builder(const Args&) {
  return [](dsl::TableBuilder& table) -> MakeObject {
    return [taken = std::exchange(table, dsl::TableBuilder::placeholder())]() mutable {
      return wrap_unpivot_builder(dsl::UnPivotBuilder(std::move(taken)));
    };
  };
}

// The four kinds, spelled exactly so (unlike group_by); the message quotes
// the kind as written.
Aggregation parse_breakdown_aggregation(const ColumnName& column, const std::string& kind) {
  ValueNodeRef ref(column.view());
  if (kind == "sum") return Aggregation::Sum{std::move(ref)};
  if (kind == "avg") return Aggregation::Avg{std::move(ref)};
  if (kind == "median") return Aggregation::Median{std::move(ref)};
  if (kind == "unique") return Aggregation::Unique{std::move(ref)};
  throw value_error("Unknown aggregation type: " + kind);
}

struct BreakdownArguments {
  std::string name;
  std::vector<ColumnName> grouping_keys;
  std::vector<std::pair<ColumnName, std::string>> aggregations;
  std::optional<Condition> filter;
  // Read only after the state test, as it may run the caller's code.
  ObjectRef level_operations;
  std::optional<std::string> node_id_separator;
};

// Everything that can be refused is read before the table leaves the
// builder, so a refused breakdown leaves the builder exactly as it was.
MakeObject run_breakdown(BreakdownArguments& arguments, dsl::TableBuilder& table) {
  std::vector<Aggregation> aggregations;
  aggregations.reserve(arguments.aggregations.size());
  for (const auto& [column, kind] : arguments.aggregations) {
    aggregations.push_back(parse_breakdown_aggregation(column, kind));
  }
  std::vector<LevelOperationEntry> level_operations;
  if (arguments.level_operations) {
    level_operations =
        level_operations::extract_level_operations_list(arguments.level_operations.get());
  }
  if (auto repeated = repeated_breakdown_column(arguments.grouping_keys, aggregations,
                                                !level_operations.empty())) {
    raise_repeated_column("breakdown", repeated->column, repeated->made_by_breakdown);
  }
  Condition filter = arguments.filter ? std::move(*arguments.filter) : Condition(Condition::True{});

  BreakdownBuilder result = orvik::breakdown(
      std::exchange(table, dsl::TableBuilder::placeholder()), arguments.name,
      std::move(arguments.grouping_keys), std::move(aggregations), std::move(filter),
      std::move(level_operations), std::move(arguments.node_id_separator));
  return
      [result = std::move(result)]() mutable { return wrap_breakdown_builder(std::move(result)); };
}

Handover prepare_breakdown(const Args& args) {
  BreakdownArguments arguments;
  arguments.name = args.convert(0, to_string);
  arguments.grouping_keys = args.convert(1, to_column_names);
  arguments.aggregations = args.convert(2, [](PyObject* value) {
    return to_vector(value,
                     [](PyObject* item) { return to_pair(item, to_column_name, to_string); });
  });
  arguments.filter = args.optional(3, extract_expression_as_condition);
  if (args.present(4)) arguments.level_operations = ObjectRef::borrow(args.get(4));
  arguments.node_id_separator = args.optional(5, to_string);
  return [arguments = std::move(arguments)](dsl::TableBuilder& table) mutable {
    return run_breakdown(arguments, table);
  };
}

}  // namespace

const HandoverOperation& unpivot_builder() {
  static const HandoverOperation op{
      {"unpivot_builder",
       {},
       "UnpivotBuilder",
       "Create an unpivot operation builder\n\n"
       "Transforms wide format data to long format by converting columns to rows.\n"
       "The builder's methods set the retained columns, the column mappings and the\n"
       "metadata columns; its `into_table` converts the result into a TableBuilder.\n\n"
       "Returns:\n"
       "    UnpivotBuilder for configuring the unpivot operation"},
      &prepare_unpivot_builder};
  return op;
}

const HandoverOperation& breakdown() {
  static const HandoverOperation op{
      {"breakdown",
       {{"breakdown_name", "str"},
        {"grouping_keys", any_when_loose("typing.Sequence[str]")},
        {"aggregations", any_when_loose("typing.Sequence[tuple[str, str]]")},
        {"filter", "Expression | None", "None"},
        {"level_operations", {"typing.Any", "typing.Any | None"}, "None"},
        {"node_id_separator", "str | None", "None"}},
       "BreakdownBuilder",
       "Create a breakdown operation\n\n"
       "Args:\n"
       "    breakdown_name: Name for the breakdown operation\n"
       "    grouping_keys: List of column names to group by at each level\n"
       "    aggregations: List of (column_name, aggregation_type) tuples, aggregation_type\n"
       "        one of \"sum\", \"avg\", \"median\", \"unique\". Each aggregation's column is\n"
       "        named like the column it aggregates: two of one name, or one named like a\n"
       "        column the breakdown makes (LEVEL_VALUE, LEVEL_NAME, NODE_ID,\n"
       "        PARENT_NODE_ID, NODE_NAME, NODE_ORDER...), raise ValueError\n"
       "    filter: Optional filter expression to apply before breakdown\n"
       "    level_operations: Optional list of level operations to apply at different levels\n"
       "    node_id_separator: Optional separator of the parts of a node id (default \":\")\n\n"
       "Returns:\n"
       "    BreakdownBuilder; its `to_table_builder` converts the result back into a\n"
       "    TableBuilder"},
      &prepare_breakdown};
  return op;
}

}  // namespace orvik::py::table_ops
