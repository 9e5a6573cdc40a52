#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <variant>

namespace orvik {

namespace detail {
template <class T, class Variant>
struct is_alternative : std::false_type {};
template <class T, class... Ts>
struct is_alternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {
};
// The closed sets of kinds are built implicitly from any one of their kinds.
template <class T, class Variant>
concept alternative_of = is_alternative<std::remove_cvref_t<T>, Variant>::value;
}  // namespace detail

// The accessors every closed set of kinds offers over its `variant_` member.
// The kinds are declared inside each type, so the type is still incomplete
// where it names this base; the accessors are therefore deduced on use.
template <class Derived>
class KindAccess {
 public:
  std::size_t index() const noexcept { return self().variant_.index(); }
  // The declared name of the current kind, for types that list their names.
  std::string_view variant_name() const noexcept { return Derived::kVariantNames[index()]; }
  const auto& variant() const noexcept { return self().variant_; }
  auto& variant() noexcept { return self().variant_; }
  template <class T>
  bool is() const noexcept {
    return std::holds_alternative<T>(self().variant_);
  }
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&self().variant_);
  }
  template <class T>
  T* get_if() noexcept {
    return std::get_if<T>(&self().variant_);
  }

  friend bool operator==(const KindAccess&, const KindAccess&) = default;

 private:
  const Derived& self() const noexcept { return static_cast<const Derived&>(*this); }
  Derived& self() noexcept { return static_cast<Derived&>(*this); }
};

}  // namespace orvik
