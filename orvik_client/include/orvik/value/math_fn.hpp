/*
 * Describes a numeric operation over expression children as one kind of a std::variant. KindAccess
 * supplies the index, name and typed accessors over variant_, serialize writes a function out, and
 * the deserialize specialization reads one back. Children are shared ExpressionPtr nodes compared
 * through detail::same, so the same shared subtree matches without being walked.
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
#include "orvik/value/rank.hpp"

namespace orvik {

// A numeric function of one expression, a logarithm to a fixed base, a power
// or a rank; the engine computes it.
class MathFn : public KindAccess<MathFn> {
 public:
  struct Abs {
    ExpressionPtr input;
    friend bool operator==(const Abs& a, const Abs& b) { return detail::same(a.input, b.input); }
  };
  struct NaturalLog {
    ExpressionPtr input;
    friend bool operator==(const NaturalLog& a, const NaturalLog& b) {
      return detail::same(a.input, b.input);
    }
  };
  struct Exp {
    ExpressionPtr input;
    friend bool operator==(const Exp& a, const Exp& b) { return detail::same(a.input, b.input); }
  };
  struct Log {
    ExpressionPtr input;
    // Compared with ==, so a NaN base never equals itself and 0.0 equals -0.0.
    double base = 0.0;
    friend bool operator==(const Log& a, const Log& b) {
      return detail::same(a.input, b.input) && a.base == b.base;
    }
  };
  struct Pow {
    ExpressionPtr input;
    // The exponent is an expression of its own, where Log's base is a fixed number.
    ExpressionPtr power;
    friend bool operator==(const Pow& a, const Pow& b) {
      return detail::same(a.input, b.input) && detail::same(a.power, b.power);
    }
  };
  struct Sqrt {
    ExpressionPtr input;
    friend bool operator==(const Sqrt& a, const Sqrt& b) { return detail::same(a.input, b.input); }
  };
  struct Sin {
    ExpressionPtr input;
    friend bool operator==(const Sin& a, const Sin& b) { return detail::same(a.input, b.input); }
  };
  struct Cos {
    ExpressionPtr input;
    friend bool operator==(const Cos& a, const Cos& b) { return detail::same(a.input, b.input); }
  };
  struct Tan {
    ExpressionPtr input;
    friend bool operator==(const Tan& a, const Tan& b) { return detail::same(a.input, b.input); }
  };
  struct ArcSin {
    ExpressionPtr input;
    friend bool operator==(const ArcSin& a, const ArcSin& b) {
      return detail::same(a.input, b.input);
    }
  };
  struct ArcCos {
    ExpressionPtr input;
    friend bool operator==(const ArcCos& a, const ArcCos& b) {
      return detail::same(a.input, b.input);
    }
  };
  struct ArcTan {
    ExpressionPtr input;
    friend bool operator==(const ArcTan& a, const ArcTan& b) {
      return detail::same(a.input, b.input);
    }
  };
  struct Rank {
    ExpressionPtr input;
    RankOptions rank_options;
    // An absent seed and a present 0 are different values under optional's equality.
    std::optional<std::uint64_t> seed;
    friend bool operator==(const Rank& a, const Rank& b) {
      return detail::same(a.input, b.input) && a.rank_options == b.rank_options && a.seed == b.seed;
    }
  };

  // Declaration order fixes the variant indices and the written names.
  using Variant = std::variant<Abs, NaturalLog, Exp, Log, Pow, Sqrt, Sin, Cos, Tan, ArcSin, ArcCos,
                               ArcTan, Rank>;
  // KindAccess::variant_name indexes this array by variant index, so its length and order must
  // track Variant exactly; for example index 3 gives "Log".
  static constexpr std::string_view kVariantNames[] = {
      "Abs", "NaturalLog", "Exp",    "Log",    "Pow",    "Sqrt", "Sin",
      "Cos", "Tan",        "ArcSin", "ArcCos", "ArcTan", "Rank"};

  // Implicit, so any one kind converts to a MathFn; remove_cvref_t makes a const lvalue Pow select
  // the Pow alternative.
  template <detail::alternative_of<Variant> T>
  MathFn(T&& kind) : variant_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(kind)) {}

  // Compares the held kind's index first, then that kind's own operator==; the KindAccess base
  // holds no state and always compares equal.
  friend bool operator==(const MathFn&, const MathFn&) = default;

 private:
  friend class KindAccess<MathFn>;
  // Read and written by KindAccess through the friend declaration.
  Variant variant_;
};

void serialize(const MathFn& fn, json::Serializer& out);

}  // namespace orvik

namespace orvik::json {

// Reads every sub-expression through the expression reader.
template <>
Expected<MathFn, Error> deserialize<MathFn>(Value&& value);

}  // namespace orvik::json
