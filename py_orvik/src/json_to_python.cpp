// Python objects straight from an answer's JSON text as the core's reader
// checks it, in one pass and without an intermediate tree: engine answers
// can be tens of megabytes.
#include "json_to_python.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <orvik/api/json_answer.hpp>

#include "binding/error.hpp"

namespace orvik::py {
namespace {

// The collector would walk the growing containers again and again while
// millions of them are made; none of them can form a cycle, so it is paused
// until the whole value exists. Small answers are not worth the calls.
constexpr std::size_t kPauseCollectorFrom = 1 << 16;

class CollectorPause {
 public:
  explicit CollectorPause(bool wanted) {
    if (!wanted) return;
    gc_ = ObjectRef::steal(PyImport_ImportModule("gc"));
    if (!gc_) throw ErrorAlreadySet{};
    ObjectRef enabled = check(PyObject_CallMethod(gc_.get(), "isenabled", nullptr));
    if (PyObject_IsTrue(enabled.get()) != 1) {
      PyErr_Clear();
      gc_ = ObjectRef();
      return;
    }
    check(PyObject_CallMethod(gc_.get(), "disable", nullptr));
  }
  ~CollectorPause() {
    if (!gc_) return;
    // A conversion error may be in flight: keep it across the call.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject* done = PyObject_CallMethod(gc_.get(), "enable", nullptr);
    if (done == nullptr) PyErr_Clear();
    Py_XDECREF(done);
    PyErr_Restore(type, value, traceback);
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  ObjectRef gc_;
};

// Object keys repeat across the records of an answer: one str per distinct
// short key, shared by every dict that has it (its hash is then computed
// once, too). The table grows with the answer, up to 128 KiB: a small answer
// has few keys, and is not worth clearing a large table for.
class KeyCache {
 public:
  static constexpr std::size_t kMaxLength = 48;

  explicit KeyCache(std::size_t text_size)
      : entries_(std::clamp<std::size_t>(std::bit_ceil(text_size / 64 + 1), 16, 2048)) {}
  ~KeyCache() {
    for (Entry& entry : entries_) Py_XDECREF(entry.object);
  }
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;

  // A new reference, or null with the Python error set.
  PyObject* get(std::string_view key) {
    if (key.size() > kMaxLength) {
      return PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size()));
    }
    std::uint64_t hash = 1469598103934665603ull;
    for (char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    Entry& entry = entries_[hash & (entries_.size() - 1)];
    if (entry.object != nullptr && entry.size == key.size() &&
        std::memcmp(entry.bytes, key.data(), key.size()) == 0) {
      return Py_NewRef(entry.object);
    }
    PyObject* made = PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size()));
    if (made == nullptr) return nullptr;
    Py_XDECREF(entry.object);
    entry.object = Py_NewRef(made);
    entry.size = key.size();
    std::memcpy(entry.bytes, key.data(), key.size());
    return made;
  }

 private:
  struct Entry {
    PyObject* object = nullptr;
    std::size_t size = 0;
    char bytes[kMaxLength];
  };
  std::vector<Entry> entries_;
};

// Builds Python objects from the answer's values as the reader checks them:
// the builder that `api::read_json_answer` drives. Containers are tracked on
// explicit stacks, so the answer's depth is bounded by the reader's limit
// only. Python failures are thrown; the reader's are returned.
class PythonBuilder {
 public:
  using Value = ObjectRef;
  using Key = ObjectRef;

  explicit PythonBuilder(std::size_t text_size) : keys_(text_size) {}
  PythonBuilder(const PythonBuilder&) = delete;
  PythonBuilder& operator=(const PythonBuilder&) = delete;

  ObjectRef object() { return check(PyDict_New()); }
  ObjectRef key(std::string_view text) { return check(keys_.get(text)); }
  void add_member(ObjectRef& object, ObjectRef key, ObjectRef value) {
    check_status(PyDict_SetItem(object.get(), key.get(), value.get()));
  }

  // One whole value at the reader's place.
  Expected<ObjectRef, Error> read(json::TextReader& reader) {
    using Kind = json::TextReader::Item::Kind;
    Unwind unwind{*this};
    for (;;) {
      // Items and keys are used where the reader returned them: a copy would
      // load their text whole from the two halves just stored, and stall.
      auto read = reader.read_item();
      if (!read) return Unexpected(std::move(read).error());
      const json::TextReader::Item& item = *read;
      PyObject* value = nullptr;
      if (item.kind == Kind::Array) {
        frames_.push_back(Frame{nullptr, nullptr, values_.size()});
      } else if (item.kind == Kind::Object) {
        frames_.push_back(Frame{check(PyDict_New()).release(), nullptr, 0});
      } else {
        value = to_python(item);
        if (value == nullptr) throw ErrorAlreadySet{};
      }
      // Places the value, closing the containers that end after it, until
      // one wants another value.
      for (;;) {
        if (value != nullptr) {
          if (frames_.empty()) return ObjectRef::steal(value);
          place(value);
        }
        Frame& frame = frames_.back();
        if (frame.dict == nullptr) {
          ORVIK_TRY_ASSIGN(bool more, reader.next_element());
          if (more) break;
        } else {
          auto name = reader.next_key_in_place();
          if (!name) return Unexpected(std::move(name).error());
          if (*name) {
            frame.key = keys_.get(**name);
            if (frame.key == nullptr) throw ErrorAlreadySet{};
            break;
          }
        }
        value = close_frame();
      }
    }
  }

 private:
  struct Frame {
    // The dict being filled; null for a list, whose items wait on the
    // value stack from `start`.
    PyObject* dict;
    // The key whose value is being read.
    PyObject* key;
    std::size_t start;
  };

  // Drops what a failed read leaves half-built.
  struct Unwind {
    PythonBuilder& builder;
    ~Unwind() {
      for (PyObject* value : builder.values_) Py_DECREF(value);
      builder.values_.clear();
      for (Frame& frame : builder.frames_) {
        Py_XDECREF(frame.dict);
        Py_XDECREF(frame.key);
      }
      builder.frames_.clear();
    }
  };

  // A scalar's new value; null with the Python error set.
  static PyObject* to_python(const json::TextReader::Item& scalar) {
    using Kind = json::TextReader::Item::Kind;
    switch (scalar.kind) {
      case Kind::Null:
        return Py_NewRef(Py_None);
      case Kind::Bool:
        return Py_NewRef(scalar.boolean ? Py_True : Py_False);
      case Kind::PosInt:
        // Integers from 2^63 on become the nearest float, as numbers beyond
        // the 64-bit ranges do in the reader.
        if (scalar.pos_int > static_cast<std::uint64_t>(INT64_MAX)) {
          return PyFloat_FromDouble(static_cast<double>(scalar.pos_int));
        }
        return PyLong_FromLongLong(static_cast<long long>(scalar.pos_int));
      case Kind::NegInt:
        return PyLong_FromLongLong(scalar.neg_int);
      case Kind::Float:
        return PyFloat_FromDouble(scalar.number);
      default:
        break;
    }
    return PyUnicode_FromStringAndSize(scalar.text.data(),
                                       static_cast<Py_ssize_t>(scalar.text.size()));
  }

  // Takes over `value`'s reference.
  void place(PyObject* value) {
    Frame& frame = frames_.back();
    if (frame.dict == nullptr) {
      values_.push_back(value);
      return;
    }
    const int status = PyDict_SetItem(frame.dict, frame.key, value);
    Py_DECREF(value);
    Py_CLEAR(frame.key);
    if (status < 0) throw ErrorAlreadySet{};
  }

  // The container of the innermost frame, finished and taken off the stack.
  PyObject* close_frame() {
    Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.dict != nullptr) return frame.dict;
    const std::size_t count = values_.size() - frame.start;
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(count));
    if (list == nullptr) throw ErrorAlreadySet{};
    for (std::size_t i = 0; i < count; ++i) {
      PyList_SetItem(list, static_cast<Py_ssize_t>(i), values_[frame.start + i]);
    }
    values_.resize(frame.start);
    return list;
  }

  std::vector<PyObject*> values_;
  std::vector<Frame> frames_;
  KeyCache keys_;
};

}  // namespace

Expected<ObjectRef, Error> json_answer_to_python(std::string_view body) {
  CollectorPause pause(body.size() >= kPauseCollectorFrom);
  PythonBuilder builder(body.size());
  return api::read_json_answer(body, builder);
}

}  // namespace orvik::py

// Test hook: the Python value of an engine answer's JSON body; a body that is
// not one JSON value raises ValueError with its failure text.
extern "C" __attribute__((visibility("default"))) PyObject* orvik_test_json_answer_to_python(
    const char* data, Py_ssize_t size) {
  using namespace orvik::py;
  return guard<PyObject*>(nullptr, [&] {
    auto value = json_answer_to_python(std::string_view(data, static_cast<std::size_t>(size)));
    if (!value) throw value_error(value.error().message);
    return std::move(value).value().release();
  });
}
