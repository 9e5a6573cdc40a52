#pragma once

#include <concepts>
#include <type_traits>
#include <utility>
#include <variant>

// A value or the error that prevented it, shaped after C++23's
// std::expected (the same members and the same explicit error
// construction) so that moving to it is a rename. Components report
// failures as values; exceptions appear only at the Python boundary.
namespace orvik {

// An error on its way into an Expected: naming it keeps a returned error
// from ever being taken for a value.
template <class E>
class Unexpected {
 public:
  constexpr explicit Unexpected(E error) : error_(std::move(error)) {}

  constexpr E& error() & noexcept { return error_; }
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

namespace detail {
template <class T>
inline constexpr bool is_unexpected = false;
template <class E>
inline constexpr bool is_unexpected<Unexpected<E>> = true;
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T>
  requires(!std::same_as<std::remove_cvref_t<U>, Expected> &&
           !detail::is_unexpected<std::remove_cvref_t<U>> &&
           std::constructible_from<T, U>) constexpr Expected(U&& value)
      : storage_(std::in_place_index<0>, std::forward<U>(value)) {}

  template <class G>
  requires std::constructible_from<E, const G&>
  constexpr Expected(const Unexpected<G>& failure)
      : storage_(std::in_place_index<1>, failure.error()) {}

  template <class G>
  requires std::constructible_from<E, G>
  constexpr Expected(Unexpected<G>&& failure)
      : storage_(std::in_place_index<1>, std::move(failure).error()) {}

  constexpr bool has_value() const noexcept { return storage_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  constexpr T& value() & { return std::get<0>(storage_); }
  constexpr const T& value() const& { return std::get<0>(storage_); }
  constexpr T&& value() && { return std::get<0>(std::move(storage_)); }
  constexpr T* operator->() { return &value(); }
  constexpr const T* operator->() const { return &value(); }
  constexpr T& operator*() & { return value(); }
  constexpr const T& operator*() const& { return value(); }
  constexpr T&& operator*() && { return std::move(*this).value(); }

  constexpr E& error() & { return std::get<1>(storage_); }
  constexpr const E& error() const& { return std::get<1>(storage_); }
  constexpr E&& error() && { return std::get<1>(std::move(storage_)); }

  template <class U>
  constexpr T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> storage_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr Expected() noexcept = default;

  template <class G>
  requires std::constructible_from<E, const G&>
  constexpr Expected(const Unexpected<G>& failure)
      : storage_(std::in_place_index<1>, failure.error()) {}

  template <class G>
  requires std::constructible_from<E, G>
  constexpr Expected(Unexpected<G>&& failure)
      : storage_(std::in_place_index<1>, std::move(failure).error()) {}

  constexpr bool has_value() const noexcept { return storage_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr void value() const {}

  constexpr E& error() & { return std::get<1>(storage_); }
  constexpr const E& error() const& { return std::get<1>(storage_); }
  constexpr E&& error() && { return std::get<1>(std::move(storage_)); }

 private:
  std::variant<std::monostate, E> storage_;
};

// Stores a read value into `target`, or passes the error on: one reading of
// several that fill the members of a record.
template <class T, class U, class E>
Expected<void, E> assign(T& target, Expected<U, E>&& read) {
  if (!read) return Unexpected(std::move(read).error());
  target = std::move(read).value();
  return {};
}

}  // namespace orvik

// Early return of an error, converted to the enclosing function's error
// type. `ORVIK_TRY(expr)` for any Expected whose value is not needed;
// `ORVIK_TRY_ASSIGN(auto x, expr)` binds the value.
#define ORVIK_CONCAT_INNER(a, b) a##b
#define ORVIK_CONCAT(a, b) ORVIK_CONCAT_INNER(a, b)
#define ORVIK_TRY(expr)                                                                       \
  do {                                                                                        \
    auto&& orvik_try_result_ = (expr);                                                        \
    if (!orvik_try_result_) return ::orvik::Unexpected(std::move(orvik_try_result_).error()); \
  } while (false)
#define ORVIK_TRY_ASSIGN_IMPL(tmp, lhs, expr)                   \
  auto tmp = (expr);                                            \
  if (!tmp) return ::orvik::Unexpected(std::move(tmp).error()); \
  lhs = std::move(tmp).value()
#define ORVIK_TRY_ASSIGN(lhs, expr) \
  ORVIK_TRY_ASSIGN_IMPL(ORVIK_CONCAT(orvik_try_, __LINE__), lhs, expr)
