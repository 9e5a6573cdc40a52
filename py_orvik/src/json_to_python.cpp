// Python objects straight from JSON text, in one pass and without an
// intermediate tree: engine answers can be tens of megabytes.
#include "json_to_python.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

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
// once, too).
class KeyCache {
 public:
  static constexpr std::size_t kMaxLength = 48;

  PyObject* get(const char* data, std::size_t size) {
    std::uint64_t hash = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i) {
      hash = (hash ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
    }
    Entry& entry = entries_[hash & (kSlots - 1)];
    if (entry.object != nullptr && entry.size == size &&
        std::memcmp(entry.bytes, data, size) == 0) {
      Py_INCREF(entry.object);
      return entry.object;
    }
    PyObject* made = PyUnicode_FromStringAndSize(data, static_cast<Py_ssize_t>(size));
    if (made == nullptr) return nullptr;
    Py_XDECREF(entry.object);
    entry.object = made;
    entry.size = size;
    std::memcpy(entry.bytes, data, size);
    Py_INCREF(made);
    return made;
  }

  KeyCache() : entries_(kSlots) {}
  ~KeyCache() {
    for (Entry& entry : entries_) Py_XDECREF(entry.object);
  }
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;

 private:
  static constexpr std::size_t kSlots = 2048;
  struct Entry {
    PyObject* object = nullptr;
    std::size_t size = 0;
    char bytes[kMaxLength];
  };
  std::vector<Entry> entries_;
};

[[noreturn]] void malformed(const char* what) {
  throw value_error(std::string("Failed to parse JSON response: ") + what);
}

class Reader {
 public:
  explicit Reader(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()), scratch_() {}

  ~Reader() {
    for (PyObject* value : values_) Py_XDECREF(value);
    for (Frame& frame : frames_) {
      Py_XDECREF(frame.container);
      Py_XDECREF(frame.key);
    }
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  ObjectRef read() {
    for (;;) {
      skip_space();
      if (p_ == end_) malformed("unexpected end of text");
      char c = *p_;
      if (c == '[') {
        ++p_;
        frames_.push_back(Frame{nullptr, nullptr, values_.size()});
        skip_space();
        if (p_ != end_ && *p_ == ']') {
          ++p_;
          if (finish_container()) break;
        }
        continue;
      }
      if (c == '{') {
        ++p_;
        PyObject* dict = PyDict_New();
        if (dict == nullptr) throw ErrorAlreadySet{};
        frames_.push_back(Frame{dict, nullptr, 0});
        skip_space();
        if (p_ != end_ && *p_ == '}') {
          ++p_;
          if (finish_container()) break;
          continue;
        }
        read_key();
        continue;
      }
      PyObject* scalar = read_scalar();
      if (scalar == nullptr) throw ErrorAlreadySet{};
      if (add_value(scalar)) break;
    }
    skip_space();
    if (p_ != end_) malformed("trailing characters");
    PyObject* result = values_.back();
    values_.pop_back();
    return ObjectRef::steal(result);
  }

 private:
  struct Frame {
    // The dict being filled; null for an array, whose items wait on the
    // value stack from `start`.
    PyObject* container;
    // The key whose value is being read.
    PyObject* key;
    std::size_t start;
  };

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  void expect(char c) {
    skip_space();
    if (p_ == end_ || *p_ != c) malformed("unexpected character");
    ++p_;
  }

  void read_key() {
    expect('"');
    PyObject* key = read_string(true);
    if (key == nullptr) throw ErrorAlreadySet{};
    frames_.back().key = key;
    expect(':');
  }

  // Places a finished value into the enclosing container; true when it is
  // the whole document.
  bool add_value(PyObject* value) {
    for (;;) {
      if (frames_.empty()) {
        values_.push_back(value);
        return true;
      }
      Frame& frame = frames_.back();
      if (frame.container != nullptr) {
        int status = PyDict_SetItem(frame.container, frame.key, value);
        Py_DECREF(value);
        Py_CLEAR(frame.key);
        if (status < 0) throw ErrorAlreadySet{};
        skip_space();
        if (p_ == end_) malformed("unexpected end of text");
        if (*p_ == ',') {
          ++p_;
          read_key();
          return false;
        }
        if (*p_ != '}') malformed("expected ',' or '}'");
        ++p_;
      } else {
        values_.push_back(value);
        skip_space();
        if (p_ == end_) malformed("unexpected end of text");
        if (*p_ == ',') {
          ++p_;
          return false;
        }
        if (*p_ != ']') malformed("expected ',' or ']'");
        ++p_;
      }
      value = close_frame();
    }
  }

  // The container of the innermost frame, finished and taken off the stack.
  PyObject* close_frame() {
    Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.container != nullptr) return frame.container;
    const std::size_t count = values_.size() - frame.start;
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(count));
    if (list == nullptr) throw ErrorAlreadySet{};
    for (std::size_t i = 0; i < count; ++i) {
      PyList_SetItem(list, static_cast<Py_ssize_t>(i), values_[frame.start + i]);
    }
    values_.resize(frame.start);
    return list;
  }

  // An empty container just closed.
  bool finish_container() { return add_value(close_frame()); }

  PyObject* read_scalar() {
    const char c = *p_;
    if (c == '"') {
      ++p_;
      return read_string(false);
    }
    if (c == '-' || (c >= '0' && c <= '9')) return read_number();
    if (literal("true")) return Py_NewRef(Py_True);
    if (literal("false")) return Py_NewRef(Py_False);
    if (literal("null")) return Py_NewRef(Py_None);
    malformed("unexpected character");
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  PyObject* read_number() {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const char* digits = p_;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
      const unsigned digit = static_cast<unsigned>(*p_ - '0');
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      magnitude = magnitude * 10 + digit;
      ++p_;
    }
    if (p_ == digits) malformed("invalid number");
    bool fraction = false;
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) {
      fraction = true;
      if (*p_ == '.') {
        ++p_;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      }
      if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      }
    }
    if (!fraction && !overflow) {
      if (!negative && magnitude <= static_cast<std::uint64_t>(INT64_MAX)) {
        return PyLong_FromLongLong(static_cast<long long>(magnitude));
      }
      if (negative && magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        return PyLong_FromLongLong(static_cast<long long>(0 - magnitude));
      }
    }
    // Fractions, exponents, and integers beyond the 64-bit ranges (those
    // from 2^63 to 2^64 - 1 included) become the nearest double.
    double value = 0;
    auto [end, error] = std::from_chars(start, p_, value);
    if (end != p_) malformed("invalid number");
    if (error == std::errc::result_out_of_range) {
      // from_chars leaves the value alone; strtod gives the infinity or the
      // zero (or the smallest subnormal) that the text rounds to.
      value = std::strtod(std::string(start, p_).c_str(), nullptr);
    } else if (error != std::errc()) {
      malformed("invalid number");
    }
    return PyFloat_FromDouble(value);
  }

  // After the opening quote.
  PyObject* read_string(bool is_key) {
    const char* begin = p_;
    while (p_ != end_ && *p_ != '"' && *p_ != '\\') ++p_;
    if (p_ == end_) malformed("unterminated string");
    if (*p_ == '"') {
      const std::size_t size = static_cast<std::size_t>(p_ - begin);
      ++p_;
      if (is_key && size <= KeyCache::kMaxLength) return keys_.get(begin, size);
      return PyUnicode_FromStringAndSize(begin, static_cast<Py_ssize_t>(size));
    }
    scratch_.assign(begin, p_);
    while (true) {
      if (p_ == end_) malformed("unterminated string");
      char c = *p_++;
      if (c == '"') break;
      if (c != '\\') {
        scratch_.push_back(c);
        continue;
      }
      if (p_ == end_) malformed("unterminated string");
      char e = *p_++;
      switch (e) {
        case '"':
          scratch_.push_back('"');
          break;
        case '\\':
          scratch_.push_back('\\');
          break;
        case '/':
          scratch_.push_back('/');
          break;
        case 'b':
          scratch_.push_back('\b');
          break;
        case 'f':
          scratch_.push_back('\f');
          break;
        case 'n':
          scratch_.push_back('\n');
          break;
        case 'r':
          scratch_.push_back('\r');
          break;
        case 't':
          scratch_.push_back('\t');
          break;
        case 'u':
          append_code_point(read_escape());
          break;
        default:
          malformed("invalid escape");
      }
    }
    // A lone surrogate escape is kept as that code point, as Python's own
    // JSON reader does.
    return PyUnicode_DecodeUTF8(scratch_.data(), static_cast<Py_ssize_t>(scratch_.size()),
                                "surrogatepass");
  }

  std::uint32_t read_hex4() {
    if (end_ - p_ < 4) malformed("invalid escape");
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *p_++;
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<std::uint32_t>(c - 'A' + 10);
      else
        malformed("invalid escape");
    }
    return value;
  }

  std::uint32_t read_escape() {
    std::uint32_t unit = read_hex4();
    if (unit >= 0xD800 && unit <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
      const char* saved = p_;
      p_ += 2;
      std::uint32_t low = read_hex4();
      if (low >= 0xDC00 && low <= 0xDFFF) return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      p_ = saved;
    }
    return unit;
  }

  void append_code_point(std::uint32_t cp) {
    if (cp < 0x80) {
      scratch_.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      scratch_.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      scratch_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      scratch_.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      scratch_.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      scratch_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      scratch_.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      scratch_.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      scratch_.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      scratch_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  const char* p_;
  const char* end_;
  std::string scratch_;
  std::vector<PyObject*> values_;
  std::vector<Frame> frames_;
  KeyCache keys_;
};

}  // namespace

ObjectRef json_text_to_python(std::string_view text) {
  CollectorPause pause(text.size() >= kPauseCollectorFrom);
  Reader reader(text);
  return reader.read();
}

}  // namespace orvik::py

// Test hook: the conversion of an engine answer's JSON text.
extern "C" __attribute__((visibility("default"))) PyObject* orvik_test_json_answer_to_python(
    const char* data, Py_ssize_t size) {
  using namespace orvik::py;
  return guard<PyObject*>(nullptr, [&] {
    return json_text_to_python(std::string_view(data, static_cast<std::size_t>(size))).release();
  });
}
