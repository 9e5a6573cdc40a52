/*
 * Turns the arguments of a table method, given from Python, into a Change: a closure that later
 * edits a dsl::TableBuilder. Each prepare_* function converts its arguments as soon as it runs, so
 * a bad argument raises before any builder is touched. Each public accessor returns a
 * TableOperation built once: a published signature with its docstring, plus the prepare function.
 * The conversion helpers at the end handle column names, join keys and expressions. Expressions
 * and conditions pass through a check that rejects left_col()/right_col() with a ValueError naming
 * the col() to write instead.
 */
#include "table_operations.hpp"

#include <optional>
#include <string>

#include <orvik/dsl/expr.hpp>
#include <orvik/dsl/join.hpp>
#include <orvik/graph/table.hpp>
#include <orvik/support/quoted_text.hpp>

#include "binding/convert.hpp"
#include "expression.hpp"
#include "table_builder.hpp"

namespace orvik::py::table_ops {
namespace {

// Appends one operation to the current table.
Change appending(orvik::TableOperation operation) {
  // The lambda is mutable so the captured operation can be moved into the builder; each Change
  // gives up its operation on its first run.
  return [operation = std::move(operation)](dsl::TableBuilder& builder) mutable {
    builder.append_operation(std::move(operation));
  };
}

Change prepare_filter(PyObject*, const Args& args) {
  // to_table_condition refuses left_col()/right_col() references, so filter raises ValueError here
  // rather than when the builder applies it.
  Condition condition = args.convert(0, to_table_condition);
  return [condition = std::move(condition)](dsl::TableBuilder& builder) mutable {
    builder.filter_in_place(std::move(condition));
  };
}

Change prepare_limit(PyObject*, const Args& args) {
  // table_op::Limit holds the offset first and the limit second, as prepare_offset_limit shows;
  // limit leaves the offset unset.
  std::uint32_t limit = args.convert(0, to_u32);
  return appending(table_op::Limit{std::nullopt, limit});
}

Change prepare_offset(PyObject*, const Args& args) {
  std::int64_t offset = args.convert(0, to_i64);
  return appending(table_op::Limit{offset, std::nullopt});
}

Change prepare_offset_limit(PyObject*, const Args& args) {
  std::int64_t offset = args.convert(0, to_i64);
  std::uint32_t limit = args.convert(1, to_u32);
  return appending(table_op::Limit{offset, limit});
}

Change prepare_drop(PyObject*, const Args& args) {
  // A str gives one name and a list of strings gives several. Anything else raises TypeError with
  // this message, replacing whatever error the list conversion raised.
  std::vector<ColumnName> columns = to_column_name_or_names(
      args.get(0), "drop 'columns' parameter must be a string or list of strings");
  // The lambda is not mutable, so drop_many_in_place is handed the captured vector as a const
  // lvalue and the closure keeps it.
  return [columns = std::move(columns)](dsl::TableBuilder& builder) {
    builder.drop_many_in_place(columns);
  };
}

Change prepare_with_column(PyObject*, const Args& args) {
  ColumnName name = args.convert(0, to_column_name);
  Expression expression = args.convert(1, to_table_expression);
  // One new column is wrapped in the vector that with_columns_in_place takes, so with_column
  // shares its path with multi-column additions.
  std::vector<ColumnExpression> columns;
  columns.emplace_back(std::move(name), std::move(expression));
  return [columns = std::move(columns)](dsl::TableBuilder& builder) mutable {
    builder.with_columns_in_place(std::move(columns));
  };
}

Change prepare_with_row_number(PyObject*, const Args& args) {
  ColumnName name = args.convert(0, to_column_name);
  // Without an offset this is std::nullopt, which the docstring describes as numbering from 0.
  std::optional<std::uint32_t> offset = args.optional(1, to_u32);
  return [name = std::move(name), offset](dsl::TableBuilder& builder) mutable {
    // The try_ form reports failure instead of throwing, for example a name that is already a
    // column (ValueError per the docstring). built_or_raise turns that report into the Python
    // error when the Change runs.
    built_or_raise(builder.try_with_row_number(std::move(name), offset));
  };
}

// rename and rename_multiple both end here, so a single rename is a list of one pair. The whole
// list reaches try_rename at once, which is how [("a","b"),("b","a")] can swap names.
Change renaming(std::vector<std::pair<ColumnName, ColumnName>> renames) {
  return [renames = std::move(renames)](dsl::TableBuilder& builder) {
    built_or_raise(builder.try_rename(renames));
  };
}

Change prepare_rename(PyObject*, const Args& args) {
  ColumnName old_name = args.convert(0, to_column_name);
  ColumnName new_name = args.convert(1, to_column_name);
  return renaming({{std::move(old_name), std::move(new_name)}});
}

Change prepare_rename_multiple(PyObject*, const Args& args) {
  return renaming(args.convert(0, to_column_name_pairs));
}

Change prepare_select_columns(PyObject*, const Args& args) {
  std::vector<ColumnName> columns = args.convert(0, to_column_names);
  return [columns = std::move(columns)](dsl::TableBuilder& builder) {
    built_or_raise(builder.try_select(columns));
  };
}

// The first element of a selection: an expression, or a column's name.
// Anything else is refused once the whole list has been read.
std::optional<Expression> parse_selection(PyObject* value) {
  // The Expression check comes first; a str becomes col(name), so ("id", "order_id") selects
  // column id renamed to order_id.
  if (PyObject_TypeCheck(value, expression_type())) return to_table_expression(value);
  if (PyUnicode_Check(value)) return dsl::expr::col(to_string(value));
  return std::nullopt;
}

Change prepare_select(PyObject*, const Args& args) {
  // Each item is converted as a pair whose first element may come back empty. to_pair raises on a
  // malformed item or a non-str name before the loop below sees anything.
  auto parsed = args.convert(0, [](PyObject* value) {
    return to_vector(value,
                     [](PyObject* item) { return to_pair(item, parse_selection, to_column_name); });
  });
  std::vector<std::pair<Expression, ColumnName>> selections;
  selections.reserve(parsed.size());
  for (auto& [expression, name] : parsed) {
    // For [("id","a"), (3,"b")] the second expression is empty, so the whole select is refused
    // with TypeError and no Change is returned.
    if (!expression) throw type_error("select() expects tuples of (Expression or str, str)");
    selections.emplace_back(std::move(*expression), std::move(name));
  }
  return [selections = std::move(selections)](dsl::TableBuilder& builder) mutable {
    built_or_raise(builder.try_select_as(std::move(selections)));
  };
}

// Pairs a signature with its prepare function; the accessors below each call this once to build
// their static operation.
TableOperation make(OperationSignature sig, Change (*prepare)(PyObject*, const Args&)) {
  return TableOperation{std::move(sig), prepare};
}

}  // namespace

const TableOperation& filter() {
  // A function-local static, built on the first call and returned by reference afterwards. The
  // empty third field is the return type, which published() replaces with the builder's own type
  // name.
  static const TableOperation op =
      make({"filter",
            {{"expr", "Expression"}},
            "",
            returning_the_builder(
                "Keep only the rows for which an expression holds\n\n"
                "Args:\n"
                "    expr: an Expression. A comparison, or comparisons combined with &, | and ~\n"
                "        (each in parentheses), is the condition; any other expression keeps\n"
                "        the rows where it is true. Read with col(): left_col() and right_col()\n"
                "        raise ValueError here, as in every operation but with_columns_from.\n\n"
                "Example:\n"
                "    >>> table.filter((col(\"qty\") > lit_int(0)) & (col(\"qty\") < lit_int(9)))")},
           &prepare_filter);
  return op;
}

const TableOperation& limit() {
  // The documented range 0 to 4294967295 is the range to_u32 accepts.
  static const TableOperation op =
      make({"limit",
            {{"limit", "int"}},
            "",
            returning_the_builder("Keep at most a number of rows\n\n"
                                  "Args:\n"
                                  "    limit: the number of rows, from 0 to 4294967295.")},
           &prepare_limit);
  return op;
}

const TableOperation& offset() {
  // The offset goes through to_i64, so the documented signed 64-bit range is what conversion
  // enforces.
  static const TableOperation op = make(
      {"offset",
       {{"offset", "int"}},
       "",
       returning_the_builder("Skip a number of rows at the start\n\n"
                             "Args:\n"
                             "    offset: the number of rows to skip, a signed 64-bit integer.")},
      &prepare_offset);
  return op;
}

const TableOperation& offset_limit() {
  static const TableOperation op =
      make({"offset_limit",
            {{"offset", "int"}, {"limit", "int"}},
            "",
            returning_the_builder(
                "Skip a number of rows, then keep at most a number of rows, in one step\n\n"
                "Args:\n"
                "    offset: the number of rows to skip, as for `offset`.\n"
                "    limit: the number of rows to keep, as for `limit`.")},
           &prepare_offset_limit);
  return op;
}

const TableOperation& drop() {
  static const TableOperation op =
      make({"drop",
            {{"columns", "str | typing.Sequence[str]"}},
            "",
            returning_the_builder(
                "Remove columns from the table\n\n"
                "Args:\n"
                "    columns: one column name, or a list of names. A name that is not a\n"
                "        column of the table is ignored.")},
           &prepare_drop);
  return op;
}

const TableOperation& with_column() {
  static const TableOperation op =
      make({"with_column",
            {{"column_name", "str"}, {"expression", "Expression"}},
            "",
            returning_the_builder(
                "Add a column computed by an expression\n\n"
                "Args:\n"
                "    column_name: the new column's name. A column of that name is replaced;\n"
                "        the new column comes last.\n"
                "    expression: an Expression giving the value on each row.\n\n"
                "Example:\n"
                "    >>> table.with_column(\"total\", col(\"price\") * col(\"qty\"))")},
           &prepare_with_column);
  return op;
}

const TableOperation& with_row_number() {
  // The docstring is used as written, without returning_the_builder, and carries its own Returns
  // section. The third parameter field gives offset its None default.
  static const TableOperation op =
      make({"with_row_number",
            {{"column_name", "str"}, {"offset", "int | None", "None"}},
            "",
            "Add a row number column to the table\n\n"
            "Args:\n"
            "    column_name: Name of the row number column to add; the name of a column\n"
            "        of the table raises ValueError\n"
            "    offset: Optional starting offset for row numbers (defaults to None which "
            "starts at 0)\n\n"
            "Returns:\n"
            "    Self with the row number column added\n\n"
            "Example:\n"
            "    >>> table.with_row_number(\"row_num\", offset=1)  # numbers rows 1, 2, 3, ..."},
           &prepare_with_row_number);
  return op;
}

const TableOperation& rename() {
  static const TableOperation op =
      make({"rename",
            {{"old_name", "str"}, {"new_name", "str"}},
            "",
            returning_the_builder(
                "Rename one column\n\n"
                "Args:\n"
                "    old_name: the column's name; a name that is not a column changes nothing.\n"
                "    new_name: its new name. The columns keep their order. The name of a\n"
                "        column that stays raises ValueError (rename or drop that one first).")},
           &prepare_rename);
  return op;
}

const TableOperation& rename_multiple() {
  static const TableOperation op =
      make({"rename_multiple",
            {{"rename_tuples", "typing.Sequence[tuple[str, str]]"}},
            "",
            returning_the_builder(
                "Rename several columns at once\n\n"
                "Args:\n"
                "    rename_tuples: a list of (old_name, new_name) tuples, as for `rename`,\n"
                "        applied at once: [(\"a\", \"b\"), (\"b\", \"a\")] swaps two names. Two\n"
                "        columns left with one name raise ValueError.")},
           &prepare_rename_multiple);
  return op;
}

const TableOperation& select_columns() {
  static const TableOperation op =
      make({"select_columns",
            {{"columns", "typing.Sequence[str]"}},
            "",
            returning_the_builder(
                "Keep only the named columns, in the order given\n\n"
                "Args:\n"
                "    columns: a list of column names (a single str is refused), each once (a\n"
                "        name listed twice raises ValueError). To rename or compute columns\n"
                "        while selecting, use `select`.")},
           &prepare_select_columns);
  return op;
}

const TableOperation& select() {
  // This docstring is also passed as written; its pairs may use a plain str as the expression,
  // which parse_selection reads as col().
  static const TableOperation op =
      make({"select",
            {{"selections", "typing.Sequence[tuple[Expression | str, str]]"}},
            "",
            "Select and optionally rename columns using expressions\n\n"
            "Args:\n"
            "    selections: List of (expression, new_column_name) tuples. The expression\n"
            "        may also be a column name, (column_name, new_column_name), for simple\n"
            "        renaming. Two selections of one name raise ValueError.\n\n"
            "Example:\n"
            "    >>> table.select([(col(\"price\") * col(\"qty\"), \"total\"), (\"id\", "
            "\"order_id\")])"},
           &prepare_select);
  return op;
}

Signature OperationSignature::published(const std::string& self_type) const {
  // An empty returns field means "the type this operation is published on". For example, filter
  // published with self_type "TableBuilder" is declared as returning "TableBuilder".
  return Signature{name, params, returns.empty() ? self_type : returns, doc};
}

// ---- argument kinds ---------------------------------------------------------

ColumnName to_column_name(PyObject* value) {
  return ColumnName(to_string(value));
}

std::vector<ColumnName> to_column_names(PyObject* value) {
  // to_vector applies to_column_name to each item, so one non-str element fails the whole list.
  return to_vector(value, to_column_name);
}

std::vector<std::pair<ColumnName, ColumnName>> to_column_name_pairs(PyObject* value) {
  return to_vector(value,
                   [](PyObject* item) { return to_pair(item, to_column_name, to_column_name); });
}

std::vector<JoinKey> to_join_keys(PyObject* value) {
  // Each key is a pair of expressions, the left table's first. Both go through
  // to_table_expression, so join keys are written with col() and never with
  // left_col()/right_col().
  return to_vector(value, [](PyObject* item) {
    return to_pair(item, to_table_expression, to_table_expression);
  });
}

void refuse_side_references(const Expression& expression) {
  // dsl::side_reference yields the first left/right reference found, or null when there is none;
  // only that one is reported.
  if (const ValueNodeRef* ref = dsl::side_reference(expression)) raise_side_reference(*ref);
}

void refuse_side_references(const Condition& condition) {
  if (const ValueNodeRef* ref = dsl::side_reference(condition)) raise_side_reference(*ref);
}

void raise_side_reference(const ValueNodeRef& ref) {
  // Only the left sentinel counts as left; any other side node is reported as right_col().
  const bool left = ref.node.view() == dsl::kLeftSentinel;
  std::string message = left ? "left_col(" : "right_col(";
  // The column name is quoted into the message both here and in the suggested col() below, so the
  // two read alike.
  append_quoted_text(message, ref.column.view());
  message +=
      ") reads a column of one side of with_columns_from and is read only in its columns; "
      "everywhere else, and in the join_on pairs of join, with_columns_from and "
      "join_branches (the left table's expression first, then the right one's), write "
      "col(";
  append_quoted_text(message, ref.column.view());
  message += ")";
  throw value_error(message);
}

Expression to_table_expression(PyObject* value) {
  Expression expression = extract_expression(value);
  refuse_side_references(expression);
  return expression;
}

Condition to_table_condition(PyObject* value) {
  Condition condition = extract_expression_as_condition(value);
  refuse_side_references(condition);
  return condition;
}

std::vector<ColumnName> to_column_name_or_names(PyObject* value, const char* message) {
  // A single str is taken as one name before any attempt to read the value as a list of names.
  if (PyUnicode_Check(value)) return {to_column_name(value)};
  try {
    return to_column_names(value);
  } catch (const ErrorAlreadySet&) {
    PyErr_Clear();
  } catch (const PythonException&) {
  }
  throw type_error(message);
}

void raise_repeated_column(const char* operation, const ColumnName& column,
                           bool made_by_operation) {
  std::string quoted;
  append_quoted_text(quoted, column.view());
  std::string copy;
  // For column qty this builds the suggestion with_column("qty_2", col("qty")), a name that
  // differs from the repeated one.
  append_quoted_text(copy, column.str() + "_2");
  std::string message = operation;
  message += " would give two columns the name " + quoted + " (";
  // Only when the operation itself creates a column of that name does the message say so before
  // the general explanation.
  if (made_by_operation) {
    message += "the ";
    message += operation;
    message += " makes a column of that name itself, and ";
  }
  message +=
      "an aggregation's column is named like the column it aggregates). Copy the column under "
      "another name with with_column first, e.g. with_column(" +
      copy + ", col(" + quoted + ")), and aggregate the copy";
  throw value_error(message);
}

ObjectRef to_python_list(const std::vector<ColumnName>& names) {
  // PyList_New returns a list of names.size() empty slots; the loop fills each slot exactly once,
  // in order.
  ObjectRef list = check(PyList_New(static_cast<Py_ssize_t>(names.size())));
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Steals the reference.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), to_python(names[i].str()).release());
  }
  return list;
}

}  // namespace orvik::py::table_ops
