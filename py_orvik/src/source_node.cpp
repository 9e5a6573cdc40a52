// SourceNode: a source column as an immutable Python value, one subclass per
// variant so that pattern matching on `SourceNode.SqlNode(payload)` works.
#include "source_node.hpp"

#include <orvik/json/writer.hpp>
#include <orvik/support/stack.hpp>
#include <orvik/value/debug_text.hpp>

#include "binding/convert.hpp"
#include "binding/py_class.hpp"
#include "json_values.hpp"

namespace orvik::py {
namespace {

using SourceClass = PyClass<PySourceNode>;
using SqlPayloadClass = PyClass<PySqlValueNode>;
using HttpPayloadClass = PyClass<PyHttpValueNode>;

// Objects are immutable, so they are read without taking a borrow.
const PySourceNode& content(PyObject* self) {
  // The reference points into the Python object's own storage, so it stays valid only while `self`
  // is alive.
  return SourceClass::instance(self)->value;
}

// Every member except `type` refers into the node it was taken from, so a Fields must not outlive
// that node.
struct Fields {
  const char* type;
  const std::string& name;
  DataType data_type;
  const DataViewName& data_view;
};

// A PySourceNode has exactly two alternatives, so anything that is not SQL is HTTP, and the
// std::get below cannot fail.
Fields fields_of(const PySourceNode& node) {
  if (const auto* sql = std::get_if<PySqlValueNode>(&node.value)) {
    return {"sql", sql->name, sql->node.data_type, sql->node.data_view_name};
  }
  const auto& http = std::get<PyHttpValueNode>(node.value);
  return {"http", http.name, http.node.data_type, http.node.data_view_name};
}

// ---- the debug form of HTTP parameters ------------------------------------

void debug_value(DebugFormatter& f, const json::Value& value);

// Writes a brace-enclosed list of quoted keys and debug values. The `first` flag puts ", " only
// between entries, so an empty map gives "{}".
template <class Members>
void debug_members(DebugFormatter& f, const Members& members) {
  f.write("{");
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) f.write(", ");
    first = false;
    f.quoted(key);
    f.write(": ");
    debug_value(f, value);
  }
  f.write("}");
}

// Writes each JSON kind tagged with its name. For example, true gives Bool(true), -2 gives
// Number(-2), and [1, "x"] gives Array [Number(1), String("x")] (strings go through f.quoted).
// Integers are printed exactly; floats use json::format_float.
void debug_value(DebugFormatter& f, const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::Null:
      f.write("Null");
      return;
    case json::Value::Kind::Bool:
      f.write(value.as_bool() ? "Bool(true)" : "Bool(false)");
      return;
    case json::Value::Kind::PosInt:
      f.write("Number(" + std::to_string(value.as_pos_int()) + ")");
      return;
    case json::Value::Kind::NegInt:
      f.write("Number(" + std::to_string(value.as_neg_int()) + ")");
      return;
    case json::Value::Kind::Float:
      f.write("Number(" + json::format_float(value.as_float()) + ")");
      return;
    case json::Value::Kind::String:
      f.write("String(");
      f.quoted(value.as_string());
      f.write(")");
      return;
    case json::Value::Kind::Array: {
      f.write("Array [");
      bool first = true;
      for (const json::Value& element : value.as_array()) {
        if (!first) f.write(", ");
        first = false;
        // The recursion into nested values goes through with_stack, here and in the Object case
        // below.
        with_stack([&] { debug_value(f, element); });
      }
      f.write("]");
      return;
    }
    case json::Value::Kind::Object:
      f.write("Object ");
      with_stack([&] { debug_members(f, value.as_object()); });
      return;
  }
}

// Formats the top-level parameter map like a JSON object, with no "Object " tag in front. repr
// uses this for the params= part.
std::string debug_params(const HttpParams& params) {
  StringDebugSink sink;
  DebugFormatter f(sink, false);
  debug_members(f, params);
  (void)std::move(f).result();  // the sink never fails
  return std::move(sink.text);
}

// ---- SourceNode -------------------------------------------------------------

ObjectRef name(PyObject* self, const Args&) {
  // Both variants have a name, so fields_of serves here without a type test.
  return to_python(fields_of(content(self)).name);
}

const FunctionDecl kName{
    {"name", {}, "str", "The source column's name, as a str"}, &name, "SourceNode"};

// PyDict_SetItemString does not steal the reference, so `value` keeps its own reference. A failure
// becomes a Python exception through check_status.
void set_item(PyObject* dict, const char* key, const ObjectRef& value) {
  check_status(PyDict_SetItemString(dict, key, value.get()));
}

// Builds a new dict on each call, so changing it does not affect the column. Keys come in this
// order: type, name, data_type, data_view, then sql_projection (SQL) or params (HTTP). For
// example, sql_column("amount", "Float", "sales", "amount") gives {"type": "sql", "name":
// "amount", ...}.
ObjectRef to_dict(PyObject* self, const Args&) {
  const PySourceNode& node = content(self);
  const Fields fields = fields_of(node);
  ObjectRef dict = check(PyDict_New());
  set_item(dict.get(), "type", to_python(fields.type));
  set_item(dict.get(), "name", to_python(fields.name));
  set_item(dict.get(), "data_type", to_python(std::string(to_string(fields.data_type))));
  set_item(dict.get(), "data_view", to_python(fields.data_view.str()));
  if (const auto* sql = std::get_if<PySqlValueNode>(&node.value)) {
    set_item(dict.get(), "sql_projection", to_python(sql->node.sql_projection));
  } else {
    // The params become a fresh dict, filled in the iteration order of HttpParams, with each JSON
    // value converted back by json_value_to_python.
    ObjectRef params = check(PyDict_New());
    for (const auto& [key, value] : std::get<PyHttpValueNode>(node.value).node.params) {
      check_status(
          PyDict_SetItem(params.get(), to_python(key).get(), json_value_to_python(value).get()));
    }
    set_item(dict.get(), "params", params);
  }
  return dict;
}

const FunctionDecl kToDict{
    {"to_dict",
     {},
     "typing.Any",
     "Returns a dictionary representation of the column for inspection and testing.\n\n"
     "SQL columns:\n"
     "    {\"type\": \"sql\", \"name\": ..., \"data_type\": ..., \"data_view\": ...,\n"
     "     \"sql_projection\": ...}\n"
     "HTTP columns:\n"
     "    {\"type\": \"http\", \"name\": ..., \"data_type\": ..., \"data_view\": ...,\n"
     "     \"params\": {...}}"},
    &to_dict,
    "SourceNode"};

// Values are inserted as they are, without escaping.
std::string repr_text(const PySourceNode& node) {
  // The head is shared by both variants. For example, the SQL column above gives
  // SqlColumn(name='amount', data_type=..., data_view='sales', sql_projection='amount'), and an
  // HTTP column ends with params={...} in the debug form.
  const Fields f = fields_of(node);
  std::string head = "(name='" + f.name + "', data_type=" + std::string(to_string(f.data_type)) +
                     ", data_view='" + f.data_view.str() + "', ";
  if (const auto* sql = std::get_if<PySqlValueNode>(&node.value)) {
    return "SqlColumn" + head + "sql_projection='" + sql->node.sql_projection + "')";
  }
  return "HttpColumn" + head +
         "params=" + debug_params(std::get<PyHttpValueNode>(node.value).node.params) + ")";
}

// guard turns a C++ exception into a set Python exception and returns nullptr, as the tp_repr slot
// requires.
PyObject* repr_entry(PyObject* self) {
  return guard<PyObject*>(nullptr, [&] { return to_python(repr_text(content(self))).release(); });
}

// ---- the variant classes ----------------------------------------------------

// What differs between the two variant classes: the payload type and the
// names Python shows.
template <class Payload>
struct Variant;
template <>
struct Variant<PySqlValueNode> {
  static constexpr const char* kClass = "SourceNode_SqlNode";
  static constexpr const char* kPayloadClass = "SqlValueNode";
  static constexpr const char* kDoc =
      "An SQL source column, as sql_column() returns it; the class is SourceNode.SqlNode\n\n"
      "Its attribute _0, and its item 0, give its content as an SqlValueNode, from\n"
      "which SourceNode.SqlNode(_0) makes a new source column.";
  static constexpr const char* kPayloadDoc =
      "The content of an SQL source column\n\n"
      "Read from the attribute _0 of a SourceNode.SqlNode; its one use is to make\n"
      "another with SourceNode.SqlNode(_0).";
};
template <>
struct Variant<PyHttpValueNode> {
  static constexpr const char* kClass = "SourceNode_HttpNode";
  static constexpr const char* kPayloadClass = "HttpValueNode";
  static constexpr const char* kDoc =
      "An HTTP source column, as http_column() returns it; the class is SourceNode.HttpNode\n\n"
      "Its attribute _0, and its item 0, give its content as an HttpValueNode, from\n"
      "which SourceNode.HttpNode(_0) makes a new source column.";
  static constexpr const char* kPayloadDoc =
      "The content of an HTTP source column\n\n"
      "Read from the attribute _0 of a SourceNode.HttpNode; its one use is to make\n"
      "another with SourceNode.HttpNode(_0).";
};

// A new payload object holding a copy: every read hands out its own.
template <class Payload>
ObjectRef read_payload(PyObject* self) {
  // std::get cannot fail here: only the variant class for Payload is given this property or item.
  return PyClass<Payload>::create(std::get<Payload>(content(self).value));
}

template <class Payload>
ObjectRef construct_variant(PyObject* type, const Args& args) {
  // Only an instance of the matching payload class is accepted; expect raises the conversion
  // TypeError naming that class. The payload is then copied out of the borrowed object, which
  // stays unchanged.
  Payload payload = args.convert(0, [](PyObject* value) {
    PyClass<Payload>::expect(value, Variant<Payload>::kPayloadClass);
    return *PyClass<Payload>::borrow(value);
  });
  return SourceClass::create(PySourceNode{std::move(payload)},
                             reinterpret_cast<PyTypeObject*>(type));
}

template <class Payload>
const FunctionDecl kConstructVariant{{Variant<Payload>::kClass,
                                      {{"_0", Variant<Payload>::kPayloadClass}},
                                      "None",
                                      Variant<Payload>::kDoc},
                                     &construct_variant<Payload>,
                                     Variant<Payload>::kClass};

// A variant behaves like a one-element tuple: its length is always 1, and item 0 is its payload.
template <class Payload>
ObjectRef length(PyObject*, const Args&) {
  return to_python_u64(1);
}

template <class Payload>
const FunctionDecl kLen{{"__len__", {}, "int"}, &length<Payload>, Variant<Payload>::kClass};

template <class Payload>
ObjectRef get_item(PyObject* self, const Args& args) {
  // Index 0 gives a fresh payload copy. Any other index that converts to u64, such as 1, raises
  // IndexError.
  if (args.convert(0, to_u64) != 0) throw index_error("tuple index out of range");
  return read_payload<Payload>(self);
}

template <class Payload>
const FunctionDecl kGetItem{{"__getitem__", {{"idx", "int"}}, Variant<Payload>::kPayloadClass},
                            &get_item<Payload>,
                            Variant<Payload>::kClass};

// The protocol slots run the same bodies as the methods of the same names.
Py_ssize_t length_slot(PyObject*) {
  // Shared by both variant classes, because the length never depends on the payload.
  return 1;
}

template <class Payload>
PyObject* get_item_slot(PyObject* self, PyObject* key) {
  return guard<PyObject*>(nullptr, [&] {
    // The key is wrapped as the one positional argument of __getitem__, so a conversion error
    // reads as an error in its `idx` argument.
    Args args(kGetItem<Payload>.sig, kGetItem<Payload>.qualname(), &key, 1, nullptr);
    return get_item<Payload>(self, args).release();
  });
}

// A method that stays in the class next to the slot of the same name.
template <const FunctionDecl* Decl>
void add_coexisting_method(ClassBuilder& builder) {
  // Without METH_COEXIST, the slot wrappers made for mp_length and mp_subscript would take the
  // names __len__ and __getitem__ in place of these method definitions.
  PyMethodDef def = method_def<Decl>();
  def.ml_flags |= METH_COEXIST;
  builder.method(def, *Decl);
}

template <class Payload>
PyTypeObject* payload_type(bool exported) {
  // The type is made once. The `exported` flag of the first call decides; later calls return the
  // existing type whatever they pass.
  if (PyClass<Payload>::type() != nullptr) return PyClass<Payload>::type();
  ClassBuilder builder(Variant<Payload>::kPayloadClass, sizeof(Instance<Payload>),
                       &PyClass<Payload>::dealloc);
  builder.doc(Variant<Payload>::kPayloadDoc);
  if (!exported) builder.not_exported();
  PyClass<Payload>::set_type(builder.build());
  return PyClass<Payload>::type();
}

template <class Payload>
PyTypeObject* variant_type(PyTypeObject* base) {
  // Variant instances have the base's layout and dealloc, so SourceClass::instance and create work
  // on them unchanged.
  ClassBuilder builder(Variant<Payload>::kClass, sizeof(Instance<PySourceNode>),
                       &SourceClass::dealloc);
  // Not exported as module attributes: Python reaches these classes only through
  // SourceNode.SqlNode and SourceNode.HttpNode.
  builder.base(base).stub_base("SourceNode").not_exported();
  add_constructor<&kConstructVariant<Payload>>(builder);
  builder.doc(Variant<Payload>::kDoc);
  builder.property(PropertyImpl{{"_0", Variant<Payload>::kPayloadClass}, &read_payload<Payload>});
  // With __match_args__ set to ("_0",), the pattern `case SourceNode.SqlNode(p)` binds p to the _0
  // property.
  builder.class_attribute("__match_args__", check(Py_BuildValue("(s)", "_0")),
                          "typing.ClassVar[tuple[typing.Literal['_0']]]");
  // The mapping slots make len(obj) and obj[0] work; the methods added below keep the named forms
  // with their signatures.
  builder.slot(Py_mp_length, reinterpret_cast<void*>(&length_slot));
  builder.slot(Py_mp_subscript, reinterpret_cast<void*>(&get_item_slot<Payload>));
  add_coexisting_method<&kLen<Payload>>(builder);
  add_coexisting_method<&kGetItem<Payload>>(builder);
  return builder.build();
}

// Set only by source_node_type. wrap_source_node calls that first, so these are never null when it
// reads them.
PyTypeObject* sql_variant = nullptr;
PyTypeObject* http_variant = nullptr;

}  // namespace

PyTypeObject* sql_value_node_type() {
  return payload_type<PySqlValueNode>(true);
}

PyTypeObject* source_node_type() {
  // Memoized, so the variant classes and payload types are built only in the first call.
  if (SourceClass::type() != nullptr) return SourceClass::type();
  ClassBuilder builder("SourceNode", sizeof(Instance<PySourceNode>), &SourceClass::dealloc);
  builder.doc(
      "A source column: made by sql_column() or http_column(), given in a list to\n"
      "TableBuilder()\n\n"
      "It never changes. name() gives its name and to_dict() its content; an SQL\n"
      "column is an instance of SourceNode.SqlNode, an HTTP column of\n"
      "SourceNode.HttpNode.");
  // Must be subclassable, because the two variant classes below derive from it.
  builder.subclassable();
  builder.slot(Py_tp_repr, reinterpret_cast<void*>(&repr_entry));
  add_method<&kName>(builder);
  add_method<&kToDict>(builder);
  // Placeholders that make the type accept the variant classes, which can
  // only be made once the base exists.
  builder.class_attribute("SqlNode", none(), "typing.ClassVar[type[SourceNode_SqlNode]]");
  builder.class_attribute("HttpNode", none(), "typing.ClassVar[type[SourceNode_HttpNode]]");
  PyTypeObject* base = builder.build();
  SourceClass::set_type(base);
  // The SQL payload class is exported, which matches sql_value_node_type; the HTTP payload class
  // is never exported by any call in this code.
  payload_type<PySqlValueNode>(true);
  payload_type<PyHttpValueNode>(false);
  sql_variant = variant_type<PySqlValueNode>(base);
  http_variant = variant_type<PyHttpValueNode>(base);
  PyObject* base_object = reinterpret_cast<PyObject*>(base);
  // This replaces the None placeholders, so SourceNode.SqlNode and SourceNode.HttpNode now name
  // the variant classes.
  check_status(
      PyObject_SetAttrString(base_object, "SqlNode", reinterpret_cast<PyObject*>(sql_variant)));
  check_status(
      PyObject_SetAttrString(base_object, "HttpNode", reinterpret_cast<PyObject*>(http_variant)));
  return base;
}

ObjectRef wrap_source_node(PySourceNode node) {
  // Called for its side effect: it makes sure the classes exist and that sql_variant and
  // http_variant are set.
  source_node_type();
  PyTypeObject* type =
      std::holds_alternative<PySqlValueNode>(node.value) ? sql_variant : http_variant;
  return SourceClass::create(std::move(node), type);
}

PySourceNode extract_source_node(PyObject* value) {
  // The function returns by value, so the caller gets a copy of the object's content, and the
  // object itself is never changed.
  SourceClass::expect(value, "SourceNode");
  return content(value);
}

}  // namespace orvik::py
