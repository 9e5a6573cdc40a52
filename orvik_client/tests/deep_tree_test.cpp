// Trees have no depth limit: every Python operator adds a level. Building,
// writing, reading, comparing and releasing a million levels must neither
// overflow the stack nor recurse in the destructor.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvik/graph/node.hpp"
#include "orvik/graph/node_writer.hpp"
#include "orvik/json/writer.hpp"
#include "orvik/test_support/deep_input.hpp"
#include "orvik/value/condition.hpp"
#include "orvik/value/expression.hpp"

namespace orvik {
namespace {

using test_support::repeated;

#if defined(__SANITIZE_ADDRESS__)
// Sanitized frames are several times larger: a quarter of the depth still
// crosses several stack switches without gigabytes of stack per test.
constexpr std::size_t kDepth = 250'000;
#else
constexpr std::size_t kDepth = 1'000'000;
#endif

ExpressionPtr column(std::string_view name) {
  return share(Expression(PredicateValue(PredicateValue::Node{ValueNodeRef(name)})));
}

Condition not_chain(std::size_t depth, Condition bottom) {
  Condition c = std::move(bottom);
  for (std::size_t i = 0; i < depth; ++i) c = Condition(Condition::Not{share(std::move(c))});
  return c;
}

// ((a + b) + b) + ..., the shape a chain of Python operators builds.
Expression left_deep_sum(std::size_t depth, ExpressionPtr right) {
  Expression e(*column("a"));
  for (std::size_t i = 0; i < depth; ++i) {
    e = Expression(Expression::BinaryExpression{BinaryOperator::Add, share(std::move(e)), right});
  }
  return e;
}

TEST(DeepTree, NotChainIsWrittenComparedAndReleased) {
  Condition chain = not_chain(kDepth, Condition::True{});
  EXPECT_EQ(json::to_json(chain),
            repeated(R"({"Not":)", kDepth) + R"("True")" + repeated("}", kDepth));
  EXPECT_TRUE(chain == not_chain(kDepth, Condition::True{}));
  EXPECT_FALSE(chain == not_chain(kDepth, Condition::False{}));
}

TEST(DeepTree, IndentedSizeIsCountedWithoutWriting) {
  // The indented text would take about 2 * kDepth^2 bytes; only counted.
  Condition chain = not_chain(kDepth, Condition::True{});
  json::SizeCounter counter(json::Layout::Indented);
  serialize(chain, counter);
  // Level i: "{", a line break and 2(i+1) spaces, "\"Not\": ", its child, a
  // line break, 2i spaces and "}".
  const std::uint64_t depth = kDepth;
  EXPECT_EQ(counter.size(), 13 * depth + 2 * depth * (depth - 1) + std::string(R"("True")").size());

  Condition shallow = not_chain(3, Condition::True{});
  json::SizeCounter small(json::Layout::Indented);
  serialize(shallow, small);
  EXPECT_EQ(small.size(), json::to_json(shallow, json::Layout::Indented).size());
}

TEST(DeepTree, IndentedDocumentTooLargeIsRefusedBeforeItIsWritten) {
  // About 2 * kDepth^2 bytes (terabytes) once indented: the writing has to
  // stop at the check point, on whichever of with_stack's threads it is.
  Table table;
  table.table_operations = {table_op::Filter{not_chain(kDepth, Condition::True{})}};
  std::vector<Node> nodes;
  nodes.push_back(Node{NodeName("t"), std::move(table), std::nullopt});
  MemoryBudget budget;
  budget.check_point = std::uint64_t{1} << 20;
  budget.available = [] { return std::optional<std::uint64_t>(std::uint64_t{64} << 20); };
  std::optional<Expected<json::TextBuffer, DocumentTooLarge>> written;
  test_support::run_on_small_stack(
      [&] { written.emplace(write_indented_document_within(nodes, budget)); });
  ASSERT_TRUE(written.has_value());
  ASSERT_FALSE(written->has_value());
  EXPECT_EQ(written->error().size, node_document_size(nodes));
  EXPECT_GT(written->error().size, 2 * std::uint64_t{kDepth} * kDepth);
  EXPECT_EQ(written->error().available, std::uint64_t{64} << 20);
}

TEST(DeepTree, LeftDeepSumIsWrittenComparedAndReleased) {
  ExpressionPtr b = column("b");
  Expression sum = left_deep_sum(kDepth, b);
  std::string text = json::to_json(sum);
  const std::string level_open = R"({"BinaryExpression":{"operator":"Add","left":)";
  const std::string level_close = R"(,"right":{"Value":{"Node":"b"}}}})";
  EXPECT_EQ(text.size(), kDepth * (level_open.size() + level_close.size()) +
                             std::string(R"({"Value":{"Node":"a"}})").size());
  EXPECT_EQ(text.compare(0, level_open.size(), level_open), 0);
  // Separately built, the right operands shared or not: equal all the way down.
  EXPECT_TRUE(sum == left_deep_sum(kDepth, b));
  EXPECT_TRUE(sum == left_deep_sum(kDepth, column("b")));
  EXPECT_FALSE(sum == left_deep_sum(kDepth, column("c")));
}

TEST(DeepTree, CopiesOutliveTheOriginalAndReleaseLast) {
  std::optional<Expression> original = left_deep_sum(kDepth, column("b"));
  Expression copy = *original;
  original.reset();
  EXPECT_EQ(json::to_json(copy).size(), json::to_json(left_deep_sum(kDepth, column("b"))).size());
}

TEST(DeepTree, ExpressionsAndConditionsNestedInTurnAreReleased) {
  // Expression -> Condition -> IsEmpty -> Expression -> ... and lists on the way.
  Expression e(*column("a"));
  for (std::size_t i = 0; i < kDepth / 2; ++i) {
    Condition inner(Condition::IsEmpty{share(std::move(e))});
    Expression wrapped(Condition(Condition::Not{share(std::move(inner))}));
    e = Expression(Expression::Coalesce{{share(std::move(wrapped))}});
  }
  const std::string level = R"({"Coalesce":[{"Condition":{"Not":{"IsEmpty":)";
  std::string text = json::to_json(e);
  EXPECT_EQ(text.compare(0, level.size(), level), 0);
  EXPECT_EQ(text.compare(level.size(), level.size(), level), 0);
}

// {"key": {"key": ... bottom ...}}, built without the text reader's limit.
json::Value nested(std::string_view key, json::Value bottom, std::size_t depth) {
  json::Value value = std::move(bottom);
  for (std::size_t i = 0; i < depth; ++i) {
    json::Object object;
    object.push_back(std::string(key), std::move(value));
    value = json::Value(std::move(object));
  }
  return value;
}

TEST(DeepTree, DeepValuesAreRead) {
  Expected<Condition, Error> read =
      json::deserialize<Condition>(nested("Not", json::Value("True"), kDepth));
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_TRUE(*read == not_chain(kDepth, Condition::True{}));
}

TEST(DeepTree, FailureAtTheBottomOfADeepValueComesBackUnchanged) {
  Expected<Expression, Error> failed =
      json::deserialize<Expression>(nested("Null", json::Value("Maybe"), kDepth));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message.substr(0, 26), "unknown variant `Maybe`, e");
}

}  // namespace
}  // namespace orvik
