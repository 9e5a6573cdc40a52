// Finishing only the nodes appended since the last build must give exactly
// the list that finishing everything again gives. Each test compares with a
// plain re-implementation of the whole-list rules, applied from scratch.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "graph_cases.hpp"
#include "orvik/dsl/built_prefix.hpp"
#include "orvik/dsl/fork_builder.hpp"
#include "orvik/dsl/table_builder.hpp"
#include "orvik/dsl/unpivot_builder.hpp"
#include "orvik/graph/node_refs.hpp"
#include "orvik/graph/node_writer.hpp"

namespace orvik::dsl {
namespace {

using testing::col;
using testing::col_of;
using testing::ref;

// The whole-list rules: first node of each name, then source columns merged
// into the first of their (column, data view), references re-pointed.
std::vector<Node> finish_from_scratch(std::vector<Node> nodes) {
  std::vector<Node> unique;
  std::unordered_set<NodeName> seen;
  for (Node& node : nodes) {
    if (seen.insert(node.name).second) unique.push_back(std::move(node));
  }
  std::unordered_map<SourceColumnKey, NodeName> first;
  std::unordered_map<NodeName, NodeName> survivors;
  for (const Node& node : unique) {
    std::optional<SourceColumnKey> key = source_column_key(node);
    if (!key) continue;
    auto [it, inserted] = first.try_emplace(*key, node.name);
    if (!inserted) survivors.emplace(node.name, it->second);
  }
  auto redirect = visitor_fn([&](ValueNodeRef& r) {
    auto it = survivors.find(r.node);
    if (it != survivors.end()) r.node = it->second;
  });
  std::vector<Node> out;
  for (Node& node : unique) {
    if (survivors.contains(node.name)) continue;
    visit_value_node_refs_mut(node.spec, redirect);
    out.push_back(std::move(node));
  }
  return out;
}

// What `build` of the builder must give.
std::vector<Node> expected_build(const TableBuilder& builder) {
  std::vector<Node> nodes = builder.nodes();
  nodes.push_back(Node{builder.node_name(), builder.table(), std::nullopt});
  return finish_from_scratch(std::move(nodes));
}

std::string document(const std::vector<Node>& nodes) {
  return write_node_document(nodes);
}

Node sql(std::string_view name, std::string_view view, std::string_view column) {
  return into_node(SqlValueNode{"p", DataViewName(view), DataType::Int, ColumnName(column)},
                   NodeName(name));
}

Node http(std::string_view name, std::string_view view, std::string_view column) {
  return into_node(HttpValueNode{{}, DataViewName(view), DataType::String, ColumnName(column)},
                   NodeName(name));
}

// A table reading `inputs`, with a Select whose expressions read them again,
// so that references sit both in the inputs and in an operation.
Node table_node(std::string_view name, std::vector<ValueNodeRef> inputs) {
  table_op::Select select;
  for (const ValueNodeRef& input : inputs) {
    select.columns.emplace_back(input.column, col_of(input.node.view(), input.column.view()));
  }
  return Node{NodeName(name), Table{std::move(inputs), {std::move(select)}}, std::nullopt};
}

Node join_node(std::string_view name, ValueNodeRef left, ValueNodeRef right) {
  return Node{NodeName(name),
              Join{left.node,
                   right.node,
                   JoinMode::Inner,
                   {{col_of(left.node.view(), left.column.view()),
                     col_of(right.node.view(), right.column.view())}},
                   "_r",
                   std::nullopt,
                   std::nullopt},
              std::nullopt};
}

using Rounds = std::vector<std::vector<Node>>;

// Appends each round to one list finished incrementally and to one finished
// from scratch, comparing after every round.
void expect_same_as_from_scratch(const Rounds& rounds, const std::string& what) {
  std::vector<Node> incremental;
  std::vector<Node> reference;
  BuiltPrefix built;
  for (std::size_t round = 0; round < rounds.size(); ++round) {
    incremental.insert(incremental.end(), rounds[round].begin(), rounds[round].end());
    reference.insert(reference.end(), rounds[round].begin(), rounds[round].end());
    built.finish(incremental);
    reference = finish_from_scratch(std::move(reference));
    ASSERT_EQ(document(incremental), document(reference)) << what << ", round " << round;
    ASSERT_EQ(built.size(), incremental.size()) << what;
  }
}

struct RoundsCase {
  const char* what;
  Rounds rounds;
};

TEST(IncrementalBuild, MatchesFinishingFromScratch) {
  const RoundsCase cases[] = {
      {"nothing appended", {{sql("s", "V", "c")}, {}, {}}},
      {"a later node repeats an earlier name",
       {{sql("s", "V", "c"), table_node("t", {ref("s", "c")})},
        {table_node("s", {ref("t", "c")}), sql("t", "W", "x"), sql("u", "W", "x")}}},
      {"a later source merges into an earlier one; later references follow",
       {{sql("s1", "V", "c"), table_node("t1", {ref("s1", "c")})},
        {http("s2", "V", "c"), table_node("t2", {ref("s2", "c"), ref("t1", "c")}),
         join_node("j", ref("s2", "c"), ref("t1", "c"))}}},
      {"an earlier node names in advance a source that is merged away",
       {{sql("s1", "V", "c"), table_node("t1", {ref("s1", "c"), ref("later", "c")}),
         join_node("j", ref("later", "c"), ref("s1", "c"))},
        {table_node("t2", {ref("t1", "c")})},
        {sql("later", "V", "c"), table_node("t3", {ref("later", "c")})}}},
      {"a name named in advance is borne by a kept node, which later absorbs others",
       {{table_node("t1", {ref("x", "c")})},
        {sql("x", "V", "c")},
        {sql("y", "V", "c"), table_node("t2", {ref("y", "c")})}}},
      {"a name merged away comes back as a kept node",
       {{sql("s1", "V", "c"), table_node("t1", {ref("s2", "c")})},
        {sql("s2", "V", "c"), table_node("t2", {ref("s2", "c")})},
        {table_node("s2", {ref("s1", "c")}), table_node("t3", {ref("s2", "c")})}}},
      {"within one round, a merged node's name is repeated after it",
       {{sql("s1", "V", "c")},
        {sql("s2", "V", "c"), table_node("s2", {ref("s1", "c")}),
         table_node("t", {ref("s2", "c")})}}},
      {"chains of merges across rounds",
       {{table_node("t0", {ref("a", "c"), ref("b", "c"), ref("c", "c")})},
        {sql("a", "V", "c")},
        {sql("b", "V", "c"), table_node("t1", {ref("b", "c"), ref("c", "c")})},
        {http("c", "V", "c"), sql("d", "W", "c"), sql("e", "W", "c")}}},
      {"references held by a generic node",
       {{Node{NodeName("g"),
              testing::probe({ref("m", "c"), ref("k", "c")}, testing::cond(R"("True")")),
              std::nullopt},
         sql("k", "V", "c")},
        {sql("m", "V", "c")}}},
  };
  for (const RoundsCase& c : cases) expect_same_as_from_scratch(c.rounds, c.what);
}

// ---- random rounds -----------------------------------------------------------

constexpr const char* kNames[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
constexpr const char* kViews[] = {"V", "W"};
constexpr const char* kColumns[] = {"c", "d"};

template <std::size_t N>
const char* pick(std::mt19937& rng, const char* const (&from)[N]) {
  return from[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
}

ValueNodeRef random_ref(std::mt19937& rng) {
  return ref(pick(rng, kNames), pick(rng, kColumns));
}

// A node of a small pool of names, views and columns, so that names repeat,
// sources merge, and tables name nodes that come only later.
Node random_node(std::mt19937& rng, std::string_view name) {
  switch (std::uniform_int_distribution<int>(0, 4)(rng)) {
    case 0:
      return sql(name, pick(rng, kViews), pick(rng, kColumns));
    case 1:
      return http(name, pick(rng, kViews), pick(rng, kColumns));
    case 2:
      return join_node(name, random_ref(rng), random_ref(rng));
    case 3:
      return Node{NodeName(name), Union{{NodeName(pick(rng, kNames))}, std::nullopt}, std::nullopt};
    default: {
      std::vector<ValueNodeRef> inputs;
      for (int i = std::uniform_int_distribution<int>(0, 3)(rng); i > 0; --i) {
        inputs.push_back(random_ref(rng));
      }
      return table_node(name, std::move(inputs));
    }
  }
}

TEST(IncrementalBuild, MatchesFinishingFromScratchOverRandomRounds) {
  std::mt19937 rng(20261213);
  for (int sequence = 0; sequence < 2000; ++sequence) {
    Rounds rounds(std::uniform_int_distribution<std::size_t>(1, 6)(rng));
    for (auto& round : rounds) {
      for (int i = std::uniform_int_distribution<int>(0, 4)(rng); i > 0; --i) {
        round.push_back(random_node(rng, pick(rng, kNames)));
      }
    }
    expect_same_as_from_scratch(rounds, "sequence " + std::to_string(sequence));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// ---- builders ----------------------------------------------------------------

// A small builder over source nodes of the pool; its table reads them and
// one name of the pool that may come only later.
TableBuilder random_side(std::mt19937& rng, int serial) {
  std::vector<Node> nodes;
  Table table;
  for (int i = std::uniform_int_distribution<int>(1, 3)(rng); i > 0; --i) {
    Node node = random_node(rng, pick(rng, kNames));
    if (std::optional<SourceColumnKey> key = source_column_key(node)) {
      table.value_nodes.push_back(ValueNodeRef(node.name, key->column));
    }
    nodes.push_back(std::move(node));
  }
  table.value_nodes.push_back(random_ref(rng));
  std::string name = std::uniform_int_distribution<int>(0, 3)(rng) == 0
                         ? pick(rng, kNames)
                         : "side" + std::to_string(serial);
  return TableBuilder(std::move(nodes), std::move(table), BranchId(name));
}

// Joins `right` into `left` and checks the new node list: the left side
// built, the right side built, the Join node.
void join_and_check(TableBuilder& left, TableBuilder right, bool with_columns_from) {
  std::vector<Node> expected = expected_build(left);
  std::vector<Node> right_expected = expected_build(right);
  expected.insert(expected.end(), right_expected.begin(), right_expected.end());
  if (with_columns_from) {
    left.with_columns_from_in_place(std::move(right), {}, JoinMode::Left, {{col("c"), col("c")}});
  } else {
    left.join_in_place(std::move(right), JoinMode::Inner, {{col("c"), col("d")}}, std::nullopt);
  }
  std::vector<Node> nodes = left.nodes();
  ASSERT_FALSE(nodes.empty());
  ASSERT_TRUE(std::holds_alternative<Join>(nodes.back().spec));
  nodes.pop_back();
  ASSERT_EQ(document(nodes), document(expected));
}

TEST(IncrementalBuild, BuildersMatchFinishingFromScratchOverRandomOperations) {
  std::mt19937 rng(1213);
  int serial = 0;
  for (int sequence = 0; sequence < 300; ++sequence) {
    SCOPED_TRACE("sequence " + std::to_string(sequence));
    TableBuilder builder = random_side(rng, ++serial);
    std::optional<TableBuilder> snapshot;
    for (int step = 0; step < 12; ++step) {
      switch (std::uniform_int_distribution<int>(0, 10)(rng)) {
        case 0:
        case 1:
          join_and_check(builder, random_side(rng, ++serial), false);
          break;
        case 2:
          // A copy shares every name with the builder.
          if (snapshot) join_and_check(builder, *snapshot, false);
          snapshot = builder;
          break;
        case 3: {
          // A right side that remembers builds of its own.
          TableBuilder right = random_side(rng, ++serial);
          join_and_check(right, random_side(rng, ++serial), false);
          join_and_check(builder, std::move(right), false);
          break;
        }
        case 4:
          join_and_check(builder, random_side(rng, ++serial), true);
          break;
        case 5: {
          // The current table takes the name of a node it may already have.
          const std::vector<Node>& nodes = builder.nodes();
          builder.set_name(BranchId(nodes.empty() || rng() % 2
                                        ? std::string(pick(rng, kNames))
                                        : std::string(nodes[rng() % nodes.size()].name.view())));
          break;
        }
        case 6: {
          std::vector<TableBuilder> inputs;
          inputs.push_back(std::move(builder));
          inputs.push_back(random_side(rng, ++serial));
          builder = TableBuilder::union_of(std::move(inputs));
          break;
        }
        case 7:
          builder.group_by_in_place(GroupBy{{ref("", "c")}, {}, testing::cond(R"("True")")});
          break;
        case 8: {
          UnPivotBuilder unpivot(std::move(builder));
          unpivot.add_retained_column("c").add_column_mapping("d", "value");
          builder = std::move(unpivot).into_table();
          break;
        }
        case 9: {
          // The forked builder is built when the fork closes, after a
          // branch joined to a side of its own.
          ForkBranchBuilder branch = std::move(builder).fork().add_branch();
          join_and_check(branch.builder, random_side(rng, ++serial), false);
          if (::testing::Test::HasFatalFailure()) return;
          builder = std::move(branch).finish().union_into();
          break;
        }
        default: {
          // Finished nodes changed in place: renamed to a name of the pool.
          std::vector<Node>& nodes = builder.nodes();
          if (!nodes.empty()) nodes[rng() % nodes.size()].name = NodeName(pick(rng, kNames));
          break;
        }
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
    const std::vector<Node> expected = expected_build(builder);
    ASSERT_EQ(document(std::move(builder).build()), document(expected));
  }
}

TEST(IncrementalBuild, ACopyBuildsLikeTheOriginal) {
  TableBuilder original({sql("s1", "V", "c")}, Table{{ref("s1", "c")}, {}}, BranchId("t1"));
  original.join_in_place(
      TableBuilder({sql("s2", "V", "c")}, Table{{ref("s2", "c"), ref("late", "c")}, {}},
                   BranchId("t2")),
      JoinMode::Left, {{col("c"), col("c")}}, std::nullopt);
  original.join_in_place(
      TableBuilder({sql("late", "V", "c")}, Table{{ref("late", "c")}, {}}, BranchId("t3")),
      JoinMode::Left, {{col("c"), col("c")}}, std::nullopt);
  const std::vector<Node> expected = expected_build(original);

  TableBuilder copy = original;
  EXPECT_EQ(document(std::move(copy).build()), document(expected));
  EXPECT_EQ(document(std::move(original).build()), document(expected));
}

}  // namespace
}  // namespace orvik::dsl
