#include "json_values.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include <orvik/json/text_reader.hpp>

#include "binding/convert.hpp"

namespace orvik::py {
namespace {

// The two classes of Python's `datetime` module, looked up on first use and
// kept for the life of the process (never released: a release at exit could
// run after the interpreter is gone).
struct DateClasses {
  PyObject* datetime;
  PyObject* date;
};

const DateClasses& date_classes() {
  static const DateClasses classes = [] {
    ObjectRef module = check(PyImport_ImportModule("datetime"));
    ObjectRef datetime = check(PyObject_GetAttrString(module.get(), "datetime"));
    ObjectRef date = check(PyObject_GetAttrString(module.get(), "date"));
    return DateClasses{datetime.release(), date.release()};
  }();
  return classes;
}

bool is_instance(PyObject* value, PyObject* cls) {
  int result = PyObject_IsInstance(value, cls);
  if (result < 0) throw ErrorAlreadySet{};
  return result == 1;
}

// Objects of these exact types are decided without looking for the date
// classes (which none of them can be an instance of).
bool is_plain_builtin(PyObject* value) {
  return value == Py_None || PyBool_Check(value) || PyLong_CheckExact(value) ||
         PyFloat_CheckExact(value) || PyUnicode_CheckExact(value) || PyList_CheckExact(value) ||
         PyDict_CheckExact(value);
}

class ToJson {
 public:
  json::Value run(PyObject* root) {
    json::Value out;
    if (!visit(root, out)) return out;
    for (;;) {
      ObjectRef child = next_child(stack_.back());
      json::Value done;
      if (child) {
        // A container child opens a frame of its own and is added when closed.
        if (visit(child.get(), done)) continue;
      } else {
        done = close_top();
        if (stack_.empty()) return done;
      }
      add(stack_.back(), std::move(done));
    }
  }

 private:
  struct Frame {
    ObjectRef container;
    bool is_dict = false;
    Py_ssize_t pos = 0;
    json::Array array;
    json::Object object;
    // The key of the dict member being converted.
    std::string key;
    bool key_is_exact_str = true;
  };

  // A scalar is written into `out`; a container opens a frame (returns true).
  bool visit(PyObject* value, json::Value& out) {
    if (value == Py_None) {
      out = nullptr;
      return false;
    }
    if (!is_plain_builtin(value)) {
      const DateClasses& classes = date_classes();
      if (is_instance(value, classes.datetime)) {
        ObjectRef text = check(PyObject_CallMethod(value, "isoformat", nullptr));
        out = to_string(text.get());
        return false;
      }
      if (is_instance(value, classes.date)) {
        ObjectRef text = check(PyObject_CallMethod(value, "strftime", "s", "%Y-%m-%d"));
        out = to_string(text.get());
        return false;
      }
    }
    if (PyBool_Check(value)) {
      out = value == Py_True;
      return false;
    }
    if (PyLong_Check(value)) {
      long long number = PyLong_AsLongLong(value);
      if (number == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
      out = json::Value::int64(number);
      return false;
    }
    if (PyFloat_Check(value)) {
      double number = PyFloat_AsDouble(value);
      if (number == -1.0 && PyErr_Occurred()) throw ErrorAlreadySet{};
      if (!std::isfinite(number)) throw value_error("Invalid float value for JSON");
      out = json::Value::float64(number);
      return false;
    }
    if (PyUnicode_Check(value)) {
      out = to_string(value);
      return false;
    }
    if (PyList_Check(value) || PyDict_Check(value)) {
      open(value, PyDict_Check(value));
      return true;
    }
    throw type_error("Cannot convert Python type '" + type_name(value) + "' to JSON");
  }

  void open(PyObject* container, bool is_dict) {
    if (on_path_.contains(container)) throw value_error("Circular reference detected");
    // The reader of the other side accepts this many levels and no more.
    if (stack_.size() >= json::kMaxNesting) {
      throw value_error("Nesting deeper than " + std::to_string(json::kMaxNesting) +
                        " levels of lists and dicts cannot be converted to JSON");
    }
    on_path_.insert(container);
    Frame& frame = stack_.emplace_back();
    frame.container = ObjectRef::borrow(container);
    frame.is_dict = is_dict;
  }

  // The next element of a list or value of a dict (its key kept in the
  // frame), or nothing at the end. Sizes are read afresh at every step:
  // user code run by a date conversion may change the container.
  ObjectRef next_child(Frame& frame) {
    PyObject* container = frame.container.get();
    if (frame.is_dict) {
      PyObject *key = nullptr, *value = nullptr;
      if (!PyDict_Next(container, &frame.pos, &key, &value)) return {};
      ObjectRef held_key = ObjectRef::borrow(key);
      ObjectRef held_value = ObjectRef::borrow(value);
      frame.key = to_string(held_key.get());
      frame.key_is_exact_str = PyUnicode_CheckExact(key);
      return held_value;
    }
    if (frame.pos >= PyList_Size(container)) return {};
    return ObjectRef::borrow(PyList_GetItem(container, frame.pos++));
  }

  json::Value close_top() {
    Frame& frame = stack_.back();
    json::Value done =
        frame.is_dict ? json::Value(std::move(frame.object)) : json::Value(std::move(frame.array));
    on_path_.erase(frame.container.get());
    stack_.pop_back();
    return done;
  }

  static void add(Frame& frame, json::Value value) {
    if (!frame.is_dict) {
      frame.array.push_back(std::move(value));
    } else if (frame.key_is_exact_str) {
      // Exact str keys of one dict are distinct texts.
      frame.object.push_back(std::move(frame.key), std::move(value));
    } else {
      // A str subclass may hash apart from an equal text already present.
      frame.object.insert_or_assign(std::move(frame.key), std::move(value));
    }
  }

  std::vector<Frame> stack_;
  std::unordered_set<PyObject*> on_path_;
};

ObjectRef scalar_to_python(const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::Null:
      return none();
    case json::Value::Kind::Bool:
      return to_python_bool(value.as_bool());
    case json::Value::Kind::PosInt: {
      std::uint64_t number = value.as_pos_int();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return check(PyFloat_FromDouble(static_cast<double>(number)));
      }
      return to_python_u64(number);
    }
    case json::Value::Kind::NegInt:
      return to_python_i64(value.as_neg_int());
    case json::Value::Kind::Float:
      return check(PyFloat_FromDouble(value.as_float()));
    case json::Value::Kind::String:
      return to_python(value.as_string());
    case json::Value::Kind::Array:
    case json::Value::Kind::Object:
      break;
  }
  return {};
}

}  // namespace

json::Value python_to_json_value(PyObject* value) {
  return ToJson().run(value);
}

ObjectRef json_value_to_python(const json::Value& root) {
  if (ObjectRef scalar = scalar_to_python(root)) return scalar;
  struct Frame {
    const json::Value* value;
    ObjectRef container;
    std::size_t index = 0;
  };
  auto open = [](const json::Value& value) {
    return Frame{&value, check(value.is_array() ? PyList_New(0) : PyDict_New())};
  };
  std::vector<Frame> stack;
  stack.push_back(open(root));
  for (;;) {
    Frame& top = stack.back();
    const std::size_t size =
        top.value->is_array() ? top.value->as_array().size() : top.value->as_object().size();
    if (top.index == size) {
      ObjectRef done = std::move(top.container);
      stack.pop_back();
      if (stack.empty()) return done;
      Frame& parent = stack.back();
      // The parent's index still points at the member just finished.
      if (parent.value->is_array()) {
        check_status(PyList_Append(parent.container.get(), done.get()));
      } else {
        const std::string& key = parent.value->as_object().members()[parent.index].first;
        check_status(PyDict_SetItem(parent.container.get(), to_python(key).get(), done.get()));
      }
      ++parent.index;
      continue;
    }
    const json::Value& child = top.value->is_array()
                                   ? top.value->as_array()[top.index]
                                   : top.value->as_object().members()[top.index].second;
    ObjectRef scalar = scalar_to_python(child);
    if (!scalar) {
      stack.push_back(open(child));
      continue;
    }
    if (top.value->is_array()) {
      check_status(PyList_Append(top.container.get(), scalar.get()));
    } else {
      const std::string& key = top.value->as_object().members()[top.index].first;
      check_status(PyDict_SetItem(top.container.get(), to_python(key).get(), scalar.get()));
    }
    ++top.index;
  }
}

}  // namespace orvik::py

// Test hook, reached with ctypes.PyDLL from the Python tests: a JSON text
// read by the core reader and converted to Python values, so that values no
// Python call can store (integers above 2^63 - 1, documents of any depth)
// are covered too.
extern "C" __attribute__((visibility("default"))) PyObject* orvik_test_json_to_python(
    const char* text) {
  using namespace orvik::py;
  return guard<PyObject*>(nullptr, [&] {
    orvik::Expected<orvik::json::Value, orvik::Error> value = orvik::json::parse(text);
    if (!value) throw value_error(value.error().message);
    return json_value_to_python(*value).release();
  });
}
