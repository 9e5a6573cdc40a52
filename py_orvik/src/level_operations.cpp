// Breakdown level operations from loosely shaped Python values.
#include "level_operations.hpp"

#include <optional>
#include <string>

#include <orvik/json/writer.hpp>

#include "argument_lookup.hpp"
#include "binding/convert.hpp"
#include "expression.hpp"
#include "sorting.hpp"

namespace orvik::py::level_operations {
namespace {

constexpr const char* kExpectedOperation =
    "Expected level operation dict with 'type' key (sort/filter/limit)";

constexpr const char* kInvalidRange =
    "Invalid level range %R: expected None or a pair (start, end) of integers from 0 to "
    "18446744073709551615";

// A bound of a level range; false when the value is no integer in the u64
// range. True and False are refused too: read as 1 and 0, (True, False)
// would be a range. Other errors (an interrupt inside `__index__`) pass on.
bool read_bound(PyObject* value, std::uint64_t& bound) {
  if (PyBool_Check(value)) return false;
  try {
    bound = to_u64(value);
    return true;
  } catch (const ErrorAlreadySet&) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_OverflowError) &&
        !PyErr_ExceptionMatches(PyExc_ValueError)) {
      throw;
    }
    PyErr_Clear();
    return false;
  }
}

// The levels of one level operation: None is every level; a tuple or a list
// (as JSON and YAML give it) of two integers is a range. Anything else is
// refused: read as every level, it would silently change the whole table.
std::optional<LevelRange> read_levels(PyObject* value) {
  if (value == Py_None) return std::nullopt;
  const bool is_tuple = PyTuple_Check(value);
  const Py_ssize_t size =
      is_tuple ? PyTuple_Size(value) : (PyList_Check(value) ? PyList_Size(value) : -1);
  bool holds_bool = false;
  if (size == 2) {
    // Both held: converting the first may run code that changes a list.
    auto item = [&](Py_ssize_t i) {
      return ObjectRef::borrow(is_tuple ? PyTuple_GetItem(value, i) : PyList_GetItem(value, i));
    };
    ObjectRef start = item(0);
    ObjectRef end = item(1);
    LevelRange range{};
    if (read_bound(start.get(), range.start) && read_bound(end.get(), range.end)) return range;
    holds_bool = PyBool_Check(start.get()) || PyBool_Check(end.get());
  }
  if (holds_bool) {
    std::string format = kInvalidRange;
    format += "; True and False are not level numbers";
    raise_formatted(PyExc_ValueError, format.c_str(), value);
  }
  raise_formatted(PyExc_ValueError, kInvalidRange, value);
}

// The count or the offset of a limit operation, an integer that is not
// True or False: read as 1 and 0, they would keep one node, or none.
template <class Convert>
auto read_limit_number(const ObjectRef& value, const char* key, Convert convert) {
  if (PyBool_Check(value.get())) {
    raise_formatted(PyExc_TypeError, "'%s' of a limit level operation is an integer, not %R", key,
                    value.get());
  }
  return convert(value.get());
}

bool type_is(PyObject* lowered, const char* name) {
  return PyUnicode_CompareWithASCIIString(lowered, name) == 0;
}

// An operation dict holds only the keys its type reads: another key (a
// range written beside "type", a misspelt "limit") would silently change
// what the operation does.
void refuse_unread_keys(PyObject* operation, const KeyNames& accepted, std::string_view where) {
  ObjectRef unknown = first_key_outside(operation, accepted);
  if (!unknown) return;
  const bool levels = PyUnicode_Check(unknown.get()) &&
                      PyUnicode_CompareWithASCIIString(unknown.get(), "levels") == 0;
  raise_unknown_key(PyExc_ValueError, where, accepted, unknown.get(),
                    levels ? "; a level range goes in a (levels, operation) pair or beside "
                             "'operation' in a dict {'operation': ..., 'levels': (start, end)}"
                           : "");
}

}  // namespace

orvik::LevelOperation extract_operation(PyObject* value) {
  if (!PyDict_Check(value)) throw type_error(kExpectedOperation);
  static const KeyNames* names = new KeyNames{"type", "by", "condition", "limit", "offset"};
  enum : std::size_t { kType, kBy, kCondition, kLimit, kOffset };
  const KeyItems items(value, *names, "a level operation dict");
  const ObjectRef& type = items.value(kType);
  if (!type) throw type_error(kExpectedOperation);
  if (!PyUnicode_Check(type.get())) raise_cannot_convert(type.get(), "PyString");
  // Python's own lower(): the full Unicode case mapping, whatever a str
  // subclass defines.
  ObjectRef lowered = check(
      PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyUnicode_Type), "lower", "O", type.get()));

  if (type_is(lowered.get(), "sort")) {
    static const KeyNames* accepted = new KeyNames{"type", "by"};
    refuse_unread_keys(value, *accepted, "a sort level operation");
    const ObjectRef& by = items.value(kBy);
    if (!by) throw type_error("Missing 'by' key for sort operation");
    return level_op::Sort{sorting::extract_sort_list(by.get())};
  }
  if (type_is(lowered.get(), "filter")) {
    static const KeyNames* accepted = new KeyNames{"type", "condition"};
    refuse_unread_keys(value, *accepted, "a filter level operation");
    const ObjectRef& condition = items.value(kCondition);
    if (!condition) throw type_error("Missing 'condition' key for filter operation");
    return level_op::Filter{extract_expression_as_condition(condition.get())};
  }
  if (type_is(lowered.get(), "limit")) {
    static const KeyNames* accepted = new KeyNames{"type", "limit", "offset"};
    refuse_unread_keys(value, *accepted, "a limit level operation");
    level_op::Limit limit;
    if (const ObjectRef& count = items.value(kLimit)) {
      limit.limit = read_limit_number(count, "limit", to_u32);
    }
    if (const ObjectRef& offset = items.value(kOffset)) {
      limit.offset = read_limit_number(offset, "offset", to_i64);
    }
    return limit;
  }
  // The type as the caller wrote it.
  raise_formatted(PyExc_ValueError, "Unknown level operation type: %U", type.get());
}

orvik::LevelOperationEntry extract_level_operation(PyObject* value) {
  if (PyTuple_Check(value) && PyTuple_Size(value) == 2) {
    std::optional<LevelRange> range = read_levels(PyTuple_GetItem(value, 0));
    return LevelOperationEntry{range, extract_operation(PyTuple_GetItem(value, 1))};
  }
  if (PyDict_Check(value)) {
    static const KeyNames* accepted = new KeyNames{"operation", "levels"};
    enum : std::size_t { kOperation, kLevels };
    const KeyItems items(value, *accepted, "a level operation dict");
    if (items.key(kOperation) != nullptr) {
      // A misspelt "levels" would otherwise mean every level.
      if (PyObject* unknown = items.unknown()) {
        raise_unknown_key(PyExc_ValueError, "a level operation dict with 'operation'", *accepted,
                          unknown);
      }
      std::optional<LevelRange> range;
      if (const ObjectRef& levels = items.value(kLevels)) range = read_levels(levels.get());
      const ObjectRef& operation = items.value(kOperation);
      if (!operation) throw type_error("Missing 'operation' key");
      return LevelOperationEntry{range, extract_operation(operation.get())};
    }
  }
  return LevelOperationEntry{std::nullopt, extract_operation(value)};
}

std::vector<orvik::LevelOperationEntry> extract_level_operations_list(PyObject* value) {
  std::vector<orvik::LevelOperationEntry> operations;
  if (PyList_Check(value)) {
    // The size is read anew on every step: a conversion runs user code,
    // which may change the list.
    for (Py_ssize_t i = 0; i < PyList_Size(value); ++i) {
      ObjectRef item = ObjectRef::borrow(PyList_GetItem(value, i));
      operations.push_back(extract_level_operation(item.get()));
    }
  } else {
    operations.push_back(extract_level_operation(value));
  }
  return operations;
}

}  // namespace orvik::py::level_operations

// Test hook, reached with ctypes (PyDLL: the interpreter lock stays held)
// from the Python tests while no builder method takes this argument: the
// pairs of `extract_level_operations_list(value)` as a compact JSON array.
extern "C" __attribute__((visibility("default"))) PyObject* orvik_test_level_operations(
    PyObject* value) {
  return orvik::py::guard<PyObject*>(nullptr, [&] {
    std::vector<orvik::LevelOperationEntry> operations =
        orvik::py::level_operations::extract_level_operations_list(value);
    std::string text;
    orvik::json::JsonWriter writer(text, orvik::json::Layout::Compact);
    writer.begin_list(operations.size());
    for (const orvik::LevelOperationEntry& entry : operations) orvik::serialize(entry, writer);
    writer.end_list();
    return orvik::py::to_python(text).release();
  });
}
