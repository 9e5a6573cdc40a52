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

// Stores a read value into `target`, or passes the failure on.
template <class T, class U, class E>
Expected<void, E> assign(T& target, Expected<U, E>&& read) {
  if (!read) return Unexpected(std::move(read).error());
  target = std::move(read).value();
  return {};
}

}  // namespace orvik
