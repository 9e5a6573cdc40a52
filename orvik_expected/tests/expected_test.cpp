#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "orvik/expected.hpp"

namespace orvik {
namespace {

struct Narrow {
  std::string text;
};
struct Wide {
  std::string text;
  Wide(Narrow narrow) : text("wide: " + narrow.text) {}
};

Expected<int, Narrow> parse_digit(char c) {
  if (c < '0' || c > '9') return Unexpected(Narrow{std::string(1, c)});
  return c - '0';
}

// An error of the callee's type passes on as the caller's, converted.
Expected<int, Wide> sum_of_digits(const std::string& text) {
  int sum = 0;
  for (char c : text) {
    ORVIK_TRY_ASSIGN(int digit, parse_digit(c));
    sum += digit;
  }
  return sum;
}

Expected<void, Wide> all_digits(const std::string& text) {
  for (char c : text) ORVIK_TRY(parse_digit(c));
  return {};
}

TEST(Expected, ValueAndErrorOfTheSameTypeStayApart) {
  const Expected<std::string, std::string> value = std::string("v");
  const Expected<std::string, std::string> error = Unexpected(std::string("e"));
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, "v");
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error(), "e");
  EXPECT_EQ(error.value_or("fallback"), "fallback");
}

TEST(Expected, EarlyReturnsConvertTheError) {
  EXPECT_EQ(sum_of_digits("123").value(), 6);
  EXPECT_EQ(sum_of_digits("1x3").error().text, "wide: x");
  EXPECT_TRUE(all_digits("42"));
  EXPECT_EQ(all_digits("4?").error().text, "wide: ?");
}

TEST(Expected, MoveOnlyValuesMoveOut) {
  Expected<std::unique_ptr<int>, std::string> held = std::make_unique<int>(7);
  std::unique_ptr<int> taken = std::move(held).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 7);
}

}  // namespace
}  // namespace orvik
