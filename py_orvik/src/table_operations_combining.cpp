// The builder operations that do more than add a column operation: sorting,
// grouping, joining another builder, detaching and renaming the current
// table, and the static union of several builders.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <orvik/graph/group_by.hpp>
#include <orvik/value/aggregation.hpp>
#include <orvik/value/condition.hpp>

#include "binding/convert.hpp"
#include "enums.hpp"
#include "expression.hpp"
#include "sorting.hpp"
#include "table_builder.hpp"
#include "table_operations.hpp"

namespace orvik::py::table_ops {
namespace {

std::vector<ColumnExpression> to_column_expressions(PyObject* value) {
  return to_vector(
      value, [](PyObject* item) { return to_pair(item, to_column_name, extract_expression); });
}

Change prepare_sort(const Args& args) {
  // The key conversion's errors name no argument: they describe the key.
  std::vector<SortBy> keys = sorting::extract_sort_list(args.get(0));
  for (const SortBy& key : keys) refuse_side_references(key.by);
  return [keys = std::move(keys)](dsl::TableBuilder& builder) mutable {
    builder.append_operation(table_op::Sort{std::move(keys)});
  };
}

// The kind is compared after Python's own lower(), so that any spelling of
// the four names is taken; the message quotes the kind as written.
Aggregation parse_group_by_aggregation(const ColumnName& column, const std::string& kind) {
  ObjectRef text =
      check(PyUnicode_FromStringAndSize(kind.data(), static_cast<Py_ssize_t>(kind.size())));
  ObjectRef lowered = check(PyObject_CallMethod(text.get(), "lower", nullptr));
  const std::string lower = to_string(lowered.get());
  ValueNodeRef ref(column.view());
  if (lower == "sum") return Aggregation::Sum{std::move(ref)};
  if (lower == "avg" || lower == "average") return Aggregation::Avg{std::move(ref)};
  if (lower == "median") return Aggregation::Median{std::move(ref)};
  if (lower == "unique") return Aggregation::Unique{std::move(ref)};
  throw value_error("Unknown aggregation type: '" + kind +
                    "'. Must be one of: sum, avg, median, unique");
}

Change prepare_group_by(const Args& args) {
  // `aggregations` is converted before `by`: a call wrong in both reports
  // the aggregations.
  auto pairs = args.convert(1, [](PyObject* value) {
    return to_vector(value,
                     [](PyObject* item) { return to_pair(item, to_column_name, to_string); });
  });
  std::vector<ColumnName> keys = to_column_name_or_names(
      args.get(0), "group_by 'by' parameter must be a string or list of strings");
  GroupBy spec{{}, {}, Condition::True{}};
  spec.attributes.reserve(keys.size());
  for (const ColumnName& key : keys) spec.attributes.emplace_back(key.view());
  spec.value_nodes.reserve(pairs.size());
  for (const auto& [column, kind] : pairs) {
    spec.value_nodes.push_back(parse_group_by_aggregation(column, kind));
  }
  if (const ColumnName* repeated = dsl::repeated_key(spec)) {
    throw value_error(
        dsl::repeated_column("group_by", *repeated, "the key is given twice", "Give each key once")
            .message);
  }
  if (const ColumnName* repeated = dsl::repeated_output_column(spec)) {
    raise_repeated_column("group_by", *repeated, false);
  }
  return [spec = std::move(spec)](dsl::TableBuilder& builder) mutable {
    builder.group_by_in_place(std::move(spec));
  };
}

Change prepare_detach(const Args& args) {
  BranchId name(args.convert(0, to_string));
  return [name = std::move(name)](dsl::TableBuilder& builder) mutable {
    builder = std::move(builder).detach(std::move(name));
  };
}

Change prepare_set_table_name(const Args& args) {
  BranchId name(args.convert(0, to_string));
  return [name = std::move(name)](dsl::TableBuilder& builder) mutable {
    builder.set_name(std::move(name));
  };
}

// Each input is borrowed shared only while it is copied; the inputs stay
// as they were and usable.
ObjectRef union_table_builders(PyObject*, const Args& args) {
  std::vector<dsl::TableBuilder> copies = args.convert(0, [](PyObject* value) {
    return to_vector(value, [](PyObject* item) {
      return dsl::TableBuilder(borrow_table_builder(item)->builder);
    });
  });
  return wrap_table_builder(built_or_raise(dsl::TableBuilder::union_of(std::move(copies))));
}

}  // namespace

const TableOperation& sort() {
  static const TableOperation op{
      {"sort",
       {{"sort_by", "typing.Any"}},
       "",
       returning_the_builder(
           "Sort the rows by one or more keys\n\n"
           "Args:\n"
           "    sort_by: one sort key, or a list or tuple of keys, the first sorting first\n"
           "        (an empty list adds a sort without keys). A key is one of:\n"
           "        - a column name (str): ascending, nulls_last True;\n"
           "        - an Expression: ascending, nulls_last False;\n"
           "        - a dict: the key under \"expression\", \"by\" or \"expr\" (an\n"
           "          Expression), else under \"column_name\", \"column\" or \"col\" (a column\n"
           "          name); the direction under \"sort_direction\", \"order\" or\n"
           "          \"direction\"; \"nulls_last\" a bool. Defaults: ascending,\n"
           "          nulls_last False. Any other key raises TypeError (there is no\n"
           "          \"descending\": write \"order\": \"desc\");\n"
           "        - any other object with an attribute `column` (a column name) or else\n"
           "          `expression` (an Expression), and optionally `order` (the direction)\n"
           "          and `nulls_last` (a bool). Defaults: ascending, nulls_last False.\n"
           "        A direction is \"asc\", \"ascending\", \"a\", \"desc\", \"descending\" or\n"
           "        \"d\" in any letter case, or an enum member of such a name.\n\n"
           "Example:\n"
           "    >>> table.sort([\"region\", {\"column\": \"amount\", \"order\": \"desc\"}])")},
      &prepare_sort};
  return op;
}

const TableOperation& group_by() {
  static const TableOperation op{
      {"group_by",
       {{"by", "str | typing.Sequence[str]"}, {"aggregations", "typing.Sequence[tuple[str, str]]"}},
       "",
       "Group by columns and apply aggregations\n\n"
       "Args:\n"
       "    by: Column name(s) to group by (string or list of strings)\n"
       "    aggregations: List of (column, agg_type) tuples, agg_type one of\n"
       "        \"sum\", \"avg\", \"median\", \"unique\". Counts, minima and maxima are\n"
       "        expressions: use them with `select` after `group_by`. Each aggregation's\n"
       "        column is named like the column it aggregates: two columns of one name\n"
       "        (a key included) raise ValueError; copy the column under another name\n"
       "        with `with_column` first.\n\n"
       "Example:\n"
       "    >>> table.group_by(\"region\", [(\"amount\", \"sum\"), (\"price\", \"avg\")])"},
      &prepare_group_by};
  return op;
}

const TableOperation& detach() {
  static const TableOperation op{
      {"detach",
       {{"new_table_name", "str"}},
       "",
       "Detach the current table into an independent subquery\n\n"
       "Useful for breaking complex queries into simpler parts, for reusable\n"
       "intermediate results and for materializing intermediate steps.\n\n"
       "Args:\n"
       "    new_table_name: Name for the detached table/subquery"},
      &prepare_detach};
  return op;
}

const TableOperation& set_table_name() {
  static const TableOperation op{{"set_table_name",
                                  {{"name", "str"}},
                                  "",
                                  "Set the name of the table\n\n"
                                  "Args:\n"
                                  "    name: The new name for the table"},
                                 &prepare_set_table_name};
  return op;
}

const FunctionDecl kUnion{
    {"union",
     {{"table_builders", "typing.Sequence[TableBuilder]"}},
     "TableBuilder",
     "Create a union of multiple TableBuilders\n\n"
     "Unions multiple table builders into a single table builder, concatenating their rows.\n"
     "All input tables must have compatible schemas (same columns with same types).\n"
     "Their nodes stand in one graph: two different nodes of one name (two sources\n"
     "of one name on other data views, two tables of one name) raise ValueError.\n\n"
     "Args:\n"
     "    table_builders: List of TableBuilder instances to union\n\n"
     "Returns:\n"
     "    A new TableBuilder reading the rows of all inputs; the inputs are unchanged\n\n"
     "Example:\n"
     "    >>> high = TableBuilder(nodes).filter(col(\"amount\") > lit_int(100))\n"
     "    >>> low = TableBuilder(nodes).filter(col(\"amount\") <= lit_int(100))\n"
     "    >>> both = TableBuilder.union([high, low])"},
    &union_table_builders,
    "TableBuilder",
    true};

namespace detail {

OperationSignature join_signature(const std::string& side) {
  return {"join",
          {{"right_table", side},
           {"join_mode", "JoinMode | str"},
           {"join_on", "typing.Sequence[tuple[Expression, Expression]]"},
           {"suffix", "str | None"}},
          "",
          "Join this table with another table\n\n"
          "Args:\n"
          "    right_table: The table to join with (copied; it stays usable)\n"
          "    join_mode: The kind of join (JoinMode or its name)\n"
          "    join_on: List of (left expression, right expression) tuples, written with\n"
          "        col() (left_col() and right_col() raise ValueError)\n"
          "    suffix: Optional suffix for right table columns whose names clash with\n"
          "        left ones (default \"_right\")\n\n"
          "Both graphs stand in one: a node of the right table named like a different\n"
          "node of this one (a source, a table) raises ValueError, and neither changes.\n"
          "So does a joined table that would hold two columns of one name: a right\n"
          "column's suffixed name that is a column already (join one lookup twice with\n"
          "suffixes of their own), or a right column kept under a left name (suffix \"\")."};
}

JoinArguments convert_join_arguments(const Args& args) {
  JoinMode join_mode = args.convert(1, extract_join_mode);
  std::vector<JoinKey> join_on = args.convert(2, to_join_keys);
  std::optional<std::string> suffix = args.optional(3, to_string);
  return {join_mode, std::move(join_on), std::move(suffix)};
}

Change joining(dsl::TableBuilder right, JoinArguments arguments) {
  return [right = std::move(right),
          arguments = std::move(arguments)](dsl::TableBuilder& builder) mutable {
    built_or_raise(builder.join_in_place(std::move(right), arguments.join_mode,
                                         std::move(arguments.join_on),
                                         std::move(arguments.suffix)));
  };
}

OperationSignature with_columns_from_signature(const std::string& side) {
  return {"with_columns_from",
          {{"other", side},
           {"columns", "typing.Sequence[tuple[str, Expression]]"},
           {"join_mode", "JoinMode | str"},
           {"join_on", "typing.Sequence[tuple[Expression, Expression]]"}},
          "",
          "Join this table with another table and add specific columns from the joined result.\n\n"
          "Args:\n"
          "    other: The table to join with (copied; it stays usable)\n"
          "    columns: List of (column name, expression) tuples; the expressions may\n"
          "        read either side with left_col() and right_col(). A new column\n"
          "        replaces an existing column of the same name; two new columns of\n"
          "        one name raise ValueError.\n"
          "    join_mode: The kind of join (JoinMode or its name)\n"
          "    join_on: List of (left expression, right expression) tuples, written with\n"
          "        col() (left_col() and right_col() raise ValueError)\n\n"
          "A right column named like one of ours is read under its name with \"_right\";\n"
          "when that name is one of our columns too, ValueError asks to rename first.\n\n"
          "Returns:\n"
          "    The builder itself\n\n"
          "Example:\n"
          "    >>> orders.with_columns_from(\n"
          "    ...     customers,\n"
          "    ...     [(\"customer_name\", right_col(\"name\"))],\n"
          "    ...     JoinMode.Left,\n"
          "    ...     [(col(\"customer_id\"), col(\"id\"))],\n"
          "    ... )"};
}

ColumnsFromArguments convert_columns_from_arguments(const Args& args) {
  std::vector<ColumnExpression> columns = args.convert(1, to_column_expressions);
  JoinMode join_mode = args.convert(2, extract_join_mode);
  std::vector<JoinKey> join_on = args.convert(3, to_join_keys);
  return {std::move(columns), join_mode, std::move(join_on)};
}

Change adding_columns_from(dsl::TableBuilder other, ColumnsFromArguments arguments) {
  return [other = std::move(other),
          arguments = std::move(arguments)](dsl::TableBuilder& builder) mutable {
    built_or_raise(
        builder.with_columns_from_in_place(std::move(other), std::move(arguments.columns),
                                           arguments.join_mode, std::move(arguments.join_on)));
  };
}

}  // namespace detail

}  // namespace orvik::py::table_ops
