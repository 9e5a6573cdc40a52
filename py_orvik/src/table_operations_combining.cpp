// The builder operations that do more than add a column operation: sorting,
// grouping, joining another builder, detaching and renaming the current
// table, and the static union of several builders.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <orvik/graph/group_by.hpp>
#include <orvik/graph/node.hpp>
#include <orvik/support/quoted_text.hpp>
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

// The columns of `with_columns_from`: each item must be a (str, Expression) pair. They go through
// `extract_expression` and not `to_table_expression` because these expressions may read either
// side with left_col()/right_col().
std::vector<ColumnExpression> to_column_expressions(PyObject* value) {
  return to_vector(
      value, [](PyObject* item) { return to_pair(item, to_column_name, extract_expression); });
}

// Converts the whole key list first, then makes a change that appends one Sort operation with the
// keys in the given order. The receiver is not read.
Change prepare_sort(PyObject*, const Args& args) {
  // The key conversion's errors name no argument: they describe the key.
  std::vector<SortBy> keys = sorting::extract_sort_list(args.get(0));
  // The keys come from the sort conversion, which does not run the side-reference test, so a
  // left_col() key is refused here, before the state test.
  for (const SortBy& key : keys) refuse_side_references(key.by);
  return [keys = std::move(keys)](dsl::TableBuilder& builder) mutable {
    builder.append_operation(table_op::Sort{std::move(keys)});
  };
}

// The kind is compared after Python's own lower(), so that any spelling of
// the four names is taken; the message quotes the kind as written.
Aggregation parse_group_by_aggregation(const ColumnName& column, const std::string& kind) {
  // Python's own `lower()` is used, so the folding matches str.lower. `check` turns a failed call
  // into the Python error. Example: "SUM" becomes "sum" and gives Sum, and "Average" gives Avg.
  ObjectRef text =
      check(PyUnicode_FromStringAndSize(kind.data(), static_cast<Py_ssize_t>(kind.size())));
  ObjectRef lowered = check(PyObject_CallMethod(text.get(), "lower", nullptr));
  const std::string lower = to_string(lowered.get());
  ValueNodeRef ref(column.view());
  if (lower == "sum") return Aggregation::Sum{std::move(ref)};
  // "average" is accepted here as a second spelling of avg; the breakdown does not take it.
  if (lower == "avg" || lower == "average") return Aggregation::Avg{std::move(ref)};
  if (lower == "median") return Aggregation::Median{std::move(ref)};
  if (lower == "unique") return Aggregation::Unique{std::move(ref)};
  // For an unknown kind, such as "Total", the message reads "Unknown aggregation type: 'Total'.
  // Must be one of: sum, avg, median, unique".
  throw value_error("Unknown aggregation type: '" + kind +
                    "'. Must be one of: sum, avg, median, unique");
}

// Builds the whole GroupBy spec and runs both repetition tests before returning, so a refused
// group_by never reaches the builder.
Change prepare_group_by(PyObject*, const Args& args) {
  // `aggregations` is converted before `by`: a call wrong in both reports
  // the aggregations.
  auto pairs = args.convert(1, [](PyObject* value) {
    return to_vector(value,
                     [](PyObject* item) { return to_pair(item, to_column_name, to_string); });
  });
  // A single str gives a one-key list. Any other wrong value raises the fixed TypeError message,
  // with no argument prefix.
  std::vector<ColumnName> keys = to_column_name_or_names(
      args.get(0), "group_by 'by' parameter must be a string or list of strings");
  // No keys, no aggregations and an always-true condition yet; the two loops below fill the keys
  // and aggregations.
  GroupBy spec{{}, {}, Condition::True{}};
  spec.attributes.reserve(keys.size());
  // Each key becomes a reference to the column of that name, in the order given.
  for (const ColumnName& key : keys) spec.attributes.emplace_back(key.view());
  spec.value_nodes.reserve(pairs.size());
  // Kinds are parsed in the order given, and the first unknown one raises.
  for (const auto& [column, kind] : pairs) {
    spec.value_nodes.push_back(parse_group_by_aggregation(column, kind));
  }
  // Keys are tested before output columns: by=["region", "region"] reports "the key is given
  // twice".
  if (const ColumnName* repeated = dsl::repeated_key(spec)) {
    throw value_error(
        dsl::repeated_column("group_by", *repeated, "the key is given twice", "Give each key once")
            .message);
  }
  // Example: by "amount" with the aggregation ("amount", "sum") gives two output columns named
  // "amount", and that raises here.
  if (const ColumnName* repeated = dsl::repeated_output_column(spec)) {
    raise_repeated_column("group_by", *repeated, false);
  }
  // The spec is moved into the builder only when the change runs, after the state test.
  return [spec = std::move(spec)](dsl::TableBuilder& builder) mutable {
    builder.group_by_in_place(std::move(spec));
  };
}

// A builder holds one node per name, and both names here are the program's
// own: the table cannot take the name of another node of the builder.
void refuse_a_borne_name(const dsl::TableBuilder& builder, const BranchId& name,
                         std::string_view method) {
  // The new name is compared as a node name against the builder's nodes.
  const NodeName wanted(name.view());
  std::string_view kind;
  // A node of the builder already bears the name, and the message then names that node's kind.
  if (const Node* node = builder.node_named(wanted)) {
    kind = spec_type_name(node->spec);
  } else if (method == "detach" && builder.node_name() == wanted) {
    kind = "the current table, which the detached table reads";
  } else {
    return;
  }
  // The message names the method, the quoted name and the kind of node that bears it, then says
  // how to pick another name.
  std::string message(method);
  message += ": the name ";
  append_quoted_text(message, name.view());
  message += " is borne by another node of this builder (";
  message += kind;
  message +=
      "), and one name stands for one node. Give the table a name that no node of the "
      "builder bears";
  throw value_error(message);
}

// The name is converted before the state test, but it is tested inside the change, because the
// test reads the builder's nodes.
Change prepare_detach(PyObject*, const Args& args) {
  BranchId name(args.convert(0, to_string));
  return [name = std::move(name)](dsl::TableBuilder& builder) mutable {
    refuse_a_borne_name(builder, name, "detach");
    // `detach` consumes the builder and returns the new one, which replaces the receiver's builder
    // in place.
    builder = std::move(builder).detach(std::move(name));
  };
}

// Same steps as `prepare_detach`, but the builder is renamed in place instead of being replaced.
Change prepare_set_table_name(PyObject*, const Args& args) {
  BranchId name(args.convert(0, to_string));
  return [name = std::move(name)](dsl::TableBuilder& builder) mutable {
    refuse_a_borne_name(builder, name, "set_table_name");
    builder.set_name(std::move(name));
  };
}

// Each input is borrowed shared only while it is copied; the inputs stay
// as they were and usable.
ObjectRef union_table_builders(PyObject*, const Args& args) {
  // The argument must be a sequence. `index` counts its items, so that a refusal can name the item
  // it concerns.
  std::vector<dsl::TableBuilder> copies = args.convert(0, [&](PyObject* value) {
    std::size_t index = 0;
    return to_vector(value, [&](PyObject* item) {
      SharedRef<PyTableBuilder> input = borrow_table_builder(item);
      // The argument's name is made only for the refusal.
      if (input->in_context.away()) {
        input->in_context.refuse_reading("union", args.name(0) + "[" + std::to_string(index) + "]");
      }
      // Incremented after each item, so it always holds the position of the next item.
      ++index;
      // Copies the input's builder; the shared borrow ends when this lambda returns, so the input
      // is left unchanged.
      return dsl::TableBuilder(input->builder);
    });
  });
  // The copies are moved into `union_of`. `built_or_raise` raises if the union is refused, and
  // otherwise the result is wrapped as a new TableBuilder.
  return wrap_table_builder(built_or_raise(dsl::TableBuilder::union_of(std::move(copies))));
}

}  // namespace

// Built on first use, so method declarations of other files can take it during static
// initialisation; the empty `returns` means the builder is the result.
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
           "        - a dict: the key under one of \"expression\", \"by\" or \"expr\" (an\n"
           "          Expression) or \"column_name\", \"column\" or \"col\" (a column\n"
           "          name); the direction under one of \"sort_direction\", \"order\" or\n"
           "          \"direction\"; \"nulls_last\" a bool. Defaults: ascending,\n"
           "          nulls_last False. Two keys for one thing, or any other key, raise\n"
           "          TypeError (there is no \"descending\": write \"order\": \"desc\");\n"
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

// Two required parameters and no defaults. The docstring is not passed through
// `returning_the_builder`.
const TableOperation& group_by() {
  static const TableOperation op{
      {"group_by",
       {{"by", "str | typing.Sequence[str]"}, {"aggregations", "typing.Sequence[tuple[str, str]]"}},
       "",
       "Group by columns and apply aggregations\n\n"
       "Args:\n"
       "    by: Column name(s) to group by (string or list of strings)\n"
       "    aggregations: List of (column, agg_type) tuples, agg_type one of\n"
       "        \"sum\", \"avg\", \"median\", \"unique\". Each aggregation's\n"
       "        column is named like the column it aggregates: two columns of one name\n"
       "        (a key included) raise ValueError; copy the column under another name\n"
       "        with `with_column` first.\n\n"
       "\"unique\" gives the value all rows of a group hold, null where they hold\n"
       "more than one. Counts, minima and maxima per group: compute each as a\n"
       "window column over the grouping keys before `group_by`, so that every row\n"
       "of a group holds its group's value, and take it with \"unique\" (a count in\n"
       "a `select` after `group_by` would count the groups, not the rows of each).\n\n"
       "Example:\n"
       "    >>> table.group_by(\"region\", [(\"amount\", \"sum\"), (\"price\", \"avg\")])\n"
       "    >>> (table.with_column(\"rows\", len().over([col(\"region\")]))\n"
       "    ...       .with_column(\"largest\", col(\"amount\").max().over([col(\"region\")]))\n"
       "    ...       .group_by(\"region\", [(\"amount\", \"sum\"), (\"rows\", \"unique\"),\n"
       "    ...                            (\"largest\", \"unique\")]))"},
      &prepare_group_by};
  return op;
}

// One required parameter, the new table's name, which `prepare_detach` tests against the builder's
// nodes.
const TableOperation& detach() {
  static const TableOperation op{
      {"detach",
       {{"new_table_name", "str"}},
       "",
       "Detach the current table into an independent subquery\n\n"
       "Useful for breaking complex queries into simpler parts, for reusable\n"
       "intermediate results and for materializing intermediate steps.\n\n"
       "From then on the builder's plan holds only the new table, which reads the\n"
       "former table by its name (current_table_name() before the call): the steps\n"
       "before `detach` are not in the document it builds, so the engine must know\n"
       "a table of that name already (name it with `set_table_name` first).\n\n"
       "Args:\n"
       "    new_table_name: Name for the detached table/subquery; the name of the\n"
       "        current table or of another node of this builder raises ValueError"},
      &prepare_detach};
  return op;
}

// One required parameter; the name test runs in the change, after the state test.
const TableOperation& set_table_name() {
  static const TableOperation op{{"set_table_name",
                                  {{"name", "str"}},
                                  "",
                                  "Set the name of the table\n\n"
                                  "Args:\n"
                                  "    name: The new name for the table; the name of\n"
                                  "        another node of this builder (a source, say)\n"
                                  "        raises ValueError"},
                                 &prepare_set_table_name};
  return op;
}

// Published on TableBuilder with `union_table_builders`, which ignores its first parameter and
// returns a new TableBuilder, not a receiver.
const FunctionDecl kUnion{
    {"union",
     {{"table_builders", "typing.Sequence[TableBuilder]"}},
     "TableBuilder",
     "Create a union of multiple TableBuilders\n\n"
     "Unions multiple table builders into a single table builder, concatenating their rows.\n"
     "All input tables must have compatible schemas (same columns with same types).\n"
     "Their nodes stand in one graph and each input reads its own sources: a node\n"
     "named like a different node of an earlier input (a source of another data\n"
     "view, a changed copy's table) takes a new name there; equal nodes are one.\n\n"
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

// The message begins like the borrow's own RuntimeError, so calling t.join(t, ...) reads like any
// other mutable-borrow clash, then goes on to the way out.
void raise_joined_with_itself(const char* class_name, const char* method) {
  std::string message = "Already mutably borrowed: a ";
  message += class_name;
  message += " cannot join itself; ";
  // For a TableBuilder the way out is a copy made with union. Example: "... cannot join itself;
  // join a copy instead: t.join(TableBuilder.union([t]), ...)".
  if (std::string_view(class_name) == "TableBuilder") {
    message += "join a copy instead: t.";
    message += method;
    message += "(TableBuilder.union([t]), ...)";
  } else {
    // Another branch of its own context cannot be the other side (one
    // branch of a context is open at a time), and a partition has no
    // join_branches: a fork of the branch joins two copies of its table and
    // hands the join back to it.
    message +=
        "join two copies of its table in a fork of it: for a branch b, "
        "b.fork().add_branch().finish_branch().add_branch().finish_branch().join_branches(0, 1, "
        "join_mode, join_on, ";
    // A join ends with `suffix`. with_columns_from passes None as the suffix and then explains how
    // its columns are added afterwards.
    if (std::string_view(method) == "join") {
      message += "suffix).union() joins them and puts the join in b";
    } else {
      message +=
          "None).union() puts their join in b, where with_column then computes the new "
          "columns (a column x of the right copy is col(\"x_right\")) and select_columns "
          "keeps the ones wanted";
    }
  }
  // Raised as a RuntimeError in every case, before any argument is converted.
  throw runtime_error(message);
}

namespace detail {

// Publishes the other side's annotation as the type of `right_table`. The empty `returns` makes
// the builder the result.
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
          "    suffix: added to the name of a right column that a left column has: a\n"
          "        text, or None for \"_right\" (required: pass None for the default)\n\n"
          "Both graphs stand in one, and each table reads its own sources: a node of\n"
          "the right table named like a different node of this one (an `id` of another\n"
          "view) takes a new name in the graph, a source still reading its column.\n"
          "A branch joins a branch of another fork or partition, whose input and\n"
          "Fork node come along.\n"
          "A joined table that would hold two columns of one name raises ValueError,\n"
          "and neither changes: a right column's suffixed name that is a column already\n"
          "(join one lookup twice with suffixes of their own), or a right column kept\n"
          "under a left name (suffix \"\")."};
}

// Converts arguments 1 to 3 in order, after argument 0 has already been taken. A None suffix
// becomes nullopt.
JoinArguments convert_join_arguments(const Args& args) {
  JoinMode join_mode = args.convert(1, extract_join_mode);
  std::vector<JoinKey> join_on = args.convert(2, to_join_keys);
  std::optional<std::string> suffix = args.optional(3, to_string);
  return {join_mode, std::move(join_on), std::move(suffix)};
}

// The change moves the copied right builder and the converted arguments into `join_in_place`, and
// `built_or_raise` turns a refused join into the Python error.
Change joining(dsl::TableBuilder right, JoinArguments arguments) {
  return [right = std::move(right),
          arguments = std::move(arguments)](dsl::TableBuilder& builder) mutable {
    built_or_raise(builder.join_in_place(std::move(right), arguments.join_mode,
                                         std::move(arguments.join_on),
                                         std::move(arguments.suffix)));
  };
}

// Like `join_signature`: the other side's annotation is the type of `other`, and the builder is
// the result.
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
          "where that would give two columns one name, the join takes a suffix of its\n"
          "own, which right_col() reads. Every pair reads the joined table, not the\n"
          "pairs before it: a pair reading an earlier pair's column that the joined\n"
          "table lacks raises ValueError (compute it in a second call).\n\n"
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

// Converts arguments 1 to 3 in order; here `columns` is converted with `to_column_expressions`, so
// left_col() and right_col() are accepted.
ColumnsFromArguments convert_columns_from_arguments(const Args& args) {
  std::vector<ColumnExpression> columns = args.convert(1, to_column_expressions);
  JoinMode join_mode = args.convert(2, extract_join_mode);
  std::vector<JoinKey> join_on = args.convert(3, to_join_keys);
  return {std::move(columns), join_mode, std::move(join_on)};
}

// The change moves the other builder's copy, the columns and the join keys into
// `with_columns_from_in_place`, and `built_or_raise` raises on a refusal.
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
