/*
 * Builds heap types from a PyType_Spec. ClassBuilder gathers slots, methods, properties and class
 * attributes, together with a signature record. build() copies these into storage kept for the
 * life of the process and creates the type, then registers the signature. Property accessors and
 * constructors enter through guard, so C++ failures become Python errors. begin_dealloc and
 * end_dealloc bound the recursion of nested frees on each thread by queueing frees past a fixed
 * depth and running them once the outermost free finishes.
 */
#include "binding/py_class.hpp"

#include <deque>
#include <new>
#include <vector>

#include "binding/convert.hpp"

namespace orvik::py {
namespace {

// There is one deque per T, and a deque never moves existing elements when it grows, so each
// returned pointer stays valid for the process.
template <class T>
T* keep(T value) {
  static std::deque<T> kept;
  return &kept.emplace_back(std::move(value));
}

const char* keep_text(std::string text) {
  return keep(std::move(text))->c_str();
}

PyObject* property_get(PyObject* self, void* closure) {
  // The closure is the PropertyImpl copy kept by property(), which lives as long as the type.
  const auto* property = static_cast<const PropertyImpl*>(closure);
  // The Operation has no owner, so a failure that brings no message names only the property.
  return guard<PyObject*>(Operation{{}, property->decl.name}, nullptr,
                          [&] { return property->get(self).release(); });
}

int property_set(PyObject* self, PyObject* value, void* closure) {
  const auto* property = static_cast<const PropertyImpl*>(closure);
  return guard<int>(Operation{{}, property->decl.name}, -1, [&] {
    // Deleting the attribute calls the setter with a null value; that raises AttributeError, and
    // guard returns -1.
    if (value == nullptr) throw attribute_error("can't delete attribute");
    property->set(self, value);
    return 0;
  });
}

// `__class_getitem__`: the generic alias, as for Python's own generic
// classes; the arguments are not checked, as Python checks none either.
PyObject* class_getitem(PyObject* cls, PyObject* arguments) {
  return Py_GenericAlias(cls, arguments);
}

// Nested frees beyond this many are queued.
constexpr int kMaxNestedDeallocs = 32;

// A free put off at the depth limit: the object, and the destructor to run on it later.
struct PendingDealloc {
  PyObject* object;
  destructor destroy;
};

// Only touched with the interpreter lock held; per thread, because a free
// runs on the thread that dropped the last reference.
thread_local int nested_deallocs = 0;
thread_local std::vector<PendingDealloc> pending_deallocs;

}  // namespace

namespace detail {

// Called at the start of a dealloc. False means the object was queued and the caller must return
// without freeing it. With a limit of 32, the 33rd nested free is the first to be queued.
bool begin_dealloc(PyObject* self, destructor destroy) noexcept {
  if (nested_deallocs >= kMaxNestedDeallocs) {
    try {
      pending_deallocs.push_back({self, destroy});
      return false;
    } catch (const std::bad_alloc&) {
      // Without room to queue it, the object is freed here, one level deeper.
    }
  }
  // The depth is counted only when the caller goes on to free, so each true return must be matched
  // by one end_dealloc.
  ++nested_deallocs;
  return true;
}

void end_dealloc() noexcept {
  // Only the outermost free drains the queue. Each queued destructor starts again from depth 1, so
  // its own nested frees may go 31 levels deeper before they are queued.
  if (nested_deallocs == 1) {
    // Each object freed here starts a fresh nesting of its own frees.
    while (!pending_deallocs.empty()) {
      PendingDealloc next = pending_deallocs.back();
      pending_deallocs.pop_back();
      // Frees that this destructor queues land on the same vector, and this loop drains them too,
      // last queued first.
      next.destroy(next.object);
    }
  }
  --nested_deallocs;
}

}  // namespace detail

ClassBuilder::ClassBuilder(std::string name, int basicsize, destructor dealloc)
    : basicsize_(basicsize) {
  signature_.name = std::move(name);
  // dealloc is the first slot; build() appends the others after it.
  slots_.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
}

ClassBuilder& ClassBuilder::constructor(const FunctionDecl& decl, newfunc entry) {
  constructor_ = &decl;
  constructor_new_ = entry;
  signature_.constructor = decl.sig;
  return *this;
}

ClassBuilder& ClassBuilder::method(PyMethodDef def, const FunctionDecl& decl) {
  // A special method declared as a method ("__bool__") replaces the
  // wrapper Python makes for the slot, so its own docstring is the one
  // shown; Python's operations still call the slot.
  const std::string& name = decl.sig.name;
  // The length check leaves out "____", "___" and shorter names, which start and end with the same
  // overlapping underscores.
  if (name.size() > 4 && name.starts_with("__") && name.ends_with("__")) {
    def.ml_flags |= METH_COEXIST;
  }
  methods_.push_back(def);
  signature_.methods.push_back({&decl.sig, decl.is_static});
  return *this;
}

ClassBuilder& ClassBuilder::property(const PropertyImpl& property) {
  // The copy is kept because its address becomes the getset closure and its strings back the name
  // and doc pointers.
  const PropertyImpl* kept = keep(property);
  // A property without a setter is read-only, and an empty doc becomes null.
  getsets_.push_back(PyGetSetDef{
      kept->decl.name.c_str(), property_get, kept->set ? property_set : nullptr,
      kept->decl.doc.empty() ? nullptr : kept->decl.doc.c_str(), const_cast<PropertyImpl*>(kept)});
  signature_.properties.push_back(kept->decl);
  return *this;
}

ClassBuilder& ClassBuilder::slot(int slot, void* function) {
  slots_.push_back({slot, function});
  return *this;
}
ClassBuilder& ClassBuilder::doc(std::string doc) {
  signature_.doc = std::move(doc);
  return *this;
}
ClassBuilder& ClassBuilder::subclassable() {
  flags_ |= Py_TPFLAGS_BASETYPE;
  // The marker goes before any base that stub_base adds.
  signature_.bases.insert(signature_.bases.begin(), "<subclassable>");
  return *this;
}
ClassBuilder& ClassBuilder::base(PyTypeObject* base) {
  base_ = base;
  return *this;
}
ClassBuilder& ClassBuilder::stub_line(std::string line) {
  signature_.extra_stub_lines.push_back(std::move(line));
  return *this;
}
ClassBuilder& ClassBuilder::stub_base(std::string base) {
  signature_.bases.push_back(std::move(base));
  return *this;
}
ClassBuilder& ClassBuilder::not_exported() {
  signature_.exported = false;
  return *this;
}
ClassBuilder& ClassBuilder::generic(std::string type_var, std::string default_type) {
  methods_.push_back(
      PyMethodDef{"__class_getitem__", &class_getitem, METH_O | METH_CLASS, "See PEP 585"});
  signature_.extra_stub_lines.push_back("@classmethod");
  signature_.extra_stub_lines.push_back(
      "def __class_getitem__(cls, item: typing.Any, /) -> types.GenericAlias: ...");
  signature_.type_vars.push_back(TypeVarDecl{std::move(type_var), std::move(default_type)});
  return *this;
}

ClassBuilder& ClassBuilder::class_attribute(std::string name, ObjectRef value,
                                            std::string stub_annotation) {
  signature_.extra_stub_lines.push_back(name + ": " + stub_annotation);
  class_attributes_.emplace_back(std::move(name), std::move(value));
  return *this;
}

PyTypeObject* ClassBuilder::build() {
  // build() works on a copy, so the builder's own slot list holds only what was added to it.
  std::vector<PyType_Slot> slots = slots_;
  const std::string* doc = keep(signature_.docstring());
  if (!doc->empty()) slots.push_back({Py_tp_doc, const_cast<char*>(doc->c_str())});
  if (!methods_.empty()) {
    std::vector<PyMethodDef>* methods = keep(methods_);
    // Null sentinels end the method and getset arrays and go only into the kept copies.
    methods->push_back({nullptr, nullptr, 0, nullptr});
    slots.push_back({Py_tp_methods, methods->data()});
  }
  if (!getsets_.empty()) {
    std::vector<PyGetSetDef>* getsets = keep(getsets_);
    getsets->push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
    slots.push_back({Py_tp_getset, getsets->data()});
  }
  unsigned long flags = flags_;
  // Without a constructor, Python refuses to instantiate the type.
  if (constructor_ == nullptr) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  // Class attributes are set after the type is created, which an immutable type would refuse, so
  // that flag is cleared if flags_ carries it.
  if (!class_attributes_.empty()) flags &= ~static_cast<unsigned long>(Py_TPFLAGS_IMMUTABLETYPE);
  if (constructor_ != nullptr) {
    slots.push_back({Py_tp_new, reinterpret_cast<void*>(constructor_new_)});
  }
  // The zero slot ends the slot array.
  slots.push_back({0, nullptr});
  std::vector<PyType_Slot>* kept_slots = keep(std::move(slots));
  // The "_orvik_ext." prefix makes that the type's __module__, and the part after the last dot its
  // __name__.
  PyType_Spec* spec = keep(PyType_Spec{keep_text("_orvik_ext." + signature_.name), basicsize_, 0,
                                       static_cast<unsigned int>(flags), kept_slots->data()});
  ObjectRef bases;
  // With no base_, the bases stay null and CPython picks the default base.
  if (base_ != nullptr) bases = check(PyTuple_Pack(1, reinterpret_cast<PyObject*>(base_)));
  PyObject* type = PyType_FromSpecWithBases(spec, bases.get());
  if (type == nullptr) throw ErrorAlreadySet{};
  for (auto& [name, value] : class_attributes_) {
    check_status(PyObject_SetAttrString(type, name.c_str(), value.get()));
  }
  // The signature is recorded only after the type and all its attributes were made without error.
  SignatureRegistry::instance().add_class(signature_);
  // The type lives as long as the process, like the module that holds it.
  return reinterpret_cast<PyTypeObject*>(type);
}

PyObject* construct_with(const FunctionDecl& decl, PyTypeObject* type, PyObject* args,
                         PyObject* kwargs) {
  // Failures are named by the class when the declaration has an owner, or otherwise by the
  // function's name.
  const Operation operation{{}, decl.owner.empty() ? decl.sig.name : decl.owner};
  return guard<PyObject*>(operation, nullptr, [&] {
    std::vector<PyObject*> values;
    Py_ssize_t nargs = PyTuple_Size(args);
    // These are borrowed pointers into the argument tuple, which outlives the call.
    for (Py_ssize_t i = 0; i < nargs; ++i) values.push_back(PyTuple_GetItem(args, i));
    ObjectRef kwnames;
    // Keyword values are appended after the positional ones and match the names in kwnames in
    // order, the vectorcall layout that Args reads.
    if (kwargs != nullptr && PyDict_Size(kwargs) > 0) {
      kwnames = check(PyTuple_New(PyDict_Size(kwargs)));
      Py_ssize_t pos = 0, k = 0;
      PyObject *key = nullptr, *value = nullptr;
      while (PyDict_Next(kwargs, &pos, &key, &value)) {
        // PyTuple_SetItem steals a reference, so each key gets one of its own first.
        check_status(PyTuple_SetItem(kwnames.get(), k++, ObjectRef::borrow(key).release()));
        values.push_back(value);
      }
    }
    Args bound(decl.sig, decl.owner.empty() ? decl.sig.name : decl.owner, values.data(), nargs,
               kwnames.get());
    // The body gets the type as its receiver, and its new reference goes straight back to Python.
    return decl.body(reinterpret_cast<PyObject*>(type), bound).release();
  });
}

}  // namespace orvik::py
