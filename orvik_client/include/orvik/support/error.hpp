#pragma once

#include <string>
#include <utility>

#include "orvik/expected.hpp"

namespace orvik {

// The one failure kind of the core: a message that callers may wrap in
// their own text.
struct Error {
  std::string message;
  // The work stopped because its caller's stop check said so: no failure
  // to report or recover from, passed on unchanged.
  bool interrupted = false;
  friend bool operator==(const Error&, const Error&) = default;
};

inline Error interrupted_error() {
  return Error{"interrupted", true};
}

}  // namespace orvik
