#include "binding/args.hpp"

#include <cstring>
#include <optional>

#include "binding/convert.hpp"

namespace orvik::py {
namespace {

std::string plural(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// 'a', 'a' and 'b', 'a', 'b', and 'c': CPython's list of missing names.
std::string name_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() == 2)
        out += " and ";
      else if (i + 1 == names.size())
        out += ", and ";
      else
        out += ", ";
    }
    out += "'" + names[i] + "'";
  }
  return out;
}

}  // namespace

void raise_argument_error(const std::string& name) {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) throw ErrorAlreadySet{};
  if (!PyErr_GivenExceptionMatches(type, PyExc_TypeError)) {
    PyErr_Restore(type, value, traceback);
    throw ErrorAlreadySet{};
  }
  PyErr_NormalizeException(&type, &value, &traceback);
  ObjectRef original_type = ObjectRef::steal(type);
  ObjectRef original = ObjectRef::steal(value);
  ObjectRef original_traceback = ObjectRef::steal(traceback);
  if (original_traceback) PyException_SetTraceback(original.get(), original_traceback.get());
  ObjectRef text = check(PyObject_Str(original.get()));
  // Joined as Python text: the original's may hold a NUL or a lone
  // surrogate, which a C string would cut or UTF-8 could not carry.
  ObjectRef message = check(PyUnicode_FromFormat("argument '%s': %U", name.c_str(), text.get()));
  ObjectRef wrapped = check(PyObject_CallFunctionObjArgs(PyExc_TypeError, message.get(), nullptr));
  // Both calls steal a reference.
  PyException_SetCause(wrapped.get(), ObjectRef(original).release());
  PyException_SetContext(wrapped.get(), original.release());
  // Restored as it is: PyErr_SetObject would replace the context with an
  // exception the caller happens to be handling.
  PyErr_Restore(ObjectRef::borrow(PyExc_TypeError).release(), wrapped.release(), nullptr);
  throw ErrorAlreadySet{};
}

Args::Args(const Signature& sig, const std::string& qualname, PyObject* const* args,
           Py_ssize_t nargs, PyObject* kwnames)
    : sig_(sig), values_(sig.params.size(), nullptr) {
  const std::size_t count = sig.params.size();
  if (static_cast<std::size_t>(nargs) > count) {
    std::size_t required = sig.required_count();
    std::string takes = required == count
                            ? std::to_string(count)
                            : "from " + std::to_string(required) + " to " + std::to_string(count);
    if (count == 0) {
      throw type_error(qualname + "() takes no arguments (" + std::to_string(nargs) + " given)");
    }
    throw type_error(qualname + "() takes " + takes + " positional argument" +
                     (count == 1 && required == count ? "" : "s") + " but " +
                     std::to_string(nargs) + (nargs == 1 ? " was" : " were") + " given");
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) values_[i] = args[i];
  if (kwnames != nullptr) {
    Py_ssize_t nkw = PyTuple_Size(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      PyObject* key = PyTuple_GetItem(kwnames, k);
      std::string key_text = to_string(key);
      std::optional<std::size_t> index;
      for (std::size_t p = 0; p < count; ++p) {
        if (sig.params[p].name == key_text) {
          index = p;
          break;
        }
      }
      if (!index) {
        throw type_error(qualname + "() got an unexpected keyword argument '" + key_text + "'");
      }
      if (values_[*index] != nullptr) {
        throw type_error(qualname + "() got multiple values for argument '" + key_text + "'");
      }
      values_[*index] = args[nargs + k];
    }
  }
  std::vector<std::string> missing;
  for (std::size_t p = 0; p < count; ++p) {
    if (values_[p] == nullptr && !sig.params[p].default_value)
      missing.push_back(sig.params[p].name);
  }
  if (!missing.empty()) {
    throw type_error(qualname + "() missing " +
                     plural(missing.size(), "required positional argument") + ": " +
                     name_list(missing));
  }
}

}  // namespace orvik::py
