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
PyTypeObject* empty_class(const char* name) {
  if (PyClass<T>::type() == nullptr) {
    ClassBuilder builder(name, sizeof(Instance<T>), &PyClass<T>::dealloc);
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
  ObjectRef cls = check(PyObject_CallFunction(str_enum.get(), "sO", name, dict.get()));
  if (!PyType_Check(cls.get())) raise_cannot_convert(cls.get(), "PyType");
  return cls;
}

std::string enum_stub(const char* name, const char* marker, auto const& members) {
  std::string out = std::string("class ") + name + "(enum.StrEnum):\n";
  for (std::string_view m : members) {
    out += "    " + std::string(m) + " = \"" + std::string(m) + "\"\n";
  }
  out += std::string("    ") + marker + ": typing.ClassVar[bool]\n";
  return out;
}

template <std::size_t N>
void register_enum(ModuleBuilder& module, const char* name, const char* marker,
                   const std::array<std::string_view, N>& members, const char* class_name,
                   PyTypeObject* marker_class) {
  ObjectRef cls = create_str_enum(name, members);
  check_status(PyObject_SetAttrString(cls.get(), marker, Py_True));
  module.add(name, cls);
  module.add_class(class_name, marker_class);
  SignatureRegistry::instance().add_stub_preamble(enum_stub(name, marker, members));
}

// The marker protocol: a marked type (the attribute is looked up on the
// type, its value ignored) gives the text of its `value`; an unmarked value
// must itself be a text.
template <class Enum, std::size_t N>
Enum extract_named(PyObject* value, const char* marker, const std::array<std::string_view, N>& names,
                   const char* invalid, const char* unknown) {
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

PyTypeObject* py_data_type_type() { return empty_class<PyDataType>("PyDataType"); }
PyTypeObject* py_join_mode_type() { return empty_class<PyJoinMode>("PyJoinMode"); }

void register_data_types_module(ModuleBuilder& module) {
  register_enum(module, "DataType", "_orvik_datatype_marker", kDataTypeNames, "PyDataType",
                py_data_type_type());
}

void register_join_mode_module(ModuleBuilder& module) {
  register_enum(module, "JoinMode", "_orvik_join_mode_marker", kJoinModeNames, "PyJoinMode",
                py_join_mode_type());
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
