// col .. len: the module functions that make the leaves of expressions.
#include "column_functions.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <orvik/value/civil_time.hpp>

#include "binding/convert.hpp"
#include "expression.hpp"
#include "literal_values.hpp"

namespace orvik::py {
namespace {

// Every literal and column reference ends here: the value becomes a leaf Expression, which the
// caller receives as a Python object.
ObjectRef wrap_value(PredicateValue value) {
  return wrap_expression(orvik::Expression(std::move(value)));
}

// A reference to the column `name` of the node `node` (empty: the current
// table's input).
ObjectRef column(std::string_view node, const Args& args) {
  std::string name = args.convert(0, to_string);
  // An empty node gives a default NodeName, the form col() uses; left_col and right_col pass their
  // sentinel names instead.
  NodeName node_name = node.empty() ? NodeName() : NodeName(node);
  return wrap_value(PredicateValue::Node{ValueNodeRef(std::move(node_name), ColumnName(name))});
}

// ---- dates ------------------------------------------------------------------

// `datetime.date` or `datetime.datetime`, looked up once and kept for the
// life of the process (the module lives in one interpreter; a reference
// released by a static destructor after finalisation would be unsafe).
PyObject* datetime_class(const char* name) {
  // Two separate caches, one for each class this file asks for.
  static PyObject* date_class = nullptr;
  static PyObject* datetime_type = nullptr;
  // Any name other than "date" selects the datetime slot; the callers here pass only "date" or
  // "datetime".
  PyObject*& slot = std::string_view(name) == "date" ? date_class : datetime_type;
  if (slot == nullptr) {
    ObjectRef module = check(PyImport_ImportModule("datetime"));
    // If the import or the lookup fails, check throws before the slot is assigned, so the slot
    // stays null and the next call tries again.
    slot = check(PyObject_GetAttrString(module.get(), name)).release();
  }
  return slot;
}

bool is_instance_of(PyObject* value, const char* class_name) {
  // PyObject_IsInstance returns -1 with a Python error already set; throwing ErrorAlreadySet
  // passes that error on unchanged.
  int result = PyObject_IsInstance(value, datetime_class(class_name));
  if (result < 0) throw ErrorAlreadySet{};
  return result == 1;
}

// An integer attribute within the range of a narrower target; a failure is
// raised as it is.
int int_attribute(PyObject* value, const char* name, std::int64_t min, std::int64_t max) {
  ObjectRef attribute = check(PyObject_GetAttrString(value, name));
  std::int64_t v = to_i64(attribute.get());
  // The bounds only reject values the target type cannot hold: a year of 40000 exceeds the int16
  // maximum of 32767 and raises OverflowError, while a month of 13 fits int8 and is left for
  // CivilDate::from_ymd to reject.
  if (v < min || v > max) {
    throw PythonException(PyExc_OverflowError, "out of range integral type conversion attempted");
  }
  // Every range used in this file lies within int32, so the cast keeps the value.
  return static_cast<int>(v);
}

// Bounds of -128 to 127, used for month, day, hour, minute and second.
constexpr std::int64_t kI8Min = std::numeric_limits<std::int8_t>::min();
constexpr std::int64_t kI8Max = std::numeric_limits<std::int8_t>::max();

struct YearMonthDay {
  int year, month, day;
};

YearMonthDay read_ymd(PyObject* value) {
  YearMonthDay ymd;
  ymd.year = int_attribute(value, "year", std::numeric_limits<std::int16_t>::min(),
                           std::numeric_limits<std::int16_t>::max());
  ymd.month = int_attribute(value, "month", kI8Min, kI8Max);
  ymd.day = int_attribute(value, "day", kI8Min, kI8Max);
  return ymd;
}

PredicateValue date_literal(PyObject* value) {
  // A datetime also passes this check, being an instance of date; read_ymd reads only the date
  // fields, so its time of day is dropped.
  if (!is_instance_of(value, "date")) {
    throw type_error("lit_date() requires a datetime.date object");
  }
  YearMonthDay ymd = read_ymd(value);
  Expected<CivilDate, Error> date = CivilDate::from_ymd(ymd.year, ymd.month, ymd.day);
  // The core's own validation message is carried into the ValueError.
  if (!date) throw value_error("Invalid date: " + date.error().message);
  return PredicateValue::Date{*date};
}

// The wall-clock fields as they are: the zone of an aware datetime is not
// applied.
PredicateValue datetime_literal(PyObject* value) {
  if (!is_instance_of(value, "datetime")) {
    throw type_error("lit_datetime() requires a datetime.datetime object");
  }
  YearMonthDay ymd = read_ymd(value);
  int hour = int_attribute(value, "hour", kI8Min, kI8Max);
  int minute = int_attribute(value, "minute", kI8Min, kI8Max);
  int second = int_attribute(value, "second", kI8Min, kI8Max);
  // Microseconds get a wider range than the other fields because they can reach 999999.
  int microsecond = int_attribute(value, "microsecond", std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max());
  Expected<CivilDate, Error> date = CivilDate::from_ymd(ymd.year, ymd.month, ymd.day);
  if (!date) throw value_error("Invalid datetime: " + date.error().message);
  Expected<CivilDateTime, Error> datetime = CivilDateTime::from_parts(
      *date, hour, minute, second, static_cast<std::int64_t>(microsecond) * 1000);
  if (!datetime) throw value_error("Invalid datetime: " + datetime.error().message);
  return PredicateValue::DateTime{*datetime};
}

// ---- bodies -------------------------------------------------------------------

ObjectRef col(PyObject*, const Args& args) {
  return column("", args);
}
ObjectRef left_col(PyObject*, const Args& args) {
  // The sentinel name that with_columns_from replaces with the left table's name.
  return column("__LEFT__", args);
}
ObjectRef right_col(PyObject*, const Args& args) {
  return column("__RIGHT__", args);
}

ObjectRef lit_str(PyObject*, const Args& args) {
  return wrap_value(PredicateValue::String{args.convert(0, to_string)});
}
ObjectRef lit_int(PyObject*, const Args& args) {
  return wrap_value(PredicateValue::Int{args.convert(0, to_i64)});
}
ObjectRef lit_float(PyObject*, const Args& args) {
  return wrap_value(float_literal(args.convert(0, to_f64)));
}
ObjectRef lit_bool(PyObject*, const Args& args) {
  return wrap_value(PredicateValue::Bool{args.convert(0, to_bool)});
}
ObjectRef lit_date(PyObject*, const Args& args) {
  // The raw object is passed on, and date_literal checks its type itself rather than leaving that
  // to an argument converter.
  return wrap_value(date_literal(args.get(0)));
}
ObjectRef lit_datetime(PyObject*, const Args& args) {
  return wrap_value(datetime_literal(args.get(0)));
}

ObjectRef lit_value(PyObject*, const Args& args) {
  PyObject* value = args.get(0);
  // datetime is tested before date because a datetime is also a date; in the opposite order it
  // would become a date literal and lose its time.
  if (is_instance_of(value, "datetime")) return wrap_value(datetime_literal(value));
  if (is_instance_of(value, "date")) return wrap_value(date_literal(value));
  // Each attempt is empty when its conversion fails and the first success wins, so the order bool,
  // int, float, str decides the literal type of a value that more than one conversion accepts.
  if (auto b = attempt([&] { return to_bool(value); })) {
    return wrap_value(PredicateValue::Bool{*b});
  }
  if (auto i = attempt([&] { return to_i64(value); })) {
    return wrap_value(PredicateValue::Int{*i});
  }
  if (auto f = attempt([&] { return to_f64(value); })) return wrap_value(float_literal(*f));
  if (PyUnicode_Check(value)) return wrap_value(PredicateValue::String{to_string(value)});
  // Reached only when none of the checks and conversions above matched.
  throw type_error("lit() accepts int, float, str, bool, date, or datetime");
}

ObjectRef row_index(PyObject*, const Args& args) {
  // A missing offset gives 0.
  std::int64_t offset = args.optional(0, to_i64).value_or(0);
  return wrap_expression(orvik::Expression(orvik::Expression::RowNumber{offset}));
}

ObjectRef len(PyObject*, const Args&) {
  // Takes no arguments: the row count becomes an aggregate Len, wrapped as an expression.
  return wrap_expression(orvik::Expression(AggExpression(AggExpression::Len{})));
}

}  // namespace

// Each declaration gives the Python name, its parameters, its return annotation and docstring,
// then the handler.
const FunctionDecl kCol{
    {"col", {{"name", "str"}}, "Expression", "Create a column reference expression"}, &col};

const FunctionDecl kLeftCol{
    {"left_col",
     {{"name", "str"}},
     "Expression",
     "Create a column reference to a column from the left table in a join context.\n\n"
     "Used with `with_columns_from`: the sentinel table name \"__LEFT__\" is replaced\n"
     "by the actual left table name during the join. It is read only in the columns\n"
     "of `with_columns_from`: any other operation (a `join_on` pair included, which\n"
     "takes `col()`) raises ValueError.\n\n"
     "Args:\n"
     "    name: the column name from the left table\n\n"
     "Returns:\n"
     "    An Expression that references the column from the left table"},
    &left_col};

const FunctionDecl kRightCol{
    {"right_col",
     {{"name", "str"}},
     "Expression",
     "Create a column reference to a column from the right table in a join context.\n\n"
     "Used with `with_columns_from`: the sentinel table name \"__RIGHT__\" is replaced\n"
     "by the actual right table name during the join. It is read only in the columns\n"
     "of `with_columns_from`: any other operation (a `join_on` pair included, which\n"
     "takes `col()`) raises ValueError.\n\n"
     "Args:\n"
     "    name: the column name from the right table\n\n"
     "Returns:\n"
     "    An Expression that references the column from the right table"},
    &right_col};

const FunctionDecl kLitStr{
    {"lit_str", {{"value", "str"}}, "Expression", "Create a literal string expression"}, &lit_str};

const FunctionDecl kLitInt{
    {"lit_int", {{"value", "int"}}, "Expression", "Create a literal integer expression"}, &lit_int};

const FunctionDecl kLitFloat{
    {"lit_float", {{"value", "float"}}, "Expression", "Create a literal float expression"},
    &lit_float};

const FunctionDecl kLitBool{
    {"lit_bool", {{"value", "bool"}}, "Expression", "Create a literal boolean expression"},
    &lit_bool};

const FunctionDecl kLitDate{{"lit_date",
                             {{"value", "datetime.date"}},
                             "Expression",
                             "Create a literal date expression from a Python date object\n\n"
                             "Args:\n"
                             "    value: a Python datetime.date object. A datetime.datetime is\n"
                             "        taken too, and its time of day (and offset) is dropped:\n"
                             "        lit_datetime() or lit_value() keeps it.\n\n"
                             "Example:\n"
                             "    >>> lit_date(datetime.date(2025, 1, 31))"},
                            &lit_date};

const FunctionDecl kLitDatetime{
    {"lit_datetime",
     {{"value", "datetime.datetime"}},
     "Expression",
     "Create a literal datetime expression from a Python datetime object\n\n"
     "Args:\n"
     "    value: a Python datetime.datetime object, to the microsecond. The literal\n"
     "        has no time zone: an aware datetime's offset (tzinfo) is dropped and its\n"
     "        wall-clock time kept, so 10:30+02:00 becomes 10:30. To keep the instant,\n"
     "        convert first: value.astimezone(datetime.timezone.utc).\n\n"
     "Example:\n"
     "    >>> lit_datetime(datetime.datetime(2025, 1, 31, 10, 30, 0))"},
    &lit_datetime};

const FunctionDecl kLitValue{
    {"lit_value",
     {{"value", "int | float | str | bool | datetime.date | datetime.datetime"}},
     "Expression",
     "Create a literal expression from various Python types\n\n"
     "Accepts: int, float, str, bool, date, datetime"},
    &lit_value};

// The signature advertises None as the default, and row_index treats a missing offset as 0.
const FunctionDecl kRowIndex{{"row_index",
                              {{"offset", "int | None", "None"}},
                              "Expression",
                              "Create an expression containing the index of the current row"},
                             &row_index};

const FunctionDecl kLen{
    {"len",
     {},
     "Expression",
     "Create an expression that returns the number of rows (length) in the current context.\n\n"
     "The equivalent of counting all rows in SQL (COUNT(*)), without any column\n"
     "reference.\n\n"
     "Examples:\n"
     "    >>> len()  # the total row count\n"
     "    >>> len().over(partition_by=[col(\"region\")])  # the size of each group",
     "py_len"},
    &len};

}  // namespace orvik::py
