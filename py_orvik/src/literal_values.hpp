#pragma once

#include <optional>
#include <type_traits>

#include <orvik/value/predicate_value.hpp>

#include "binding/error.hpp"

namespace orvik::py {

// One step of a chain of conversion attempts: the result, or nothing when
// the conversion raised a Python error (which is discarded).
template <class Convert>
auto attempt(Convert&& convert) -> std::optional<std::invoke_result_t<Convert&>> {
  try {
    return convert();
  } catch (const PythonException&) {
  } catch (const ErrorAlreadySet&) {
    PyErr_Clear();
  }
  return std::nullopt;
}

// A floating-point literal. NaN and the infinities are refused with
// ValueError: the JSON writer has no form for them (it writes null), so a
// document holding one would not read back.
PredicateValue float_literal(double value);

}  // namespace orvik::py
