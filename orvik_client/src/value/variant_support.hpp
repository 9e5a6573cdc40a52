#pragma once

#include <utility>

#include "orvik/support/result.hpp"

namespace orvik::detail {

// A visitor made of lambdas, one per kind or a generic one for the rest.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Stores a read value into `target`, or passes the failure on.
template <class T, class U>
Result<void> assign(T& target, Result<U>&& read) {
  if (!read) return std::move(read).error();
  target = std::move(read).value();
  return {};
}

}  // namespace orvik::detail
