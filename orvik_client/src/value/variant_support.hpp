#pragma once

#include <utility>

#include "orvik/support/error.hpp"

namespace orvik::detail {

// A visitor made of lambdas, one per kind or a generic one for the rest.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace orvik::detail
