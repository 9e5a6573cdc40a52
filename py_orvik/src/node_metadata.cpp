// NodeMetadata: the two optional annotations a node may carry.
#include "node_metadata.hpp"

#include <orvik/graph/node_metadata.hpp>

#include "binding/convert.hpp"
#include "binding/py_class.hpp"

namespace orvik::py {
namespace {

// The payload stored in each Python `NodeMetadata` object; the repr and the property accessors
// reach `value` through `Class::borrow` and `Class::borrow_mut`.
struct PyNodeMetadata {
  NodeMetadata value;
};
using Class = PyClass<PyNodeMetadata>;

// Positions 0 and 1 follow the parameter order in `kConstructor`. Both default to None, so
// `NodeMetadata()` leaves both fields unset, and the getters then return None.
ObjectRef construct(PyObject* type, const Args& args) {
  PyNodeMetadata made;
  made.value.exclude_from_output = args.optional(0, to_bool);
  made.value.source = args.optional(1, to_string);
  // The object is created with the type the call came through, not a fixed one.
  return Class::create(std::move(made), reinterpret_cast<PyTypeObject*>(type));
}

const FunctionDecl kConstructor{
    {"NodeMetadata",
     {{"exclude_from_output", "bool | None", "None"}, {"source", "str | None", "None"}},
     "None",
     "Metadata associated with a node in the calculation graph.\n\n"
     "Fields:\n"
     "    exclude_from_output: when True, the node's column is left out of the final\n"
     "        output; typically set for internal join columns from local nodes.\n"
     "    source: the origin of the node, such as \"user\", \"local_nodes\" or \"system\".\n\n"
     "Mainly used by the engine; metadata for local nodes in data-view configurations\n"
     "is set automatically."},
    &construct,
    "NodeMetadata"};

// The flag is written in lower case and the source in single quotes. For example, flag true and
// source "user" give `NodeMetadata(exclude_from_output=true, source='user')`, and an empty
// metadata gives `NodeMetadata(exclude_from_output=None, source=None)`.
ObjectRef repr(PyObject* self) {
  SharedRef<PyNodeMetadata> held = Class::borrow(self);
  const NodeMetadata& m = held->value;
  std::string flag = m.exclude_from_output ? (*m.exclude_from_output ? "true" : "false") : "None";
  std::string source = m.source ? "'" + *m.source + "'" : "None";
  return to_python("NodeMetadata(exclude_from_output=" + flag + ", source=" + source + ")");
}

// The nullptr handed to `guard` is the result when the body fails, and a null result is how the
// `tp_repr` slot reports an error.
PyObject* repr_entry(PyObject* self) {
  return guard<PyObject*>(nullptr, [&] { return repr(self).release(); });
}

}  // namespace

// The first call builds the type and stores it with `set_type`. Every later call returns that
// stored type early, so the constructor, slot and properties are registered once.
PyTypeObject* node_metadata_type() {
  if (Class::type() != nullptr) return Class::type();
  ClassBuilder builder("NodeMetadata", sizeof(Instance<PyNodeMetadata>), &Class::dealloc);
  add_constructor<&kConstructor>(builder);
  builder.doc(kConstructor.sig.doc);
  builder.slot(Py_tp_repr, reinterpret_cast<void*>(&repr_entry));
  builder.property(PropertyImpl{
      {"exclude_from_output", "bool | None",
       "Get the exclude_from_output flag.\n\nReturns:\n    True if the column should be excluded "
       "from output, False if it should be included, None if not set.",
       true},
      [](PyObject* self) -> ObjectRef {
        std::optional<bool> flag = Class::borrow(self)->value.exclude_from_output;
        return flag ? to_python_bool(*flag) : none();
      },
      [](PyObject* self, PyObject* value) {
        // Built once and reused. It lets `Args` check the assigned value the same way it checks a
        // call argument, so a wrong type raises the usual conversion error.
        static const Signature setter{"exclude_from_output", {{"value", "bool | None"}}};
        Args args(setter, "NodeMetadata.exclude_from_output", &value, 1, nullptr);
        // Assigning None turns into an empty optional, which clears the flag.
        std::optional<bool> flag = args.optional(0, to_bool);
        Class::borrow_mut(self)->value.exclude_from_output = flag;
      }});
  builder.property(PropertyImpl{
      {"source", "str | None",
       "Get the source of this node.\n\nReturns:\n    The origin of the node, or None if not set.",
       true},
      [](PyObject* self) -> ObjectRef {
        // `held` keeps the shared borrow alive while the string is read and converted.
        SharedRef<PyNodeMetadata> held = Class::borrow(self);
        return held->value.source ? to_python(*held->value.source) : none();
      },
      [](PyObject* self, PyObject* value) {
        static const Signature setter{"source", {{"value", "str | None"}}};
        Args args(setter, "NodeMetadata.source", &value, 1, nullptr);
        std::optional<std::string> source = args.optional(0, to_string);
        // As with the flag, assigning None clears the source.
        Class::borrow_mut(self)->value.source = std::move(source);
      }});
  Class::set_type(builder.build());
  return Class::type();
}

}  // namespace orvik::py
