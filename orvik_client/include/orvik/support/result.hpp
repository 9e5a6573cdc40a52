#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvik {

// The one failure kind of the core: a message that callers may wrap in
// their own text. The core reports failures as values; exceptions appear
// only at the Python boundary.
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

// A value or the failure that prevented it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : storage_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return storage_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(storage_); }
  const T& value() const& { return std::get<0>(storage_); }
  T&& value() && { return std::get<0>(std::move(storage_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  const Error& error() const& { return std::get<1>(storage_); }
  Error&& error() && { return std::get<1>(std::move(storage_)); }

 private:
  std::variant<T, Error> storage_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }
  void value() const noexcept {}
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

// Stores a read value into `target`, or passes the failure on.
template <class T, class U>
Result<void> assign(T& target, Result<U>&& read) {
  if (!read) return std::move(read).error();
  target = std::move(read).value();
  return {};
}

}  // namespace orvik

// Early return of a failure. `ORVIK_TRY(expr)` for Result<void>;
// `ORVIK_TRY_ASSIGN(auto x, expr)` binds the value of a Result<T>.
#define ORVIK_CONCAT_INNER(a, b) a##b
#define ORVIK_CONCAT(a, b) ORVIK_CONCAT_INNER(a, b)
#define ORVIK_TRY(expr)                                                  \
  do {                                                                   \
    auto&& orvik_try_result_ = (expr);                                   \
    if (!orvik_try_result_) return std::move(orvik_try_result_).error(); \
  } while (false)
#define ORVIK_TRY_ASSIGN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                          \
  if (!tmp) return std::move(tmp).error();    \
  lhs = std::move(tmp).value()
#define ORVIK_TRY_ASSIGN(lhs, expr) \
  ORVIK_TRY_ASSIGN_IMPL(ORVIK_CONCAT(orvik_try_, __LINE__), lhs, expr)
