#pragma once

#include <new>
#include <string>
#include <vector>

#include "binding/borrow.hpp"
#include "binding/convert.hpp"
#include "binding/function.hpp"

namespace orvik::py {

namespace detail {
// Freeing an object can free the objects it holds, and those theirs: a
// chain of contexts and branches (each branch holds its context, each
// context the object that opened it) would be freed by one nested call per
// link. Past a fixed nesting an object is queued instead and freed by the
// outermost call, as CPython does for its own containers. `begin_dealloc`
// returns false when it queued `self` for `destroy`; after a true one,
// `end_dealloc` frees what was queued meanwhile.
bool begin_dealloc(PyObject* self, destructor destroy) noexcept;
void end_dealloc() noexcept;
}  // namespace detail

// The memory of one instance of a class that wraps the C++ value `T`.
template <class T>
struct Instance {
  PyObject_HEAD
  BorrowFlag flag;
  T value;
};

// The Python class that wraps `T` (one class per wrapped type). The type
// object is made once by `ClassDef<T>::build` and kept for the life of the
// process.
template <class T>
class PyClass {
 public:
  static PyTypeObject* type() { return type_; }
  static void set_type(PyTypeObject* type) { type_ = type; }

  static bool is_instance(PyObject* object) {
    return type_ != nullptr && PyObject_TypeCheck(object, type_);
  }

  // A new instance of the class (or of `subtype`) holding `value`.
  static ObjectRef create(T value, PyTypeObject* subtype = nullptr) {
    PyTypeObject* tp = subtype ? subtype : type_;
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(tp, Py_tp_alloc));
    ObjectRef object = check(alloc(tp, 0));
    auto* instance = reinterpret_cast<Instance<T>*>(object.get());
    new (&instance->flag) BorrowFlag();
    new (&instance->value) T(std::move(value));
    return object;
  }

  // The instance behind `object`, which must be of this class (the receiver
  // of a method, already checked by Python).
  static Instance<T>* instance(PyObject* object) {
    return reinterpret_cast<Instance<T>*>(object);
  }
  static SharedRef<T> borrow(PyObject* object) {
    Instance<T>* i = instance(object);
    return SharedRef<T>(object, i->flag, i->value);
  }
  static ExclusiveRef<T> borrow_mut(PyObject* object) {
    Instance<T>* i = instance(object);
    return ExclusiveRef<T>(object, i->flag, i->value);
  }

  // An argument that must be an instance of this class (else the binding
  // layer's conversion TypeError).
  static PyObject* expect(PyObject* object, const char* class_name) {
    if (!is_instance(object)) raise_cannot_convert(object, class_name);
    return object;
  }

  static void dealloc(PyObject* self) {
    if (!detail::begin_dealloc(self, &destroy)) return;
    destroy(self);
    detail::end_dealloc();
  }

 private:
  static void destroy(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    auto* i = instance(self);
    i->value.~T();
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
    free_fn(self);
    Py_DECREF(tp);
  }

  static inline PyTypeObject* type_ = nullptr;
};

// A property backed by two plain functions; writes of `del` are refused with
// AttributeError "can't delete attribute".
struct PropertyImpl {
  PropertyDecl decl;
  ObjectRef (*get)(PyObject* self);
  void (*set)(PyObject* self, PyObject* value) = nullptr;
};

// Builds the type object of one class from its declarations, and records
// its signature for the stub and the signature data.
class ClassBuilder {
 public:
  ClassBuilder(std::string name, int basicsize, destructor dealloc);

  // The constructor: a declaration whose body gets the class being
  // instantiated as `self` (a subclass when Python subclasses it).
  ClassBuilder& constructor(const FunctionDecl& decl, newfunc entry);
  ClassBuilder& method(PyMethodDef def, const FunctionDecl& decl);
  ClassBuilder& property(const PropertyImpl& property);
  ClassBuilder& slot(int slot, void* function);
  ClassBuilder& doc(std::string doc);
  ClassBuilder& subclassable();
  ClassBuilder& base(PyTypeObject* base);
  ClassBuilder& stub_line(std::string line);
  ClassBuilder& stub_base(std::string base);
  ClassBuilder& not_exported();
  // Generic in the stub over the type variable `type_var` (which the stub
  // declares, with `default_type` as its default when given, so that the
  // bare class name means the class over that type), and subscriptable at
  // run time as the stub says (`ForkContext[TableBuilder]` in an annotation
  // Python evaluates).
  ClassBuilder& generic(std::string type_var, std::string default_type = {});
  // A class attribute set once the type exists (such a type stays mutable:
  // the limited API has no other way to fill its dict).
  ClassBuilder& class_attribute(std::string name, ObjectRef value, std::string stub_annotation);

  // Makes the type object (kept for the life of the process).
  PyTypeObject* build();

 private:
  ClassSignature signature_;
  int basicsize_;
  unsigned long flags_ = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
  const FunctionDecl* constructor_ = nullptr;
  newfunc constructor_new_ = nullptr;
  PyTypeObject* base_ = nullptr;
  std::vector<PyMethodDef> methods_;
  std::vector<PyGetSetDef> getsets_;
  std::vector<PyType_Slot> slots_;
  std::vector<std::pair<std::string, ObjectRef>> class_attributes_;
};

template <const FunctionDecl* Decl>
ClassBuilder& add_method(ClassBuilder& builder) {
  return builder.method(method_def<Decl>(), *Decl);
}

// The `tp_new` of a class whose constructor is `Decl`: binds the argument
// tuple and dict like a call and runs the body with the class as `self`.
PyObject* construct_with(const FunctionDecl& decl, PyTypeObject* type, PyObject* args,
                         PyObject* kwargs);
template <const FunctionDecl* Decl>
PyObject* tp_new_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return construct_with(*Decl, type, args, kwargs);
}

template <const FunctionDecl* Decl>
ClassBuilder& add_constructor(ClassBuilder& builder) {
  return builder.constructor(*Decl, &tp_new_entry<Decl>);
}

}  // namespace orvik::py
