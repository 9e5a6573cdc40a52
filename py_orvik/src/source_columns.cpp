// The module functions that declare source columns.
#include "source_columns.hpp"

#include "binding/convert.hpp"
#include "enums.hpp"
#include "json_values.hpp"
#include "source_node.hpp"

namespace orvik::py {
namespace {

ObjectRef sql_column(PyObject*, const Args& args) {
  std::string name = args.convert(0, to_string);
  DataType data_type = args.convert(1, extract_data_type);
  std::string data_view = args.convert(2, to_string);
  std::string sql_projection = args.convert(3, to_string);
  SqlValueNode node{std::move(sql_projection), DataViewName(std::move(data_view)), data_type,
                    ColumnName(name)};
  return wrap_source_node(PySourceNode{PySqlValueNode{std::move(name), std::move(node)}});
}

const FunctionDecl kSqlColumn{{"sql_column",
                               {{"name", "str"},
                                {"data_type", "DataType | str"},
                                {"data_view", "str"},
                                {"sql_projection", "str"}},
                               "SourceNode"},
                              &sql_column};

ObjectRef http_column(PyObject*, const Args& args) {
  std::string name = args.convert(0, to_string);
  DataType data_type = args.convert(1, extract_data_type);
  std::string data_view = args.convert(2, to_string);
  // Its errors are the conversion's own, without the argument's name.
  json::Value params = python_to_json_value(args.get(3));
  if (!params.is_object()) throw type_error("Expected a dict/object, got a different JSON type");
  HttpParams sorted;
  for (auto& [key, value] : params.as_object()) sorted.insert_or_assign(key, std::move(value));
  HttpValueNode node{std::move(sorted), DataViewName(std::move(data_view)), data_type,
                     ColumnName(name)};
  return wrap_source_node(PySourceNode{PyHttpValueNode{std::move(name), std::move(node)}});
}

const FunctionDecl kHttpColumn{{"http_column",
                                {{"name", "str"},
                                 {"data_type", "DataType | str"},
                                 {"data_view", "str"},
                                 {"params", "dict[str, typing.Any]"}},
                                "SourceNode"},
                               &http_column};

}  // namespace

void add_source_column_functions(ModuleBuilder& module) {
  module.add_function<&kSqlColumn>();
  module.add_function<&kHttpColumn>();
}

}  // namespace orvik::py
