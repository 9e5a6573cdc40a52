// The module functions that declare source columns.
#include "source_columns.hpp"

#include "binding/convert.hpp"
#include "enums.hpp"
#include "json_values.hpp"
#include "source_node.hpp"

namespace orvik::py {
namespace {

// Converts the four arguments in order (name, data_type, data_view, sql_projection), so the first
// one that fails raises its error. The name is used twice: once as the core node's ColumnName and
// once as the payload's node name.
ObjectRef sql_column(PyObject*, const Args& args) {
  std::string name = args.convert(0, to_string);
  DataType data_type = args.convert(1, extract_data_type);
  std::string data_view = args.convert(2, to_string);
  std::string sql_projection = args.convert(3, to_string);
  // ColumnName(name) copies `name` here, because `name` is moved into the payload only afterwards,
  // on the next statement.
  SqlValueNode node{std::move(sql_projection), DataViewName(std::move(data_view)), data_type,
                    ColumnName(name)};
  return wrap_source_node(PySourceNode{PySqlValueNode{std::move(name), std::move(node)}});
}

const FunctionDecl kSqlColumn{
    {"sql_column",
     {{"name", "str"},
      {"data_type", "DataType | str"},
      {"data_view", "str"},
      {"sql_projection", "str"}},
     "SourceNode",
     "Declare a source column read by an SQL projection over a data view\n\n"
     "Args:\n"
     "    name: the column's name.\n"
     "    data_type: a DataType member or its name: \"Int\", \"Float\", \"String\",\n"
     "        \"Bool\", \"Date\" or \"DateTime\".\n"
     "    data_view: the name of the data view the column reads.\n"
     "    sql_projection: the SQL that gives the column's value.\n\n"
     "Returns:\n"
     "    A SourceNode (SourceNode.SqlNode), for TableBuilder().\n\n"
     "Example:\n"
     "    >>> sql_column(\"amount\", \"Float\", \"sales\", \"amount\")"},
    &sql_column};

// Works like sql_column, except that the fourth argument is converted to JSON and must be an
// object. Its members become the node's HttpParams.
ObjectRef http_column(PyObject*, const Args& args) {
  std::string name = args.convert(0, to_string);
  DataType data_type = args.convert(1, extract_data_type);
  std::string data_view = args.convert(2, to_string);
  // Its errors are the conversion's own, without the argument's name.
  json::Value params = python_to_json_value(args.get(3));
  // For example, a list such as [1, 2] converts to a JSON array and is refused here. The message
  // does not name the `params` argument.
  if (!params.is_object()) throw type_error("Expected a dict/object, got a different JSON type");
  // The members are moved out of the parsed object, so `params` is not read after this loop.
  // insert_or_assign keeps the last value when a key comes more than once.
  HttpParams::Map sorted;
  for (auto& [key, value] : params.as_object()) {
    sorted.insert_or_assign(std::move(key), std::move(value));
  }
  HttpValueNode node{HttpParams(std::move(sorted)), DataViewName(std::move(data_view)), data_type,
                     ColumnName(name)};
  return wrap_source_node(PySourceNode{PyHttpValueNode{std::move(name), std::move(node)}});
}

const FunctionDecl kHttpColumn{
    {"http_column",
     {{"name", "str"},
      {"data_type", "DataType | str"},
      {"data_view", "str"},
      {"params", "dict[str, typing.Any]"}},
     "SourceNode",
     "Declare a source column served over HTTP by a data view\n\n"
     "Args:\n"
     "    name: the column's name.\n"
     "    data_type: as for sql_column().\n"
     "    data_view: the name of the data view that serves it.\n"
     "    params: a dict with str keys, the parameters sent to the data view. Values\n"
     "        may be None, bool, int, float, str, lists, dicts, dates and date-times\n"
     "        (written as ISO 8601 text).\n\n"
     "Returns:\n"
     "    A SourceNode (SourceNode.HttpNode), for TableBuilder().\n\n"
     "Example:\n"
     "    >>> http_column(\"rate\", \"Float\", \"fx_rates\", {\"base\": \"EUR\"})"},
    &http_column};

}  // namespace

// Registers the module functions in the order sql_column, then http_column.
void add_source_column_functions(ModuleBuilder& module) {
  module.add_function<&kSqlColumn>();
  module.add_function<&kHttpColumn>();
}

}  // namespace orvik::py
