// The string enums DataType and JoinMode, their marker protocol and the two
// empty classes PyDataType and PyJoinMode.
#include "enums.hpp"

#include <array>
#include <string_view>

#include "binding/convert.hpp"
#include "binding/py_class.hpp"

namespace orvik::py {
namespace {

struct PyDataType {};
struct PyJoinMode {};

constexpr std::array<std::string_view, 6> kDataTypeNames = {"Int",  "Float", "String",
                                                            "Bool", "Date",  "DateTime"};

template <class T>
PyTypeObject* empty_class(const char* name, const char* doc) {
  if (PyClass<T>::type() == nullptr) {
    ClassBuilder builder(name, sizeof(Instance<T>), &PyClass<T>::dealloc);
    builder.doc(doc);
    PyClass<T>::set_type(builder.build());
  }
  return PyClass<T>::type();
}

template <std::size_t N>
ObjectRef create_str_enum(const char* name, const std::array<std::string_view, N>& members) {
  ObjectRef dict = check(PyDict_New());
  for (std::string_view member : members) {
    ObjectRef text = to_python(std::string(member));
    check_status(PyDict_SetItem(dict.get(), text.get(), text.get()));
  }
  ObjectRef enum_module = check(PyImport_ImportModule("enum"));
  ObjectRef str_enum = check(PyObject_GetAttrString(enum_module.get(), "StrEnum"));
  ObjectRef args = check(Py_BuildValue("(sO)", name, dict.get()));
  // Without `module` the enum machinery guesses it from the calling frame,
  // which here is the import system's.
  ObjectRef kwargs = check(Py_BuildValue("{ss}", "module", "_orvik_ext"));
  ObjectRef cls = check(PyObject_Call(str_enum.get(), args.get(), kwargs.get()));
  if (!PyType_Check(cls.get())) raise_cannot_convert(cls.get(), "PyType");
  return cls;
}

template <std::size_t N>
ClassSignature enum_signature(const char* name, const char* doc, const char* marker,
                              const std::array<std::string_view, N>& members) {
  ClassSignature sig;
  sig.name = name;
  sig.doc = doc;
  sig.bases.push_back("enum.StrEnum");
  for (std::string_view m : members) {
    sig.extra_stub_lines.push_back(std::string(m) + " = \"" + std::string(m) + "\"");
  }
  sig.extra_stub_lines.push_back(std::string(marker) + ": typing.ClassVar[bool]");
  return sig;
}

template <std::size_t N>
void register_enum(ModuleBuilder& module, const char* name, const char* doc, const char* marker,
                   const std::array<std::string_view, N>& members, const char* class_name,
                   PyTypeObject* marker_class) {
  ObjectRef cls = create_str_enum(name, members);
  check_status(PyObject_SetAttrString(cls.get(), "__doc__", to_python(doc).get()));
  check_status(PyObject_SetAttrString(cls.get(), marker, Py_True));
  module.add(name, cls);
  module.add_class(class_name, marker_class);
  SignatureRegistry::instance().add_class(enum_signature(name, doc, marker, members));
}

// The marker protocol: a marked type (the attribute is looked up on the
// type, its value ignored) gives the text of its `value`; an unmarked value
// must itself be a text.
template <class Enum, std::size_t N>
Enum extract_named(PyObject* value, const char* marker,
                   const std::array<std::string_view, N>& names, const char* invalid,
                   const char* unknown) {
  std::string text;
  ObjectRef found =
      ObjectRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), marker));
  if (found) {
    ObjectRef inner = check(PyObject_GetAttrString(value, "value"));
    text = to_string(inner.get());
  } else {
    PyErr_Clear();
    if (!PyUnicode_Check(value)) throw value_error(invalid);
    text = to_string(value);
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<Enum>(i);
  }
  throw value_error(unknown);
}

}  // namespace

PyTypeObject* py_data_type_type() {
  return empty_class<PyDataType>(
      "PyDataType",
      "A name only: it holds nothing and cannot be made. Data types are DataType\n"
      "members or their names.");
}
PyTypeObject* py_join_mode_type() {
  return empty_class<PyJoinMode>(
      "PyJoinMode",
      "A name only: it holds nothing and cannot be made. Join modes are JoinMode\n"
      "members or their names.");
}

void register_data_types_module(ModuleBuilder& module) {
  register_enum(module, "DataType",
                "The data type of a column: Int, Float, String, Bool, Date or DateTime\n\n"
                "A member, or its name as a str, is taken wherever a data_type is.",
                "_orvik_datatype_marker", kDataTypeNames, "PyDataType", py_data_type_type());
}

void register_join_mode_module(ModuleBuilder& module) {
  register_enum(module, "JoinMode",
                "How a join pairs rows: Left, Right, Inner, Cross, Full, Semi or Anti\n\n"
                "A member, or its name as a str, is taken wherever a join_mode is. Semi\n"
                "and Anti keep only the left table's columns.",
                "_orvik_join_mode_marker", kJoinModeNames, "PyJoinMode", py_join_mode_type());
}

DataType extract_data_type(PyObject* value) {
  return extract_named<DataType>(value, "_orvik_datatype_marker", kDataTypeNames,
                                 "Invalid datatype", "Unknown datatype");
}

JoinMode extract_join_mode(PyObject* value) {
  return extract_named<JoinMode>(value, "_orvik_join_mode_marker", kJoinModeNames,
                                 "Invalid join mode", "Unknown join mode");
}

}  // namespace orvik::py

namespace {

// Binds `value` as the one argument of a declaration named after the real
// parameters, so the hooks below raise what a module function would.
template <class Enum>
PyObject* extract_as_argument(PyObject* value, const char* parameter, Enum (*extract)(PyObject*)) {
  using namespace orvik::py;
  return guard<PyObject*>(nullptr, [&] {
    const Signature sig{"extract", {Param{parameter}}};
    Args args(sig, "extract", &value, 1, nullptr);
    Enum result = args.convert(0, extract);
    return to_python_i64(static_cast<std::int64_t>(result)).release();
  });
}

}  // namespace

// Test hooks, reached with ctypes.PyDLL from the Python tests until module
// functions taking these arguments exist: the core enum's number, or the
// Python error of the conversion.
extern "C" __attribute__((visibility("default"))) PyObject* orvik_test_extract_data_type(
    PyObject* value) {
  return extract_as_argument(value, "data_type", &orvik::py::extract_data_type);
}

extern "C" __attribute__((visibility("default"))) PyObject* orvik_test_extract_join_mode(
    PyObject* value) {
  return extract_as_argument(value, "join_mode", &orvik::py::extract_join_mode);
}
