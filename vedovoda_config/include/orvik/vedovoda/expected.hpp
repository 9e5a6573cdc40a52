/*
 * Holds either a result or the failure that replaced it, kept in a variant whose index 0 is the
 * value and index 1 the error. Callers test ok() or the bool conversion, then read value() or
 * error().
 */
#pragma once

#include <optional>
#include <utility>
#include <variant>

namespace orvik::vedovoda {

// A value or the failure that prevented it. The store reports failures as
// values; nothing here throws across its API.
template <class T, class E>
class [[nodiscard]] Expected {
 public:
  // in_place_index picks the slot by position, so the construction stays unambiguous even when T
  // converts to E.
  Expected(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
  Expected(E error) : storage_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return storage_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // std::get throws std::bad_variant_access when the error is held instead, so test ok() first.
  T& value() & { return std::get<0>(storage_); }
  const T& value() const& { return std::get<0>(storage_); }
  T&& value() && { return std::get<0>(std::move(storage_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const& { return std::get<1>(storage_); }
  E&& error() && { return std::get<1>(std::move(storage_)); }

 private:
  std::variant<T, E> storage_;
};

// A void success carries nothing, so only an optional error is kept; default construction means
// success.
template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  Expected(E error) : error_(std::in_place, std::move(error)) {}

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }

  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace orvik::vedovoda
