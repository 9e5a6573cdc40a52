// Sort keys from loosely shaped Python values, and the classes SortOrder and
// SortBy that stand for a direction and a key.
#include "sorting.hpp"

#include <string>

#include <orvik/dsl/expr.hpp>
#include <orvik/json/writer.hpp>

#include "argument_lookup.hpp"
#include "binding/convert.hpp"
#include "binding/py_class.hpp"
#include "expression.hpp"

namespace orvik::py::sorting {
namespace {

struct PySortOrder {
  bool descending;
};
struct PySortBy {
  orvik::SortBy key;
};
using SortOrderClass = PyClass<PySortOrder>;
using SortByClass = PyClass<PySortBy>;

constexpr const char* kExpectedDirection = "Expected sort direction 'asc'/'desc' or SortOrder";
constexpr const char* kExpectedSortKey =
    "Expected SortBy, str, or dict with keys: column_name/column[, sort_direction][, nulls_last]";

// The characters with the Unicode White_Space property.
bool is_white_space(Py_UCS4 c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

ObjectRef sort_order_repr(PyObject* self) {
  return to_python(SortOrderClass::borrow(self)->descending ? "SortOrder.DESC" : "SortOrder.ASC");
}

ObjectRef sort_order_int(PyObject* self) {
  return to_python_i64(SortOrderClass::borrow(self)->descending ? 1 : 0);
}

template <ObjectRef (*Slot)(PyObject*)>
PyObject* unary_entry(PyObject* self) {
  return guard<PyObject*>(nullptr, [&] { return Slot(self).release(); });
}

// The keys of a sort dict: what to sort by (an expression, or a column by
// its name), the direction, and where nulls go.
const KeyNames& sort_dict_keys() {
  static const KeyNames* names =
      new KeyNames{"expression",     "by",    "expr",      "column_name", "column", "col",
                   "sort_direction", "order", "direction", "nulls_last"};
  return *names;
}
constexpr std::size_t kExpressionKeys = 0;
constexpr std::size_t kColumnKeys = 3;
constexpr std::size_t kDirectionKeys = 6;
constexpr std::size_t kNullsLastKey = 9;
constexpr std::string_view kSortDict = "a sort dict";

// The value under the one present key of the group of three at `first`.
const ObjectRef* item_of(const KeyItems& items, std::size_t first) {
  for (std::size_t i = first; i < first + 3; ++i) {
    if (items.value(i)) return &items.value(i);
  }
  return nullptr;
}

// The expression of a dict sort key, from an expression key or a column key.
orvik::Expression sort_expression_from_dict(const KeyItems& items) {
  if (const ObjectRef* found = item_of(items, kExpressionKeys)) {
    return extract_expression(found->get());
  }
  if (const ObjectRef* found = item_of(items, kColumnKeys)) {
    return dsl::expr::col(to_string(found->get()));
  }
  throw type_error("Missing 'column_name' or 'expression");
}

orvik::SortBy sort_key_from_dict(PyObject* dict) {
  const KeyItems items(dict, sort_dict_keys(), kSortDict);
  // A key read by no rule would be dropped without a trace: {"column": "a",
  // "descending": True} would sort ascending.
  if (PyObject* unknown = items.unknown()) {
    raise_unknown_key(PyExc_TypeError, kSortDict, sort_dict_keys(), unknown);
  }
  // Two keys for one thing: which one counts would be a guess.
  items.refuse_two_of(kExpressionKeys, kDirectionKeys, kSortDict, "what to sort by");
  items.refuse_two_of(kDirectionKeys, kNullsLastKey, kSortDict, "the sort direction");

  orvik::SortBy key{sort_expression_from_dict(items), false, false};
  if (const ObjectRef* order = item_of(items, kDirectionKeys)) {
    key.descending = extract_order(order->get());
  }
  if (const ObjectRef& nulls_last = items.value(kNullsLastKey)) {
    key.nulls_last = to_bool(nulls_last.get());
  }
  return key;
}

// The expression of a sort key read from any object's attributes: `column`
// before `expression`.
orvik::Expression sort_expression_from_attributes(PyObject* object) {
  if (has_attribute(object, "column")) {
    ObjectRef column = check(PyObject_GetAttrString(object, "column"));
    return dsl::expr::col(to_string(column.get()));
  }
  if (has_attribute(object, "expression")) {
    ObjectRef expression = check(PyObject_GetAttrString(object, "expression"));
    return extract_expression(expression.get());
  }
  throw type_error(kExpectedSortKey);
}

// Only `order` names the direction of an object.
orvik::SortBy sort_key_from_attributes(PyObject* object) {
  orvik::SortBy key{sort_expression_from_attributes(object), false, false};
  if (has_attribute(object, "order")) {
    ObjectRef order = check(PyObject_GetAttrString(object, "order"));
    key.descending = extract_order(order.get());
  }
  if (has_attribute(object, "nulls_last")) {
    ObjectRef nulls_last = check(PyObject_GetAttrString(object, "nulls_last"));
    key.nulls_last = to_bool(nulls_last.get());
  }
  return key;
}

}  // namespace

PyTypeObject* sort_order_type() {
  if (SortOrderClass::type() != nullptr) return SortOrderClass::type();
  ClassBuilder builder("SortOrder", sizeof(Instance<PySortOrder>), &SortOrderClass::dealloc);
  builder.doc("Sort direction: ASC (0) or DESC (1)");
  builder.slot(Py_tp_repr, reinterpret_cast<void*>(&unary_entry<&sort_order_repr>));
  builder.slot(Py_nb_int, reinterpret_cast<void*>(&unary_entry<&sort_order_int>));
  builder.not_exported();
  // The members are instances of the class itself, so they can only be set
  // once it exists; declaring them leaves the type open for that.
  builder.class_attribute("ASC", none(), "SortOrder");
  builder.class_attribute("DESC", none(), "SortOrder");
  SortOrderClass::set_type(builder.build());
  PyObject* type = reinterpret_cast<PyObject*>(SortOrderClass::type());
  check_status(PyObject_SetAttrString(type, "ASC", SortOrderClass::create({false}).get()));
  check_status(PyObject_SetAttrString(type, "DESC", SortOrderClass::create({true}).get()));
  return SortOrderClass::type();
}

PyTypeObject* sort_by_type() {
  if (SortByClass::type() != nullptr) return SortByClass::type();
  ClassBuilder builder("SortBy", sizeof(Instance<PySortBy>), &SortByClass::dealloc);
  builder.doc("One sort key: an expression, a direction and whether nulls come last");
  builder.not_exported();
  SortByClass::set_type(builder.build());
  return SortByClass::type();
}

ObjectRef wrap_sort_by(orvik::SortBy key) {
  return SortByClass::create(PySortBy{std::move(key)}, sort_by_type());
}

std::optional<bool> parse_order_str(PyObject* text) {
  Py_ssize_t end = PyUnicode_GetLength(text);
  if (end < 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  Py_ssize_t begin = 0;
  while (begin < end && is_white_space(PyUnicode_ReadChar(text, begin))) ++begin;
  while (end > begin && is_white_space(PyUnicode_ReadChar(text, end - 1))) --end;
  constexpr Py_ssize_t kLongestWord = 10;
  if (end - begin > kLongestWord) return std::nullopt;
  std::string word;
  for (Py_ssize_t i = begin; i < end; ++i) {
    Py_UCS4 c = PyUnicode_ReadChar(text, i);
    if (c >= 0x80) return std::nullopt;
    word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (word == "a" || word == "asc" || word == "ascending") return false;
  if (word == "d" || word == "desc" || word == "descending") return true;
  return std::nullopt;
}

bool extract_order(PyObject* value) {
  if (PyUnicode_Check(value)) {
    if (std::optional<bool> descending = parse_order_str(value)) return *descending;
  }
  if (SortOrderClass::is_instance(value)) return SortOrderClass::borrow(value)->descending;
  ObjectRef name = ObjectRef::steal(PyObject_GetAttrString(value, "name"));
  if (!name) {
    PyErr_Clear();
    throw type_error(kExpectedDirection);
  }
  if (!PyUnicode_Check(name.get())) throw type_error(kExpectedDirection);
  if (std::optional<bool> descending = parse_order_str(name.get())) return *descending;
  raise_formatted(PyExc_ValueError, "Invalid sort direction '%U'", name.get());
}

orvik::SortBy extract_sort_spec(PyObject* value) {
  // A SortBy or an Expression that is exclusively borrowed cannot be read
  // and is passed over, like a value of another kind.
  if (SortByClass::is_instance(value)) {
    try {
      return SortByClass::borrow(value)->key;
    } catch (const PythonException&) {
    }
  }
  if (PyObject_TypeCheck(value, expression_type())) {
    try {
      return orvik::SortBy{extract_expression(value), false, false};
    } catch (const PythonException& e) {
      if (e.type() != PyExc_RuntimeError) throw;
    }
  }
  if (PyUnicode_Check(value)) return orvik::SortBy{dsl::expr::col(to_string(value)), false, true};
  if (PyDict_Check(value)) return sort_key_from_dict(value);
  return sort_key_from_attributes(value);
}

std::vector<orvik::SortBy> extract_sort_list(PyObject* value) {
  std::vector<orvik::SortBy> keys;
  if (PyList_Check(value)) {
    // The size is read anew on every step: a key's conversion runs user
    // code, which may change the list.
    for (Py_ssize_t i = 0; i < PyList_Size(value); ++i) {
      ObjectRef item = ObjectRef::borrow(PyList_GetItem(value, i));
      keys.push_back(extract_sort_spec(item.get()));
    }
  } else if (PyTuple_Check(value)) {
    Py_ssize_t size = PyTuple_Size(value);
    keys.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i)
      keys.push_back(extract_sort_spec(PyTuple_GetItem(value, i)));
  } else {
    keys.push_back(extract_sort_spec(value));
  }
  return keys;
}

}  // namespace orvik::py::sorting

// Test hooks, reached with ctypes (PyDLL: the interpreter lock stays held)
// from the Python tests while no builder method takes these arguments.
namespace {

PyObject* sort_keys_json(const std::vector<orvik::SortBy>& keys) {
  std::string text;
  orvik::json::JsonWriter writer(text, orvik::json::Layout::Compact);
  writer.begin_list(keys.size());
  for (const orvik::SortBy& key : keys) orvik::serialize(key, writer);
  writer.end_list();
  return orvik::py::to_python(text).release();
}

}  // namespace

// The keys of `extract_sort_list(value)` as a compact JSON array.
extern "C" __attribute__((visibility("default"))) PyObject* orvik_test_sort_list(PyObject* value) {
  return orvik::py::guard<PyObject*>(
      nullptr, [&] { return sort_keys_json(orvik::py::sorting::extract_sort_list(value)); });
}

// `extract_order(value)`: True for descending.
extern "C" __attribute__((visibility("default"))) PyObject* orvik_test_sort_order(PyObject* value) {
  return orvik::py::guard<PyObject*>(nullptr, [&] {
    return orvik::py::to_python_bool(orvik::py::sorting::extract_order(value)).release();
  });
}

// The class SortOrder, which the module does not expose.
extern "C" __attribute__((visibility("default"))) PyObject* orvik_test_sort_order_class() {
  return orvik::py::guard<PyObject*>(nullptr, [] {
    return orvik::py::ObjectRef::borrow(
               reinterpret_cast<PyObject*>(orvik::py::sorting::sort_order_type()))
        .release();
  });
}

// A SortBy object over the expression of `expression` (nothing in the
// module makes one).
extern "C" __attribute__((visibility("default"))) PyObject* orvik_test_make_sort_by(
    PyObject* expression, int descending, int nulls_last) {
  return orvik::py::guard<PyObject*>(nullptr, [&] {
    return orvik::py::sorting::wrap_sort_by(orvik::SortBy{orvik::py::extract_expression(expression),
                                                          descending != 0, nulls_last != 0})
        .release();
  });
}
