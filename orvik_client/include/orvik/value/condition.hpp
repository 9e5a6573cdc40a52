#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvik/json/read.hpp"
#include "orvik/json/serializer.hpp"
#include "orvik/support/error.hpp"
#include "orvik/value/expression_fwd.hpp"
#include "orvik/value/kind_access.hpp"

namespace orvik {

// A boolean test over expression values. Conditions hold expressions and
// expressions hold conditions, to any depth; children are shared immutable
// nodes (see expression_fwd.hpp).
class Condition : public KindAccess<Condition> {
 public:
  // The flag has no name in the written form: every builder sets it false and
  // the engine gives it its meaning.
  struct Equals {
    ExpressionPtr left;
    ExpressionPtr right;
    bool flag = false;
    friend bool operator==(const Equals& a, const Equals& b) {
      return detail::same(a.left, b.left) && detail::same(a.right, b.right) && a.flag == b.flag;
    }
  };
  struct Less {
    ExpressionPtr left;
    ExpressionPtr right;
    friend bool operator==(const Less& a, const Less& b) {
      return detail::same(a.left, b.left) && detail::same(a.right, b.right);
    }
  };
  struct LessOrEqual {
    ExpressionPtr left;
    ExpressionPtr right;
    friend bool operator==(const LessOrEqual& a, const LessOrEqual& b) {
      return detail::same(a.left, b.left) && detail::same(a.right, b.right);
    }
  };
  struct Greater {
    ExpressionPtr left;
    ExpressionPtr right;
    friend bool operator==(const Greater& a, const Greater& b) {
      return detail::same(a.left, b.left) && detail::same(a.right, b.right);
    }
  };
  struct GreaterOrEqual {
    ExpressionPtr left;
    ExpressionPtr right;
    friend bool operator==(const GreaterOrEqual& a, const GreaterOrEqual& b) {
      return detail::same(a.left, b.left) && detail::same(a.right, b.right);
    }
  };
  // The roles of the three operands are the engine's; they are kept in order.
  struct Between {
    ExpressionPtr first;
    ExpressionPtr second;
    ExpressionPtr third;
    friend bool operator==(const Between& a, const Between& b) {
      return detail::same(a.first, b.first) && detail::same(a.second, b.second) &&
             detail::same(a.third, b.third);
    }
  };
  struct StartsWith {
    ExpressionPtr input;
    std::string text;
    bool flag = false;
    friend bool operator==(const StartsWith& a, const StartsWith& b) {
      return detail::same(a.input, b.input) && a.text == b.text && a.flag == b.flag;
    }
  };
  struct EndsWith {
    ExpressionPtr input;
    std::string text;
    bool flag = false;
    friend bool operator==(const EndsWith& a, const EndsWith& b) {
      return detail::same(a.input, b.input) && a.text == b.text && a.flag == b.flag;
    }
  };
  struct Contains {
    ExpressionPtr input;
    std::string text;
    bool flag = false;
    friend bool operator==(const Contains& a, const Contains& b) {
      return detail::same(a.input, b.input) && a.text == b.text && a.flag == b.flag;
    }
  };
  struct IsEmpty {
    ExpressionPtr input;
    friend bool operator==(const IsEmpty& a, const IsEmpty& b) {
      return detail::same(a.input, b.input);
    }
  };
  struct True {
    friend bool operator==(const True&, const True&) = default;
  };
  struct False {
    friend bool operator==(const False&, const False&) = default;
  };
  struct And {
    std::vector<ConditionPtr> conditions;
    friend bool operator==(const And& a, const And& b) {
      return detail::same(a.conditions, b.conditions);
    }
  };
  struct Or {
    std::vector<ConditionPtr> conditions;
    friend bool operator==(const Or& a, const Or& b) {
      return detail::same(a.conditions, b.conditions);
    }
  };
  struct Not {
    ConditionPtr condition;
    friend bool operator==(const Not& a, const Not& b) {
      return detail::same(a.condition, b.condition);
    }
  };

  // Declaration order fixes the variant indices and the written names.
  using Variant = std::variant<Equals, Less, LessOrEqual, Greater, GreaterOrEqual, Between,
                               StartsWith, EndsWith, Contains, IsEmpty, True, False, And, Or, Not>;
  static constexpr std::string_view kVariantNames[] = {
      "Equals",  "Less",       "LessOrEqual", "Greater",  "GreaterOrEqual",
      "Between", "StartsWith", "EndsWith",    "Contains", "IsEmpty",
      "True",    "False",      "And",         "Or",       "Not"};

  template <detail::alternative_of<Variant> T>
  Condition(T&& kind)
      : variant_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(kind)) {}

  Condition(const Condition&) = default;
  Condition(Condition&&) noexcept = default;
  Condition& operator=(const Condition&) = default;
  Condition& operator=(Condition&&) noexcept = default;
  // Releases arbitrarily deep trees without recursing once per level.
  ~Condition();

  // Structural; shared subtrees compare equal without being walked.
  friend bool operator==(const Condition& a, const Condition& b);

 private:
  friend class KindAccess<Condition>;
  Variant variant_;
};

void serialize(const Condition& condition, json::Serializer& out);

// Reads a condition into a new shared node.
Expected<ConditionPtr, Error> read_condition_ptr(json::Value&& value);

}  // namespace orvik

namespace orvik::json {

template <>
Expected<Condition, Error> deserialize<Condition>(Value&& value);

}  // namespace orvik::json
