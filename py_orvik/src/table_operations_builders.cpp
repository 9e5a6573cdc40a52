// The builder operations that hand the table over to a builder of another
// class: `unpivot_builder` and `breakdown`.
#include <optional>
#include <string>
#include <utility>
#include <variant>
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

// Takes no arguments, so there is nothing to convert before the state test. The handover it
// returns never refuses: it swaps the builder's table for the placeholder at once, so
// `run_handover` finds the builder already holding the placeholder when it goes on to the context.
Handover prepare_unpivot_builder(const Args&) {
  // Runs after the class's state test, on the receiver's own table or, for a branch, on the copy
  // standing alone.
  return [](dsl::TableBuilder& table) -> MakeObject {
    // An unpivot builder runs none of the program's code while borrowed.
    return [taken = std::exchange(table, dsl::TableBuilder::placeholder())](
               std::shared_ptr<HolderTrail>) mutable {
      // The maker ignores the trail it is given and wraps an UnPivotBuilder built from the moved
      // table; it runs only after the receiver's borrow is released.
      return wrap_unpivot_builder(dsl::UnPivotBuilder(std::move(taken)));
    };
  };
}

// The four kinds, spelled exactly so (unlike group_by); the message quotes
// the kind as written.
Aggregation parse_breakdown_aggregation(const ColumnName& column, const std::string& kind) {
  // The aggregation reads the column by its name, and its result column keeps that name, which
  // `repeated_breakdown_column` relies on when it tests for clashes.
  ValueNodeRef ref(column.view());
  // The comparisons are exact, so "SUM" or "Avg" falls through to the ValueError. "average", which
  // `group_by` takes, is refused here too.
  if (kind == "sum") return Aggregation::Sum{std::move(ref)};
  if (kind == "avg") return Aggregation::Avg{std::move(ref)};
  if (kind == "median") return Aggregation::Median{std::move(ref)};
  if (kind == "unique") return Aggregation::Unique{std::move(ref)};
  // The message quotes the kind as given: for "Total" it reads "Unknown aggregation type: Total".
  // The table has not left the builder yet.
  throw value_error("Unknown aggregation type: " + kind);
}

// A level operation that would apply to nothing, and still take away the
// default sort of each level by its key.
[[noreturn]] void raise_empty_level_range(const LevelRange& range, std::size_t key_count) {
  // Worked example: with the keys ["region", "city"] the levels are 0 (the grand total), 1 and 2.
  // A range (3, 5) covers none of them and reads "Level range (3, 5) ... whose levels are 0 to 2".
  throw value_error(
      "Level range (" + std::to_string(range.start) + ", " + std::to_string(range.end) +
      ") covers no level of this breakdown, whose levels are 0 to " + std::to_string(key_count) +
      ": a range (start, end) covers the levels start to end - 1");
}

// The call's arguments converted into owned values before the state test. The handover keeps them
// until it runs, and `run_breakdown` moves them into the core breakdown.
struct BreakdownArguments {
  std::string name;
  std::vector<ColumnName> grouping_keys;
  // Each pair holds the column and its kind as text; the kind is parsed only in `run_breakdown`,
  // after the state test.
  std::vector<std::pair<ColumnName, std::string>> aggregations;
  // Empty when the argument is absent or None; `run_breakdown` puts a condition that is always
  // true in its place.
  std::optional<Condition> filter;
  // Read only after the state test, as it may run the caller's code.
  ObjectRef level_operations;
  // Passed on as it is; the core breakdown decides what an empty value means.
  std::optional<std::string> node_id_separator;
};

// Everything that can be refused is read before the table leaves the
// builder, so a refused breakdown leaves the builder exactly as it was.
MakeObject run_breakdown(BreakdownArguments& arguments, dsl::TableBuilder& table) {
  // Parsed in the order given; the first unknown kind raises, and the table is still in the
  // builder.
  std::vector<Aggregation> aggregations;
  aggregations.reserve(arguments.aggregations.size());
  for (const auto& [column, kind] : arguments.aggregations) {
    aggregations.push_back(parse_breakdown_aggregation(column, kind));
  }
  // Stays empty when the argument was absent. Extracting the list may run the caller's code and
  // may raise, and both happen only after the state test.
  std::vector<LevelOperationEntry> level_operations;
  if (arguments.level_operations) {
    level_operations =
        level_operations::extract_level_operations_list(arguments.level_operations.get());
  }
  // The level operations' sort keys and filter conditions were converted without the
  // side-reference test, so it runs here. Other kinds, such as a limit, hold no expression to
  // test.
  for (const LevelOperationEntry& entry : level_operations) {
    if (const auto* sort = std::get_if<level_op::Sort>(&entry.operation)) {
      for (const SortBy& key : sort->keys) refuse_side_references(key.by);
    } else if (const auto* filter = std::get_if<level_op::Filter>(&entry.operation)) {
      refuse_side_references(filter->condition);
    }
  }
  // Whether any level operation was given is passed on, together with the keys and the parsed
  // aggregations, so the clash test can take it into account.
  if (auto repeated = repeated_breakdown_column(arguments.grouping_keys, aggregations,
                                                !level_operations.empty())) {
    raise_repeated_column("breakdown", repeated->column, repeated->made_by_breakdown);
  }
  // Tested against the number of keys: with 2 keys, a range must reach one of the levels 0 to 2.
  if (auto range = empty_level_range(level_operations, arguments.grouping_keys.size())) {
    raise_empty_level_range(*range, arguments.grouping_keys.size());
  }
  // An absent filter becomes the always-true condition, so every row takes part.
  Condition filter = arguments.filter ? std::move(*arguments.filter) : Condition(Condition::True{});

  // Only at this point does the table leave the builder, once every test above has passed. The
  // builder keeps the placeholder for good.
  BreakdownBuilder result = orvik::breakdown(
      std::exchange(table, dsl::TableBuilder::placeholder()), arguments.name,
      std::move(arguments.grouping_keys), std::move(aggregations), std::move(filter),
      std::move(level_operations), std::move(arguments.node_id_separator));
  // The maker holds the built BreakdownBuilder and wraps it with the trail that `run_handover`
  // creates once the borrow is released.
  return
      [result = std::move(result)](std::shared_ptr<HolderTrail> trail) mutable {
        return wrap_breakdown_builder(std::move(result), std::move(trail));
      };
}

// Converts the arguments in order, from 0 to 5. Each conversion goes through `Args`, so a
// TypeError names the argument, and nothing here reads or changes the table.
Handover prepare_breakdown(const Args& args) {
  BreakdownArguments arguments;
  arguments.name = args.convert(0, to_string);
  arguments.grouping_keys = args.convert(1, to_column_names);
  // Each item must be a (str, str) pair: a column name and the aggregation's kind as text.
  arguments.aggregations = args.convert(2, [](PyObject* value) {
    return to_vector(value,
                     [](PyObject* item) { return to_pair(item, to_column_name, to_string); });
  });
  // Absent or None gives nullopt. `to_table_condition` refuses left_col()/right_col() here, before
  // the state test.
  arguments.filter = args.optional(3, to_table_condition);
  // Only a reference is kept. Reading the object may run the caller's code, so that waits until
  // after the state test.
  if (args.present(4)) arguments.level_operations = ObjectRef::borrow(args.get(4));
  arguments.node_id_separator = args.optional(5, to_string);
  // Mutable because `run_breakdown` moves the keys, filter, level operations and separator out of
  // the captured arguments; `run_handover` calls the handover once per call.
  return [arguments = std::move(arguments)](dsl::TableBuilder& table) mutable {
    return run_breakdown(arguments, table);
  };
}

}  // namespace

// Built on first use, like the table operations. The destination `TablePlace::Unpivot` tells the
// context where the table went, for whatever reads the receiver later.
const HandoverOperation& unpivot_builder() {
  static const HandoverOperation op{
      {"unpivot_builder",
       {},
       "UnpivotBuilder",
       "Create an unpivot operation builder\n\n"
       "Transforms wide format data to long format by converting columns to rows.\n"
       "The builder's methods set the retained columns, the column mappings and the\n"
       "metadata columns; its `into_table` converts the result into a TableBuilder.\n"
       "The new table holds one column per name: a setter that would give two of its\n"
       "columns one name (a column retained twice, a target or a metadata name that\n"
       "is a retained column) raises ValueError and leaves the unpivot as it was.\n"
       "The table leaves this builder, which keeps an empty placeholder table for\n"
       "good: what would take the table from it (another builder's join or union,\n"
       "breakdown, unpivot_builder, fork, partition) raises RuntimeError. into_table\n"
       "gives the unpivoted rows; to read the table as it was too, take a copy first:\n"
       "TableBuilder.union([table]).\n\n"
       "Returns:\n"
       "    UnpivotBuilder for configuring the unpivot operation"},
      &prepare_unpivot_builder,
      TablePlace::Unpivot};
  return op;
}

// Six parameters; the last three default to None, so `prepare_breakdown` tests whether they are
// present or optional. The destination is `TablePlace::Breakdown`.
const HandoverOperation& breakdown() {
  static const HandoverOperation op{
      {"breakdown",
       {{"breakdown_name", "str"},
        {"grouping_keys", "typing.Sequence[str]"},
        {"aggregations", "typing.Sequence[tuple[str, str]]"},
        {"filter", "Expression | None", "None"},
        {"level_operations", "typing.Any", "None"},
        {"node_id_separator", "str | None", "None"}},
       "BreakdownBuilder",
       "Break the current table down into a hierarchy of totals\n\n"
       "Level 0 is the grand total, level n groups by the first n grouping keys. The\n"
       "table leaves this builder, which keeps an empty placeholder table for good:\n"
       "what would take the table from it (another builder's join or union,\n"
       "breakdown, unpivot_builder, fork, partition) raises RuntimeError.\n"
       "to_table_builder gives the broken-down rows; to read the table as it was too,\n"
       "take a copy first: TableBuilder.union([table]).\n\n"
       "Args:\n"
       "    breakdown_name: the name of the resulting table\n"
       "    grouping_keys: List of column names to group by, coarsest first\n"
       "    aggregations: List of (column_name, aggregation_type) tuples, aggregation_type\n"
       "        one of \"sum\", \"avg\", \"median\", \"unique\". Each aggregation's column is\n"
       "        named like the column it aggregates: two of one name, or one named like a\n"
       "        column the breakdown makes (LEVEL_VALUE, LEVEL_NAME, NODE_ID,\n"
       "        PARENT_NODE_ID, NODE_NAME, NODE_ORDER...), raise ValueError\n"
       "    filter: Optional filter expression to apply before breakdown\n"
       "    level_operations: None, one level operation or a list of them, applied in\n"
       "        order to each level they cover. A level operation is one of:\n"
       "        - an operation dict, for every level: {\"type\": \"sort\", \"by\": keys}\n"
       "          with keys as for sort(); {\"type\": \"filter\", \"condition\": an\n"
       "          Expression}; {\"type\": \"limit\", \"limit\": n, \"offset\": m}, both\n"
       "          optional, keeping the nodes ranked m + 1 to m + n among the children\n"
       "          of each parent, in the order so far (sort first to keep the top ones);\n"
       "        - a pair (levels, operation): levels (start, end), or [start, end],\n"
       "          covers the levels start to end - 1 (it may reach past the deepest\n"
       "          level, but a range that covers no level raises ValueError); None\n"
       "          covers every level;\n"
       "        - a dict {\"levels\": (start, end), \"operation\": operation}; \"levels\"\n"
       "          may be left out or None (every level), and no other key is taken.\n"
       "        The deepest level is done first: a level's filter or limit removes\n"
       "        rows before the levels above it are totalled, so a parent's totals\n"
       "        cover its kept children only. Without level operations each level is\n"
       "        sorted by its last key; with them, only as their sorts say.\n"
       "        At a level, a sort or filter reads that level's columns by the names\n"
       "        below (the aggregation columns, LEVEL_VALUE, NODE_ID, ...). Levels that\n"
       "        are no such range (True and False are not level numbers), and keys that\n"
       "        are not read, raise an error.\n"
       "    node_id_separator: Optional separator of the parts of a node id (default \":\")\n\n"
       "Returns:\n"
       "    BreakdownBuilder; its `to_table_builder` converts the result back into a\n"
       "    TableBuilder whose table has one row per node of every level, with the\n"
       "    columns: each aggregated column (its name kept; \"unique\" gives the value\n"
       "    all rows of the node hold, null where they hold more than one);\n"
       "    LEVEL_VALUE, the level number; LEVEL_NAME, \"totals\" or the name of the\n"
       "    level's last grouping key;\n"
       "    NODE_ID, \"root\" and the node's key values joined by the separator (null\n"
       "    keys as \"NULL\"); PARENT_NODE_ID, the parent's NODE_ID (null at level 0);\n"
       "    NODE_NAME, \"root\" or the value of the level's last key; NODE_ORDER, the\n"
       "    node's number among its siblings; NODE_ORDER_PATH, those numbers from the\n"
       "    root down, joined by \".\". The grouping key columns are not kept.\n\n"
       "Example:\n"
       "    >>> table.breakdown(\"sales\", [\"region\", \"city\"], [(\"amount\", \"sum\")],\n"
       "    ...     level_operations=[\n"
       "    ...         # largest first at levels 1 and 2; the 5 largest cities per region\n"
       "    ...         ((1, 3), {\"type\": \"sort\",\n"
       "    ...                   \"by\": {\"column\": \"amount\", \"order\": \"desc\"}}),\n"
       "    ...         {\"levels\": [2, 3], \"operation\": {\"type\": \"limit\", \"limit\": 5}},\n"
       "    ...     ]).to_table_builder()"},
      &prepare_breakdown,
      TablePlace::Breakdown};
  return op;
}

}  // namespace orvik::py::table_ops
