#pragma once

#include <string>
#include <utility>

#include "orvik/expected.hpp"

namespace orvik {

// The one failure kind of the core: a message that callers may wrap in
// their own text.
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace orvik
