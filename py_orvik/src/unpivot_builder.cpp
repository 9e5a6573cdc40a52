// UnpivotBuilder: configures an unpivot of a taken table and turns it into a
// new TableBuilder.
#include "unpivot_builder.hpp"

#include <optional>
#include <string>
#include <vector>

#include "binding/convert.hpp"
#include "binding/py_class.hpp"
#include "enums.hpp"
#include "table_builder.hpp"

namespace orvik::py {
namespace {

// The Python object's state: `inner` holds the pending unpivot until `into_table` moves it out and
// empties it, after which every method goes through `pending` and raises RuntimeError.
struct PyUnpivotBuilder {
  std::optional<dsl::UnPivotBuilder> inner;
};
using Class = PyClass<PyUnpivotBuilder>;

// The pending unpivot, unless `into_table` has consumed it.
dsl::UnPivotBuilder& pending(ExclusiveRef<PyUnpivotBuilder>& held) {
  // An empty optional means `into_table` has already run, so a setter or a second `into_table`
  // ends here instead of touching a moved-from unpivot.
  if (!held->inner) {
    throw runtime_error(
        "UnpivotBuilder already consumed: the table handed over to it went, unpivoted, into the "
        "TableBuilder that its into_table() returned; use that one");
  }
  return *held->inner;
}

// Applies `change` to the pending unpivot. A change after which the
// unpivot's table would hold two columns of one name raises ValueError and
// leaves the unpivot as it was (the table it took has left its builder, so
// the refusal comes where the program can still choose another name).
template <class Change>
void change_checked(dsl::UnPivotBuilder& unpivot, Change&& change) {
  // A copy of the spec taken before the change; if the check fails, moving it back returns the
  // spec to how it was. This also covers a change that adds several columns and clashes only on a
  // later one.
  Unpivot before = unpivot.spec;
  change(unpivot);
  // The check runs after the change and covers the whole output column set. For example, if "id"
  // is already a retained column, then with_index_name("id") would give two "id" columns, so the
  // spec is restored and ValueError is raised.
  if (Expected<void, dsl::RepeatedColumn> checked = unpivot.check_output_columns(); !checked) {
    unpivot.spec = std::move(before);
    throw value_error(checked.error().message);
  }
}

// Converts each element of a Python sequence with to_string. It serves the list arguments of
// add_retained_columns and add_column_mapping_by_type.
std::vector<std::string> to_texts(PyObject* value) {
  return to_vector(value, to_string);
}

// The setters taking one column name: borrow, convert, then change.
template <dsl::UnPivotBuilder& (dsl::UnPivotBuilder::*Set)(std::string_view)>
ObjectRef set_column(PyObject* self, const Args& args) {
  // The exclusive borrow is held until the function returns, so the argument conversion and the
  // checked change both happen under it.
  ExclusiveRef<PyUnpivotBuilder> held = Class::borrow_mut(self);
  std::string column = args.convert(0, to_string);
  change_checked(pending(held), [&](dsl::UnPivotBuilder& unpivot) { (unpivot.*Set)(column); });
  // Returning the same object lets calls chain, as in
  // b.with_index_name("i").add_retained_column("k").
  return ObjectRef::borrow(self);
}

ObjectRef add_retained_columns(PyObject* self, const Args& args) {
  ExclusiveRef<PyUnpivotBuilder> held = Class::borrow_mut(self);
  // The whole list is converted before the change starts, so a bad element raises before the
  // unpivot is touched.
  std::vector<std::string> columns = args.convert(0, to_texts);
  change_checked(pending(held),
                 [&](dsl::UnPivotBuilder& unpivot) { unpivot.add_retained_columns(columns); });
  return ObjectRef::borrow(self);
}

// Both names are converted first, and then the mapping is added as one checked change.
ObjectRef add_column_mapping(PyObject* self, const Args& args) {
  ExclusiveRef<PyUnpivotBuilder> held = Class::borrow_mut(self);
  std::string source = args.convert(0, to_string);
  std::string target = args.convert(1, to_string);
  change_checked(pending(held),
                 [&](dsl::UnPivotBuilder& unpivot) { unpivot.add_column_mapping(source, target); });
  return ObjectRef::borrow(self);
}

ObjectRef add_column_mapping_by_type(PyObject* self, const Args& args) {
  ExclusiveRef<PyUnpivotBuilder> held = Class::borrow_mut(self);
  std::vector<std::string> sources = args.convert(0, to_texts);
  // extract_data_type accepts a DataType member or its name, as the docstring below states.
  DataType data_type = args.convert(1, extract_data_type);
  std::string target = args.convert(2, to_string);
  change_checked(pending(held), [&](dsl::UnPivotBuilder& unpivot) {
    unpivot.add_column_mapping_by_type(sources, data_type, target);
  });
  return ObjectRef::borrow(self);
}

// Consumes the builder for good: this object keeps no unpivot afterwards.
ObjectRef into_table(PyObject* self, const Args&) {
  ExclusiveRef<PyUnpivotBuilder> held = Class::borrow_mut(self);
  // Moving out of the optional still leaves it engaged, which is why the reset on the next line is
  // needed to mark the builder consumed.
  dsl::UnPivotBuilder taken = std::move(pending(held));
  held->inner.reset();
  // The borrow of this object ends before the TableBuilder is made, because `taken` no longer
  // depends on it.
  held.release();
  // Calling into_table on an rvalue consumes `taken`, and wrap_table_builder turns the result into
  // a new Python TableBuilder object.
  return wrap_table_builder(std::move(taken).into_table());
}

// The class that every declaration below is attached to.
constexpr const char* kOwner = "UnpivotBuilder";
// The single parameter shared by the setters that take one column name.
const Param kColumn{"column", "str"};

// Each setter declares "UnpivotBuilder" as its return type because set_column returns self.
const FunctionDecl kAddRetainedColumn{
    {"add_retained_column",
     {kColumn},
     "UnpivotBuilder",
     "Add a column that should be retained unchanged in the output\n\n"
     "These columns will be repeated for each unpivoted row."},
    &set_column<&dsl::UnPivotBuilder::add_retained_column>,
    kOwner};

const FunctionDecl kAddRetainedColumns{
    {"add_retained_columns",
     {{"columns", "typing.Any"}},
     "UnpivotBuilder",
     "Add multiple columns that should be retained unchanged\n\n"
     "`columns` is a sequence of column names (a single str is refused)."},
    &add_retained_columns,
    kOwner};

const FunctionDecl kAddColumnMapping{
    {"add_column_mapping",
     {{"source_column", "str"}, {"target_column", "str"}},
     "UnpivotBuilder",
     "Add a mapping from source column to target column in unpivoted result"},
    &add_column_mapping,
    kOwner};

const FunctionDecl kAddColumnMappingByType{
    {"add_column_mapping_by_type",
     {{"source_columns", "typing.Any"}, {"data_type", "typing.Any"}, {"target_column", "str"}},
     "UnpivotBuilder",
     "Add mappings from multiple source columns to a target column, filtered by data type\n\n"
     "Of the listed source columns, only those whose data type matches `data_type` (a\n"
     "DataType member or name) are unpivoted into the target column."},
    &add_column_mapping_by_type,
    kOwner};

const FunctionDecl kWithWriteUnpivotedColumnName{
    {"with_write_unpivoted_column_name",
     {kColumn},
     "UnpivotBuilder",
     "Set the name for a column that will contain the original source column names"},
    &set_column<&dsl::UnPivotBuilder::with_write_unpivoted_column_name>,
    kOwner};

const FunctionDecl kWithWriteUnpivotedColumnType{
    {"with_write_unpivoted_column_type",
     {kColumn},
     "UnpivotBuilder",
     "Set the name for a column that will contain the original source column types"},
    &set_column<&dsl::UnPivotBuilder::with_write_unpivoted_column_type>,
    kOwner};

const FunctionDecl kWithAttributeIndexName{
    {"with_attribute_index_name",
     {kColumn},
     "UnpivotBuilder",
     "Set the name for an index column that enumerates the mapped attribute"},
    &set_column<&dsl::UnPivotBuilder::with_attribute_index_name>,
    kOwner};

const FunctionDecl kWithIndexName{
    {"with_index_name",
     {kColumn},
     "UnpivotBuilder",
     "Set the name for an index column that enumerates the row number"},
    &set_column<&dsl::UnPivotBuilder::with_index_name>,
    kOwner};

// Takes no arguments and returns the new TableBuilder; any later call on this object raises.
const FunctionDecl kIntoTable{
    {"into_table", {}, "TableBuilder", "Convert the unpivot builder into a table builder"},
    &into_table,
    kOwner};

}  // namespace

PyTypeObject* unpivot_builder_type() {
  // The type is built on first use and cached, so every later call returns the same type object.
  if (Class::type() != nullptr) return Class::type();
  ClassBuilder builder("UnpivotBuilder", sizeof(Instance<PyUnpivotBuilder>), &Class::dealloc);
  builder.doc(
      "Python wrapper for UnPivotBuilder\n\n"
      "Transforms wide format data to long format by converting columns to rows.");
  // Each add_method registers one declaration as a method of the class under its declared name.
  add_method<&kAddRetainedColumn>(builder);
  add_method<&kAddRetainedColumns>(builder);
  add_method<&kAddColumnMapping>(builder);
  add_method<&kAddColumnMappingByType>(builder);
  add_method<&kWithWriteUnpivotedColumnName>(builder);
  add_method<&kWithWriteUnpivotedColumnType>(builder);
  add_method<&kWithAttributeIndexName>(builder);
  add_method<&kWithIndexName>(builder);
  add_method<&kIntoTable>(builder);
  // Storing the type before returning is what makes the cache check at the top succeed on the next
  // call.
  Class::set_type(builder.build());
  return Class::type();
}

ObjectRef wrap_unpivot_builder(dsl::UnPivotBuilder builder) {
  // Calling unpivot_builder_type() first ensures the type exists before the instance is created
  // with its optional engaged.
  return Class::create(PyUnpivotBuilder{std::move(builder)}, unpivot_builder_type());
}

}  // namespace orvik::py
