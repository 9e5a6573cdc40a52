/*
 * Declares the string operations a value expression can apply, as one closed set: each alternative
 * struct holds its operands as shared sub-expression pointers, plus plain flags where one is
 * needed, and compares them pairwise through `detail::same`. `StringFn` wraps exactly one
 * alternative in `variant_`, which `KindAccess` reaches as a friend. `kVariantNames` gives each
 * alternative its written name by variant index. The free `serialize` and the `deserialize`
 * specialization carry a `StringFn` to and from JSON; the reader takes every operand through the
 * expression reader.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "orvik/json/read.hpp"
#include "orvik/json/serializer.hpp"
#include "orvik/support/error.hpp"
#include "orvik/value/expression_fwd.hpp"
#include "orvik/value/kind_access.hpp"

namespace orvik {

// One string operation on a sub-expression; the engine evaluates it.
class StringFn : public KindAccess<StringFn> {
 public:
  struct Zfill {
    ExpressionPtr input;
    ExpressionPtr len;
    friend bool operator==(const Zfill& a, const Zfill& b) {
      // Equal only when both operands match under `detail::same`; the other alternatives compare
      // the same way, field by field.
      return detail::same(a.input, b.input) && detail::same(a.len, b.len);
    }
  };
  struct Uppercase {
    ExpressionPtr input;
    friend bool operator==(const Uppercase& a, const Uppercase& b) {
      return detail::same(a.input, b.input);
    }
  };
  struct Lowercase {
    ExpressionPtr input;
    friend bool operator==(const Lowercase& a, const Lowercase& b) {
      return detail::same(a.input, b.input);
    }
  };
  struct ReplaceN {
    ExpressionPtr input;
    ExpressionPtr pattern;
    ExpressionPtr value;
    // Carried to the engine as given and compared in equality; nothing here reads it.
    bool literal = false;
    // Absent replaces every match; zero and negative counts are carried as given.
    std::optional<std::int64_t> n;
    friend bool operator==(const ReplaceN& a, const ReplaceN& b) {
      return detail::same(a.input, b.input) && detail::same(a.pattern, b.pattern) &&
             detail::same(a.value, b.value) && a.literal == b.literal && a.n == b.n;
    }
  };
  // This alternative and the next two have the same fields; only their variant index and written
  // name tell them apart.
  struct StripChars {
    ExpressionPtr input;
    ExpressionPtr chars;
    friend bool operator==(const StripChars& a, const StripChars& b) {
      return detail::same(a.input, b.input) && detail::same(a.chars, b.chars);
    }
  };
  struct StripCharsEnd {
    ExpressionPtr input;
    ExpressionPtr chars;
    friend bool operator==(const StripCharsEnd& a, const StripCharsEnd& b) {
      return detail::same(a.input, b.input) && detail::same(a.chars, b.chars);
    }
  };
  struct StripCharsStart {
    ExpressionPtr input;
    ExpressionPtr chars;
    friend bool operator==(const StripCharsStart& a, const StripCharsStart& b) {
      return detail::same(a.input, b.input) && detail::same(a.chars, b.chars);
    }
  };
  struct StripPrefix {
    ExpressionPtr input;
    ExpressionPtr prefix;
    friend bool operator==(const StripPrefix& a, const StripPrefix& b) {
      return detail::same(a.input, b.input) && detail::same(a.prefix, b.prefix);
    }
  };
  struct StripSuffix {
    ExpressionPtr input;
    ExpressionPtr suffix;
    friend bool operator==(const StripSuffix& a, const StripSuffix& b) {
      return detail::same(a.input, b.input) && detail::same(a.suffix, b.suffix);
    }
  };

  // Declaration order fixes the variant indices and the written names.
  using Variant = std::variant<Zfill, Uppercase, Lowercase, ReplaceN, StripChars, StripCharsEnd,
                               StripCharsStart, StripPrefix, StripSuffix>;
  // Entry i names alternative i of `Variant`, so a new alternative needs its name at the same
  // position here.
  static constexpr std::string_view kVariantNames[] = {
      "Zfill",         "Uppercase",       "Lowercase",   "ReplaceN",   "StripChars",
      "StripCharsEnd", "StripCharsStart", "StripPrefix", "StripSuffix"};

  // Accepts only alternatives of `Variant` and is not explicit, so an alternative converts to a
  // `StringFn` directly; `remove_cvref_t` makes a const or lvalue argument pick the same
  // alternative as a plain value.
  template <detail::alternative_of<Variant> T>
  StringFn(T&& kind)
      : variant_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(kind)) {}

  // Compares `variant_`: different alternatives are never equal; the same alternative uses its own
  // operator==.
  friend bool operator==(const StringFn&, const StringFn&) = default;

 private:
  friend class KindAccess<StringFn>;
  Variant variant_;
};

// Writes the variant name from `kVariantNames` with the alternative's fields.
void serialize(const StringFn& fn, json::Serializer& out);

}  // namespace orvik

namespace orvik::json {

// Reads every sub-expression through the expression reader.
template <>
Expected<StringFn, Error> deserialize<StringFn>(Value&& value);

}  // namespace orvik::json
