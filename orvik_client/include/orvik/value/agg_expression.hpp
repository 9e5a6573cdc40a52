/*
 * An aggregate expression is stored as one of thirteen kinds held in a single variant. Each kind
 * except Len carries an input expression, and some also carry a flag or a small parameter.
 * Equality of the whole compares the variant, so two values are equal only when they hold the same
 * kind and that kind's own operator== agrees. The written form takes its kind names from
 * kVariantNames by variant index, and reading goes through the deserialize specialisation below.
 */
#pragma once

#include <cstddef>
#include <cstdint>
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

// An aggregate written as an expression: its input is an expression and the
// result stands wherever an expression may.
class AggExpression : public KindAccess<AggExpression> {
 public:
  struct Min {
    ExpressionPtr input;
    bool propagate_nans = false;
    friend bool operator==(const Min& a, const Min& b) {
      // Both the input and the NaN flag must match, so two Mins that differ only in propagate_nans
      // are unequal.
      return detail::same(a.input, b.input) && a.propagate_nans == b.propagate_nans;
    }
  };
  struct Max {
    ExpressionPtr input;
    bool propagate_nans = false;
    friend bool operator==(const Max& a, const Max& b) {
      return detail::same(a.input, b.input) && a.propagate_nans == b.propagate_nans;
    }
  };
  struct First {
    ExpressionPtr input;
    friend bool operator==(const First& a, const First& b) {
      return detail::same(a.input, b.input);
    }
  };
  struct Last {
    ExpressionPtr input;
    friend bool operator==(const Last& a, const Last& b) { return detail::same(a.input, b.input); }
  };
  struct Sum {
    ExpressionPtr input;
    friend bool operator==(const Sum& a, const Sum& b) { return detail::same(a.input, b.input); }
  };
  struct Product {
    ExpressionPtr input;
    friend bool operator==(const Product& a, const Product& b) {
      return detail::same(a.input, b.input);
    }
  };
  // The second element has no name in the written form; it is carried as given.
  struct Count {
    ExpressionPtr input;
    bool flag = false;
    friend bool operator==(const Count& a, const Count& b) {
      return detail::same(a.input, b.input) && a.flag == b.flag;
    }
  };
  struct Mean {
    ExpressionPtr input;
    friend bool operator==(const Mean& a, const Mean& b) { return detail::same(a.input, b.input); }
  };
  struct Median {
    ExpressionPtr input;
    friend bool operator==(const Median& a, const Median& b) {
      return detail::same(a.input, b.input);
    }
  };
  struct StandardDeviation {
    ExpressionPtr input;
    // Defaults to 1 and takes any of 0..255; it is part of equality, so the same input with param
    // 0 and with param 1 gives unequal values.
    std::uint8_t param = 1;
    friend bool operator==(const StandardDeviation& a, const StandardDeviation& b) {
      return detail::same(a.input, b.input) && a.param == b.param;
    }
  };
  struct Variance {
    ExpressionPtr input;
    std::uint8_t param = 1;
    friend bool operator==(const Variance& a, const Variance& b) {
      return detail::same(a.input, b.input) && a.param == b.param;
    }
  };
  // The number of rows in the current context.
  struct Len {
    // Len has no input, so any two Len values are equal.
    friend bool operator==(const Len&, const Len&) = default;
  };
  struct NUnique {
    ExpressionPtr input;
    friend bool operator==(const NUnique& a, const NUnique& b) {
      return detail::same(a.input, b.input);
    }
  };

  // Declaration order fixes the variant indices and the written names.
  using Variant = std::variant<Min, Max, First, Last, Sum, Product, Count, Mean, Median,
                               StandardDeviation, Variance, Len, NUnique>;
  // Entry i names alternative i of Variant, so index 4 is "Sum" and index 9 is
  // "StandardDeviation". A new kind needs its name at the same position.
  static constexpr std::string_view kVariantNames[] = {
      "Min",      "Max",   "First",  "Last",   "Sum",
      "Product",  "Count", "Mean",   "Median", "StandardDeviation",
      "Variance", "Len",   "NUnique"};

  // Stores the decayed type in place, so AggExpression(Sum{e}) holds variant index 4.
  template <detail::alternative_of<Variant> T>
  AggExpression(T&& kind)
      : variant_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(kind)) {}

  friend bool operator==(const AggExpression&, const AggExpression&) = default;

 private:
  // Lets KindAccess reach the private variant_.
  friend class KindAccess<AggExpression>;
  Variant variant_;
};

void serialize(const AggExpression& agg, json::Serializer& out);

}  // namespace orvik

namespace orvik::json {

// Reads every sub-expression through the expression reader.
template <>
Expected<AggExpression, Error> deserialize<AggExpression>(Value&& value);

}  // namespace orvik::json
