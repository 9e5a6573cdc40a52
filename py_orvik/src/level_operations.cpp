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

// A tuple of exactly two integers in the u64 range; anything else is no
// range at all, without an error (the caller then reads the value another
// way).
std::optional<LevelRange> level_range(PyObject* value) {
  if (!PyTuple_Check(value) || PyTuple_Size(value) != 2) return std::nullopt;
  try {
    std::uint64_t start = to_u64(PyTuple_GetItem(value, 0));
    std::uint64_t end = to_u64(PyTuple_GetItem(value, 1));
    return LevelRange{start, end};
  } catch (const ErrorAlreadySet&) {
  } catch (const PythonException&) {
  }
  PyErr_Clear();
  return std::nullopt;
}

bool type_is(PyObject* lowered, const char* name) {
  return PyUnicode_CompareWithASCIIString(lowered, name) == 0;
}

}  // namespace

orvik::LevelOperation extract_operation(PyObject* value) {
  if (!PyDict_Check(value)) throw type_error(kExpectedOperation);
  ObjectRef type = item_or_absent(value, "type");
  if (!type) throw type_error(kExpectedOperation);
  if (!PyUnicode_Check(type.get())) raise_cannot_convert(type.get(), "PyString");
  // Python's own lower(): the full Unicode case mapping, whatever a str
  // subclass defines.
  ObjectRef lowered = check(
      PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyUnicode_Type), "lower", "O", type.get()));

  if (type_is(lowered.get(), "sort")) {
    ObjectRef by = item_or_absent(value, "by");
    if (!by) throw type_error("Missing 'by' key for sort operation");
    return level_op::Sort{sorting::extract_sort_list(by.get())};
  }
  if (type_is(lowered.get(), "filter")) {
    ObjectRef condition = item_or_absent(value, "condition");
    if (!condition) throw type_error("Missing 'condition' key for filter operation");
    return level_op::Filter{extract_expression_as_condition(condition.get())};
  }
  if (type_is(lowered.get(), "limit")) {
    level_op::Limit limit;
    if (ObjectRef count = item_or_absent(value, "limit")) limit.limit = to_u32(count.get());
    if (ObjectRef offset = item_or_absent(value, "offset")) limit.offset = to_i64(offset.get());
    return limit;
  }
  // The type as the caller wrote it; formatted by Python, since it need not
  // be encodable as UTF-8.
  ObjectRef message = check(PyUnicode_FromFormat("Unknown level operation type: %U", type.get()));
  PyErr_SetObject(PyExc_ValueError, message.get());
  throw ErrorAlreadySet{};
}

orvik::LevelOperationEntry extract_level_operation(PyObject* value) {
  if (PyTuple_Check(value) && PyTuple_Size(value) == 2) {
    PyObject* levels = PyTuple_GetItem(value, 0);
    std::optional<LevelRange> range;
    if (levels == Py_None || (range = level_range(levels))) {
      return LevelOperationEntry{range, extract_operation(PyTuple_GetItem(value, 1))};
    }
    // Not a pair of levels: the tuple itself is refused as an operation.
  } else if (PyDict_Check(value)) {
    ObjectRef key = to_python("operation");
    int holds_operation = PySequence_Contains(value, key.get());
    if (holds_operation < 0) throw ErrorAlreadySet{};
    if (holds_operation == 1) {
      std::optional<LevelRange> range;
      if (ObjectRef levels = item_or_absent(value, "levels")) range = level_range(levels.get());
      ObjectRef operation = item_or_absent(value, "operation");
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
