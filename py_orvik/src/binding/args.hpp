#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/error.hpp"
#include "binding/signature.hpp"

namespace orvik::py {

// Re-raises the Python error in flight (after a failed conversion of the
// argument `name`): a TypeError becomes TypeError "argument '{name}': {message}"
// with the original as its cause; any other error passes unchanged.
[[noreturn]] void raise_argument_error(const std::string& name);

// The arguments of one call, bound to the parameters of a signature:
// borrowed references valid for the call, null where an optional parameter
// was not given.
class Args {
 public:
  // Binds a vectorcall argument list; raises CPython's usual TypeErrors for
  // missing, repeated and unexpected arguments.
  Args(const Signature& sig, const std::string& qualname, PyObject* const* args, Py_ssize_t nargs,
       PyObject* kwnames);

  // The argument or null when it was not given.
  PyObject* get(std::size_t i) const { return values_[i]; }
  // Given and not None.
  bool present(std::size_t i) const { return values_[i] != nullptr && values_[i] != Py_None; }
  const std::string& name(std::size_t i) const { return sig_.params[i].name; }

  // Runs `convert` on argument i; a TypeError it raises is re-raised with the
  // argument's name (see raise_argument_error).
  template <class Convert>
  auto convert(std::size_t i, Convert&& convert) const
      -> decltype(convert(std::declval<PyObject*>())) {
    try {
      return convert(values_[i]);
    } catch (...) {
      if (caught_thread_exit()) throw;
      set_python_error_from_current_exception(Operation{{}, sig_.name});
      raise_argument_error(name(i));
    }
  }

  // The same for an optional parameter: std::nullopt when absent or None.
  template <class Convert>
  auto optional(std::size_t i, Convert&& convert) const
      -> std::optional<decltype(convert(std::declval<PyObject*>()))> {
    if (!present(i)) return std::nullopt;
    return this->convert(i, std::forward<Convert>(convert));
  }

 private:
  const Signature& sig_;
  std::vector<PyObject*> values_;
};

}  // namespace orvik::py
