// Finishing only the nodes appended since the last build must give exactly
// the list that finishing everything again gives, and refuse exactly what it
// refuses. Each test compares with a plain re-implementation of the
// whole-list rules, applied from scratch.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dsl_cases.hpp"
#include "orvik/dsl/built_prefix.hpp"
#include "orvik/dsl/fork_builder.hpp"
#include "orvik/dsl/gen_rand_id.hpp"
#include "orvik/dsl/table_builder.hpp"
#include "orvik/dsl/unpivot_builder.hpp"
#include "orvik/graph/node_refs.hpp"
#include "orvik/graph/node_writer.hpp"

namespace orvik::dsl {
namespace {

using testing::col;
using testing::col_of;
using testing::pick;
using testing::ref;

using Finished = Expected<std::vector<Node>, NameClash>;

// The whole-list rules: first node of each name (a later one of that name
// must equal it, else the list is refused naming it), then each source
// column merged into the first one reading the same thing, the references
// naming it re-pointed (a table's own column named so stays).
Finished finish_from_scratch(std::vector<Node> nodes) {
  std::vector<Node> unique;
  std::unordered_map<NodeName, std::size_t> seen;
  for (Node& node : nodes) {
    auto [it, inserted] = seen.try_emplace(node.name, unique.size());
    if (inserted) {
      unique.push_back(std::move(node));
    } else if (!(unique[it->second] == node)) {
      return Unexpected(NameClash{node.name, "refused"});
    }
  }
  std::vector<const Node*> first;
  std::unordered_map<NodeName, NodeName> survivors;
  for (const Node& node : unique) {
    if (!source_column_key(node)) continue;
    auto same = std::find_if(first.begin(), first.end(),
                             [&](const Node* earlier) { return reads_the_same(*earlier, node); });
    if (same == first.end()) {
      first.push_back(&node);
    } else {
      survivors.emplace(node.name, (*same)->name);
    }
  }
  auto redirect = visitor_fn([&](ValueNodeRef& r) {
    auto it = survivors.find(r.node);
    if (it != survivors.end()) r.node = it->second;
  });
  std::vector<Node> out;
  for (Node& node : unique) {
    if (survivors.contains(node.name)) continue;
    visit_node_refs_mut(node.spec, redirect);
    out.push_back(std::move(node));
  }
  return out;
}

// A builder's nodes, then its current table as the node it becomes.
std::vector<Node> with_table(const TableBuilder& builder) {
  std::vector<Node> nodes = builder.nodes().to_vector();
  nodes.push_back(Node{builder.node_name(), builder.table(), std::nullopt});
  return nodes;
}

// What `build` of the builder must give.
Finished expected_build(const TableBuilder& builder) {
  return finish_from_scratch(with_table(builder));
}

std::string document(const std::vector<Node>& nodes) {
  return write_node_document(nodes);
}

std::string document(const NodeList& nodes) {
  return write_node_document(nodes.to_vector());
}

// The document, or the name a refusal gives.
std::string document(const Finished& finished) {
  return finished ? document(*finished) : "refused: " + finished.error().name.str();
}

std::vector<Node> concat(std::vector<Node> front, const std::vector<Node>& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

// What may not change when an operation is refused: what the builder
// builds, its name and its columns.
std::string state_of(const TableBuilder& builder) {
  std::string state = document(expected_build(builder)) + "\n" + builder.name().str();
  for (const ColumnName& column : builder.column_names()) state += "," + column.str();
  return state;
}

Node sql(std::string_view name, std::string_view view, std::string_view column,
         std::string projection = "p") {
  return into_node(
      SqlValueNode{std::move(projection), DataViewName(view), DataType::Int, ColumnName(column)},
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

// The pools random nodes draw from, small so that names repeat and sources
// merge; the lookups checked ask every name of the pool.
constexpr const char* kNames[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
constexpr const char* kViews[] = {"V", "W"};
constexpr const char* kColumns[] = {"c", "d"};
constexpr const char* kProjections[] = {"p", "q"};

// What a meeting asks the record of a finished list must be what a search
// of the list finds: whether an SQL source reads a column of a view
// otherwise than a probe, and the first one picking what the probe picks.
void expect_queries_as_searched(const BuiltPrefix& built, const NodeList& nodes,
                                const std::string& what) {
  for (const char* view : {"V", "W"}) {
    for (const char* projection : {"p", "q", "r"}) {
      for (const char* column : {"c", "d"}) {
        const Node probe = sql("probe", view, column, projection);
        const bool otherwise = std::any_of(nodes.begin(), nodes.end(), [&](const Node& node) {
          return is_query_source(node) && source_column_key(node) == source_column_key(probe) &&
                 !picks_the_same(node, probe);
        });
        ASSERT_EQ(built.query_reads_otherwise(nodes, probe, nullptr), otherwise)
            << what << ", " << view << "." << column << " by " << projection;
      }
      const Node probe = sql("probe", view, "other", projection);
      const auto alike = std::find_if(nodes.begin(), nodes.end(), [&](const Node& node) {
        return is_query_source(node) && picks_the_same(node, probe);
      });
      ASSERT_EQ(built.query_reading_alike(nodes, probe), alike == nodes.end() ? nullptr : &*alike)
          << what << ", " << view << " by " << projection;
    }
  }
}

// The record finds each name where a search through the list from its
// first node does: the same position, or none.
void expect_positions_as_searched(const BuiltPrefix& built, const NodeList& nodes,
                                  const std::string& what) {
  std::vector<NodeName> names(std::begin(kNames), std::end(kNames));
  for (const Node& node : nodes) names.push_back(node.name);
  for (const NodeName& name : names) {
    auto first = std::find_if(nodes.begin(), nodes.end(),
                              [&](const Node& node) { return node.name == name; });
    const std::optional<std::size_t> searched =
        first == nodes.end() ? std::nullopt : std::optional<std::size_t>(first - nodes.begin());
    ASSERT_EQ(built.position_of(nodes, name), searched) << what << ", " << name.view();
  }
}

// What a join's incoming side refers to, as far as the record asks: every
// name its references name.
BuiltPrefix::Incoming incoming_of(const std::vector<Node>& side) {
  BuiltPrefix::Incoming incoming;
  auto refer = visitor_fn([&](const ValueNodeRef& r) { incoming.referred.push_back(r.node); });
  for (const Node& node : side) visit_node_refs(node.spec, refer);
  return incoming;
}

// How a round joins the list.
enum class Put {
  // After its last node.
  After,
  // Before its first (as closing a fork puts its branches).
  Before,
  // After its last node as a join's incoming side: finished on its own
  // first, then taken in as it stands where it joins the finished nodes so
  // (`incoming_joins`), finished with them otherwise.
  Incoming,
};

// Adds each round to one list finished incrementally and to one finished
// from scratch, comparing after every round, each round put as `put` says
// (after the last node where it says nothing). A refused round must be
// refused by both, naming the same name, and leave the list and its record
// as they were; it is then taken off again. Counts in `taken_in` the
// incoming rounds that the record took in as they stand first.
void expect_same_as_from_scratch(const Rounds& rounds, const std::string& what,
                                 const std::vector<Put>& put = {},
                                 std::size_t* taken_in = nullptr) {
  NodeList incremental;
  std::vector<Node> reference;
  BuiltPrefix built;
  for (std::size_t round = 0; round < rounds.size(); ++round) {
    // A copy shares the nodes, and the refused round goes back to it.
    const NodeList kept = incremental;
    const std::size_t finished_before = built.size();
    const Put how = round < put.size() ? put[round] : Put::After;
    const bool in_front = how == Put::Before;
    // An incoming side that does not finish on its own never meets a list.
    const Finished side =
        how == Put::Incoming ? finish_from_scratch(rounds[round]) : Finished(rounds[round]);
    const std::vector<Node>& nodes = side ? *side : rounds[round];
    if (in_front) {
      incremental.prepend(NodeList(nodes));
      built.prepended(nodes.size());
    } else {
      for (const Node& node : nodes) incremental.push_back(node);
    }
    const bool incoming = how == Put::Incoming && side && built.front() == 0;
    if (incoming) built.incoming_after(kept.size(), incremental.size(), incoming_of(nodes));
    const std::vector<Node> added = incremental.to_vector();
    const bool indexed_before = built.indexed();
    Expected<void, NameClash> finished = built.finish(incremental);
    if (incoming && !indexed_before && built.indexed() && taken_in != nullptr) ++*taken_in;
    Finished expected =
        finish_from_scratch(in_front ? concat(nodes, reference) : concat(reference, nodes));
    ASSERT_EQ(finished.has_value(), expected.has_value()) << what << ", round " << round;
    if (!expected) {
      ASSERT_EQ(finished.error().name, expected.error().name) << what << ", round " << round;
      ASSERT_EQ(document(incremental), document(added)) << what << ", round " << round;
      ASSERT_EQ(built.size(), finished_before) << what;
      incremental = kept;
      // The record counts the nodes put in front, which went.
      if (in_front) built.clear();
      continue;
    }
    reference = std::move(expected).value();
    ASSERT_EQ(document(incremental), document(reference)) << what << ", round " << round;
    ASSERT_EQ(built.front(), 0u) << what;
    ASSERT_EQ(built.size(), incremental.size()) << what;
    // Asked after every round, the record's index of SQL sources takes in
    // those of the next round, in front or after; a copy of the record
    // answers of its own.
    expect_queries_as_searched(built, incremental, what + ", round " + std::to_string(round));
    expect_queries_as_searched(BuiltPrefix(built), incremental,
                               what + ", a copy after round " + std::to_string(round));
    expect_positions_as_searched(built, incremental, what + ", round " + std::to_string(round));
  }
}

struct RoundsCase {
  const char* what;
  Rounds rounds;
  // How each round goes in (after the last node where it says nothing).
  std::vector<Put> put = {};
};

constexpr Put A = Put::After;
constexpr Put B = Put::Before;
constexpr Put I = Put::Incoming;

TEST(IncrementalBuild, MatchesFinishingFromScratch) {
  const RoundsCase cases[] = {
      {"nothing appended", {{sql("s", "V", "c")}, {}, {}}},
      {"a later node repeats an earlier one",
       {{sql("s", "V", "c"), table_node("t", {ref("s", "c")})},
        {sql("s", "V", "c"), table_node("t", {ref("s", "c")}), sql("u", "W", "x"),
         sql("u", "W", "x")}}},
      {"a later node of an earlier name differs: refused, later rounds go on",
       {{sql("s", "V", "c"), table_node("t", {ref("s", "c")})},
        {sql("u", "W", "x"), table_node("s", {ref("t", "c")})},
        {sql("u", "W", "x"), sql("t", "W", "x")},
        {sql("u", "W", "x"), table_node("t", {ref("s", "c")})}}},
      {"two new nodes of one name differ",
       {{sql("s", "V", "c")}, {sql("u", "V", "x"), sql("u", "W", "x")}, {sql("u", "W", "x")}}},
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
      {"within one round, a merged node is repeated after it",
       {{sql("s1", "V", "c")},
        {sql("s2", "V", "c"), sql("s2", "V", "c"), table_node("t", {ref("s2", "c")})}}},
      {"within one round, a merged node's name is given to another node",
       {{sql("s1", "V", "c")},
        {sql("s2", "V", "c"), table_node("s2", {ref("s1", "c")}),
         table_node("t", {ref("s2", "c")})}}},
      {"chains of merges across rounds",
       {{table_node("t0", {ref("a", "c"), ref("b", "c"), ref("c", "c")})},
        {sql("a", "V", "c")},
        {sql("b", "V", "c"), table_node("t1", {ref("b", "c"), ref("c", "c")})},
        {http("c", "V", "c"), sql("d", "W", "c"), sql("e", "W", "c")}}},
      {"sources of one column read differently are never merged",
       {{sql("s1", "V", "c"), table_node("t1", {ref("s1", "c"), ref("s2", "c")})},
        {sql("s2", "V", "c", "q"), http("s3", "V", "c"), table_node("t2", {ref("s2", "c")})},
        {sql("s4", "V", "c", "q"), http("s5", "V", "c"), table_node("t3", {ref("s4", "c")})}}},
      {"nodes put before the finished ones join them",
       {{sql("s1", "V", "c"), table_node("t1", {ref("s1", "c")})},
        {sql("s0", "W", "d"), table_node("t0", {ref("s0", "d"), ref("t1", "c")})},
        {table_node("t2", {ref("t0", "c")})}},
       {A, B, A}},
      {"a source put before reads what a finished one reads: the finished one merges into it",
       {{sql("s1", "V", "c"), table_node("t1", {ref("s1", "c")})},
        {sql("s0", "V", "c"), table_node("t0", {ref("s0", "c")})},
        {table_node("t2", {ref("s1", "c")})}},
       {A, B, A}},
      {"two sources put before read one thing",
       {{sql("s1", "V", "c")},
        {sql("s2", "W", "c"), sql("s3", "W", "c"), table_node("t", {ref("s3", "c")})}},
       {A, B}},
      {"a node put before bears a finished node's name, alike or not",
       {{sql("s", "V", "c"), table_node("t1", {ref("s", "c")})},
        {sql("s", "V", "c"), table_node("t0", {ref("s", "c")})},
        {table_node("t1", {ref("t0", "c")})},
        {sql("u", "V", "d")}},
       {A, B, B, B}},
      {"a node put before names a node that comes later and merges away",
       {{sql("s1", "V", "c")},
        {table_node("t0", {ref("late", "c")})},
        {sql("late", "V", "c"), table_node("t2", {ref("late", "c")})}},
       {A, B, A}},
      {"a node after an incoming side bears one of its names: refused where it differs",
       {{sql("s", "V", "c"), table_node("t", {ref("s", "c")})},
        {sql("u", "W", "x"), table_node("v", {ref("u", "x")})},
        {table_node("u", {ref("s", "c")})},
        {sql("u", "W", "x"), table_node("v", {ref("u", "x")}), table_node("w", {ref("v", "x")})}},
       {A, I, A, A}},
      {"a source after an incoming side reads what one of its sources reads: merged into it",
       {{sql("s", "V", "c")},
        {sql("u", "W", "x"), table_node("v", {ref("u", "x")})},
        {http("h", "V", "x"), sql("u2", "W", "x"), table_node("t2", {ref("u2", "x")})}},
       {A, I, A}},
      {"an incoming side names in advance a source that comes later and merges away",
       {{sql("s", "V", "c")},
        {table_node("v", {ref("late", "c")}), join_node("j", ref("s", "c"), ref("late", "c"))},
        {sql("late", "V", "c"), table_node("t", {ref("late", "c")})}},
       {A, I, A}},
      {"an incoming side bears a name named in advance, its source later absorbing another",
       {{table_node("t0", {ref("x", "c")})},
        {sql("x", "V", "c")},
        {sql("y", "V", "c"), table_node("t2", {ref("y", "c")})}},
       {A, I, A}},
      {"an incoming side bearing a finished name or reading what a finished source reads",
       {{sql("s", "V", "c"), table_node("t", {ref("s", "c")})},
        {sql("s2", "V", "c"), table_node("t2", {ref("s2", "c")})},
        {sql("u", "W", "x")},
        {table_node("t", {ref("u", "x")})}},
       {A, I, I, I}},
      {"nodes put before an incoming side taken in bear its names or read what it reads",
       {{sql("s", "V", "c")},
        {sql("u", "W", "x"), table_node("v", {ref("u", "x")})},
        {sql("s0", "W", "d"), table_node("t0", {ref("s0", "d"), ref("v", "x")})},
        {sql("u0", "W", "x"), table_node("v0", {ref("u0", "x")})},
        {sql("w", "V", "e"), table_node("w2", {ref("w", "e")})},
        {table_node("w2", {ref("s", "c")})}},
       {A, I, B, B, I, B}},
      {"references held by a generic node",
       {{Node{NodeName("g"),
              testing::probe({ref("m", "c"), ref("k", "c")}, testing::cond(R"("True")")),
              std::nullopt},
         sql("k", "V", "c")},
        {sql("m", "V", "c")}}},
  };
  for (const RoundsCase& c : cases) expect_same_as_from_scratch(c.rounds, c.what, c.put);
}

// ---- random rounds -----------------------------------------------------------

ValueNodeRef random_ref(std::mt19937& rng) {
  return ref(pick(rng, kNames), pick(rng, kColumns));
}

// A node of a small pool of names, views and columns, so that names repeat,
// sources merge, and tables name nodes that come only later.
Node any_node(std::mt19937& rng, std::string_view name) {
  switch (std::uniform_int_distribution<int>(0, 4)(rng)) {
    case 0:
      return sql(name, pick(rng, kViews), pick(rng, kColumns), pick(rng, kProjections));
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

// Mostly the node a name stood for the first time it was drawn (a repeat
// that builds into one node), sometimes another (a repeat refused).
class NodePool {
 public:
  Node draw(std::mt19937& rng, std::string_view name) {
    auto it = first_.find(std::string(name));
    if (it != first_.end() && std::uniform_int_distribution<int>(0, 3)(rng) != 0) {
      return it->second;
    }
    Node node = any_node(rng, name);
    first_.try_emplace(std::string(name), node);
    return node;
  }

 private:
  std::unordered_map<std::string, Node> first_;
};

TEST(IncrementalBuild, MatchesFinishingFromScratchOverRandomRounds) {
  std::mt19937 rng(20261213);
  std::size_t taken_in = 0;
  for (int sequence = 0; sequence < 2000; ++sequence) {
    NodePool pool;
    Rounds rounds(std::uniform_int_distribution<std::size_t>(1, 6)(rng));
    for (auto& round : rounds) {
      for (int i = std::uniform_int_distribution<int>(0, 4)(rng); i > 0; --i) {
        round.push_back(pool.draw(rng, pick(rng, kNames)));
      }
    }
    std::vector<Put> put;
    for (std::size_t i = 0; i < rounds.size(); ++i) {
      const auto draw = rng() % 12;
      put.push_back(draw < 4 ? Put::Before : draw < 7 ? Put::Incoming : Put::After);
    }
    expect_same_as_from_scratch(rounds, "sequence " + std::to_string(sequence), put, &taken_in);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Incoming rounds were taken in as they stand, not all finished again.
  EXPECT_GT(taken_in, 100u);
}

// ---- builders ----------------------------------------------------------------

// A small builder over source nodes of the pool; its table reads them and
// one name of the pool that may come only later.
TableBuilder random_side(std::mt19937& rng, NodePool& pool, int serial) {
  std::vector<Node> nodes;
  Table table;
  for (int i = std::uniform_int_distribution<int>(1, 3)(rng); i > 0; --i) {
    Node node = pool.draw(rng, pick(rng, kNames));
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

// Whether the joined table of `left` and `right` (suffix `suffix`) would
// hold a column name twice.
bool joined_columns_repeat(const TableBuilder& left, const TableBuilder& right,
                           const std::string& suffix) {
  std::set<std::string> left_names;
  for (const ColumnName& column : left.column_names()) left_names.insert(column.str());
  std::set<std::string> joined = left_names;
  for (const ColumnName& column : right.column_names()) {
    const std::string name =
        left_names.contains(column.str()) ? column.str() + suffix : column.str();
    if (!joined.insert(name).second) return true;
  }
  return false;
}

// Joins `right` into `left`. The join is taken exactly when each side
// builds and the joined table holds each column name once (with_columns_from,
// which keeps no right column, takes a suffix of its own where "_right"
// repeats one: a name then repeats only within the right side); the new node
// list is then the left side built, the right side built less what the left
// holds already and kept apart where a name meets a different node (one node
// per name), then the Join node. Refused, both sides stay as they were.
// Tells in `joined_in` whether the join was taken.
void join_and_check(TableBuilder& left, TableBuilder&& right, bool with_columns_from,
                    bool* joined_in = nullptr) {
  const Finished left_expected = expected_build(left);
  const Finished right_expected = expected_build(right);
  const bool taken = left_expected && right_expected &&
                     (!joined_columns_repeat(left, right, "_right") ||
                      (with_columns_from && !joined_columns_repeat(left, right, "_right@drawn")));
  const std::string left_before = state_of(left);
  const std::string right_before = state_of(right);
  Expected<void, JoinRefused> joined =
      with_columns_from ? left.with_columns_from_in_place(std::move(right), {}, JoinMode::Left,
                                                          {{col("c"), col("c")}})
                        : left.join_in_place(std::move(right), JoinMode::Inner,
                                             {{col("c"), col("d")}}, std::nullopt);
  ASSERT_EQ(joined.has_value(), taken) << left_before << "\n" << right_before;
  if (joined_in != nullptr) *joined_in = taken;
  if (!joined) {
    ASSERT_EQ(state_of(left), left_before);
    ASSERT_EQ(state_of(right), right_before);
    return;
  }
  std::vector<Node> nodes = left.nodes().to_vector();
  ASSERT_FALSE(nodes.empty());
  ASSERT_TRUE(std::holds_alternative<Join>(nodes.back().spec));
  nodes.pop_back();
  ASSERT_GE(nodes.size(), left_expected->size());
  ASSERT_EQ(document(std::vector<Node>(nodes.begin(), nodes.begin() + left_expected->size())),
            document(*left_expected));
  std::unordered_map<NodeName, const Node*> by_name;
  for (const Node& node : nodes) {
    auto [it, inserted] = by_name.try_emplace(node.name, &node);
    ASSERT_TRUE(inserted || *it->second == node) << node.name.view();
  }
}

// A builder finds each name where a search through its nodes from the first
// does: the same node, or none. (The names of the pool, the builder's own
// and the names the meetings gave.)
void expect_lookups_as_a_search(TableBuilder& builder) {
  std::vector<NodeName> names(std::begin(kNames), std::end(kNames));
  for (const Node& node : builder.nodes()) names.push_back(node.name);
  names.push_back(builder.node_name());
  for (const NodeName& name : names) {
    const NodeList& nodes = builder.nodes();
    auto first = std::find_if(nodes.begin(), nodes.end(),
                              [&](const Node& node) { return node.name == name; });
    const Node* searched = first == nodes.end() ? nullptr : &*first;
    ASSERT_EQ(builder.node_named(name), searched) << name.view();
  }
}

// The builder as a twin sharing no nodes with it and knowing nothing of
// them by name.
TableBuilder twin(const TableBuilder& builder) {
  return TableBuilder(builder.nodes().to_vector(), builder.table(), builder.name());
}

// Drawn names for a union and its twin alike.
std::vector<std::string> scripted_draws() {
  std::vector<std::string> draws;
  for (std::size_t i = 0; i < 256; ++i) {
    std::string draw;
    for (std::size_t n = i, k = 0; k < kRandIdLength; ++k, n /= kRandIdAlphabet.size()) {
      draw.push_back(kRandIdAlphabet[n % kRandIdAlphabet.size()]);
    }
    draws.push_back(std::move(draw));
  }
  return draws;
}

// Unites `side` after the builder itself, or after a copy of it or of the
// snapshot (a copy made earlier, whose nodes the builder may have grown or
// changed since). Never refused (a name that meets a different node is kept
// apart), and the union of twins under the same drawn names: the first
// input, asked through its indexes and what an earlier build knew, answers
// for its own nodes alone. The builder becomes the union.
void unite_and_check(TableBuilder& builder, const std::optional<TableBuilder>& snapshot,
                     TableBuilder side, std::mt19937& rng) {
  std::vector<TableBuilder> inputs;
  switch (snapshot ? rng() % 3 : rng() % 2) {
    case 0:
      inputs.push_back(std::move(builder));
      break;
    case 1:
      inputs.push_back(builder);
      break;
    default:
      inputs.push_back(*snapshot);
  }
  inputs.push_back(std::move(side));
  std::vector<TableBuilder> twins;
  for (const TableBuilder& input : inputs) twins.push_back(twin(input));
  const std::vector<std::string> draws = scripted_draws();
  Expected<TableBuilder, NameClash> united = [&] {
    ScriptedRandIds script(draws);
    return TableBuilder::union_of(std::move(inputs));
  }();
  ScriptedRandIds script(draws);
  Expected<TableBuilder, NameClash> expected = TableBuilder::union_of(std::move(twins));
  ASSERT_TRUE(united.has_value() && expected.has_value());
  ASSERT_EQ(document(united->nodes()), document(expected->nodes()));
  ASSERT_TRUE(*united == *expected);
  builder = std::move(united).value();
}

// One random operation on `builder` (`snapshot`: a copy made earlier, if
// any), checked where it joins or unites.
void random_operation(TableBuilder& builder, std::optional<TableBuilder>& snapshot,
                      std::mt19937& rng, NodePool& pool, int& serial) {
  switch (std::uniform_int_distribution<int>(0, 10)(rng)) {
    case 0:
    case 1:
      join_and_check(builder, random_side(rng, pool, ++serial), false);
      break;
    case 2:
      // A copy shares every name with the builder: the same nodes, but a
      // table that may have changed since.
      if (snapshot) join_and_check(builder, TableBuilder(*snapshot), false);
      snapshot = builder;
      break;
    case 3: {
      // A right side that remembers builds of its own.
      TableBuilder right = random_side(rng, pool, ++serial);
      join_and_check(right, random_side(rng, pool, ++serial), false);
      if (::testing::Test::HasFatalFailure()) return;
      join_and_check(builder, std::move(right), false);
      break;
    }
    case 4:
      join_and_check(builder, random_side(rng, pool, ++serial), true);
      break;
    case 5: {
      // The current table takes the name of a node it may already have,
      // or has the node renamed first (as a breakdown's table does).
      const NodeList& nodes = builder.nodes();
      BranchId name(nodes.empty() || rng() % 2
                        ? std::string(pick(rng, kNames))
                        : std::string(nodes[rng() % nodes.size()].name.view()));
      if (rng() % 2) {
        builder.set_name(std::move(name));
      } else {
        builder.take_name(std::move(name));
      }
      break;
    }
    case 6:
      unite_and_check(builder, snapshot, random_side(rng, pool, ++serial), rng);
      break;
    case 7:
      // Sometimes enough group-bys that their nodes outgrow what a
      // lookup reads in place.
      for (int i = rng() % 3 == 0 ? 40 : 1; i > 0; --i) {
        builder.group_by_in_place(GroupBy{{ref("", "c")}, {}, testing::cond(R"("True")")});
        if (i % 8 == 0) expect_lookups_as_a_search(builder);
      }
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
      // Taken exactly when the input builds, and then builds after the
      // branch.
      ForkBranchBuilder branch = std::move(builder).fork().add_branch();
      join_and_check(branch.builder, random_side(rng, pool, ++serial), false);
      if (::testing::Test::HasFatalFailure()) return;
      ForkBuilder fork = std::move(branch).finish();
      const Finished input_expected = expected_build(fork.input);
      const std::string before = state_of(fork.input);
      Expected<TableBuilder, NameClash> closed = std::move(fork).union_into();
      ASSERT_EQ(closed.has_value(), input_expected.has_value()) << before;
      if (closed) {
        builder = std::move(closed).value();
      } else {
        builder = std::move(fork.input);
        ASSERT_EQ(state_of(builder), before);
      }
      break;
    }
    default: {
      // Finished nodes changed in place: renamed to a name of the pool.
      std::span<Node> nodes = builder.nodes_to_change().edit();
      if (!nodes.empty()) nodes[rng() % nodes.size()].name = NodeName(pick(rng, kNames));
      break;
    }
  }
}

// Checks after each step and at the end: lookups, and the build.
void check_steps(
    int sequences, int steps,
    const std::function<void(TableBuilder&, std::optional<TableBuilder>&, NodePool&, int&)>& step,
    const std::function<TableBuilder(NodePool&, int&)>& start) {
  int serial = 0;
  for (int sequence = 0; sequence < sequences; ++sequence) {
    SCOPED_TRACE("sequence " + std::to_string(sequence));
    NodePool pool;
    TableBuilder builder = start(pool, serial);
    std::optional<TableBuilder> snapshot;
    for (int i = 0; i < steps; ++i) {
      step(builder, snapshot, pool, serial);
      if (::testing::Test::HasFatalFailure()) return;
      expect_lookups_as_a_search(builder);
      // A copy shares the builder's nodes, and what its indexes learnt of
      // those appended or changed since.
      if (snapshot) expect_lookups_as_a_search(*snapshot);
      if (::testing::Test::HasFatalFailure()) return;
    }
    const Finished expected = expected_build(builder);
    ASSERT_EQ(document(std::move(builder).build()), document(expected));
    // A copy made earlier shared what the builder's builds knew then, and
    // builds as its own nodes say.
    if (snapshot) {
      const Finished snapshot_expected = expected_build(*snapshot);
      ASSERT_EQ(document(std::move(*snapshot).build()), document(snapshot_expected));
    }
  }
}

TEST(IncrementalBuild, BuildersMatchFinishingFromScratchOverRandomOperations) {
  std::mt19937 rng(1213);
  check_steps(
      300, 12,
      [&](TableBuilder& builder, std::optional<TableBuilder>& snapshot, NodePool& pool,
          int& serial) { random_operation(builder, snapshot, rng, pool, serial); },
      [&](NodePool& pool, int& serial) { return random_side(rng, pool, ++serial); });
}

// A chain growing on the right side: each other step a small side joins a
// copy of it (as the binding copies the side it joins), the copy's record
// and nodes shared with the chain, and becomes the chain, which the next
// finish must then treat as finishing its nodes from scratch would, after
// the long right side was taken in as it stands.
TEST(IncrementalBuild, ChainsGrowingOnTheRightMatchFinishingFromScratch) {
  std::mt19937 rng(1215);
  check_steps(
      150, 12,
      [&](TableBuilder& builder, std::optional<TableBuilder>& snapshot, NodePool& pool,
          int& serial) {
        if (rng() % 2 != 0) {
          random_operation(builder, snapshot, rng, pool, serial);
          return;
        }
        TableBuilder left = random_side(rng, pool, ++serial);
        bool taken = false;
        join_and_check(left, TableBuilder(builder), rng() % 2 == 0, &taken);
        if (taken) builder = std::move(left);
      },
      [&](NodePool& pool, int& serial) {
        // Long enough from the first step to be taken in as it stands.
        TableBuilder chain = random_side(rng, pool, ++serial);
        for (int i = 0; i < 40; ++i) {
          chain.group_by_in_place(GroupBy{{ref("", "c")}, {}, testing::cond(R"("True")")});
        }
        return chain;
      });
}

// A long side's record is taken into the joined builder's without a walk:
// what follows it must finish as from scratch all the same. The long side
// reads many sources and names `late` in advance; the small side joining it
// reads what `late` will read.
TEST(IncrementalBuild, WhatFollowsALongRightSideFinishesAsFromScratch) {
  // A source of V reading `column` with metadata: a meeting keeps it beside
  // an earlier one reading the same, and the build merges it into that one.
  const auto marked = [](std::string_view name, std::string_view column, std::string projection) {
    Node node = sql(name, "V", column, std::move(projection));
    node.metadata = NodeMetadata{std::nullopt, std::string("user")};
    return node;
  };
  const auto joined_later = [&](Node source) {
    return [source = std::move(source)](TableBuilder& builder) {
      const ColumnName column = source_column_key(source)->column;
      TableBuilder side({source}, Table{{ValueNodeRef(source.name, column)}, {}},
                        BranchId("later"));
      ok(builder.join_in_place(std::move(side), JoinMode::Left, {{col("c0"), col(column.view())}},
                               std::string("_later")));
    };
  };
  struct Case {
    const char* what;
    std::function<void(TableBuilder&)> then;
    bool refused;
  };
  const Case cases[] = {
      {"the table takes the name of a node the right side brought",
       [](TableBuilder& builder) { builder.set_name(BranchId("s5")); }, true},
      {"a source joined later reads what one the right side brought reads",
       joined_later(marked("m", "c3", "p3")), false},
      {"a source joined later bears a name the right side named in advance",
       joined_later(marked("late", "c0", "p")), false},
  };
  for (const Case& c : cases) {
    std::vector<Node> nodes;
    Table table;
    for (int i = 1; i <= 40; ++i) {
      const std::string column = "c" + std::to_string(i);
      nodes.push_back(sql("s" + std::to_string(i), "V", column, "p" + std::to_string(i)));
      table.value_nodes.push_back(ref("s" + std::to_string(i), column));
    }
    table.value_nodes.push_back(ref("late", "c0"));
    const TableBuilder long_side(std::move(nodes), std::move(table), BranchId("long"));
    TableBuilder builder({sql("x", "V", "c0")}, Table{{ref("x", "c0")}, {}}, BranchId("small"));
    ok(builder.join_in_place(TableBuilder(long_side), JoinMode::Left, {{col("c0"), col("c1")}},
                             std::nullopt));
    c.then(builder);
    const Finished expected = expected_build(builder);
    EXPECT_EQ(expected.has_value(), !c.refused) << c.what;
    EXPECT_EQ(document(std::move(builder).build()), document(expected)) << c.what;
  }
}

// Closing a fork over a builder that took a long side in, a branch's source
// that reads what one of the long side's sources reads, kept apart by the
// meeting as its name met another node, is that source: left out, which
// keeps the input's nodes finished (not merged into the branch's).
TEST(IncrementalBuild, ABranchSourceALongSideReadsIsLeftOutOnClosingAFork) {
  std::vector<Node> nodes;
  Table table;
  for (int i = 1; i <= 40; ++i) {
    const std::string column = "c" + std::to_string(i);
    nodes.push_back(http("h" + std::to_string(i), "V", column));
    table.value_nodes.push_back(ref("h" + std::to_string(i), column));
  }
  TableBuilder input({sql("x", "V", "c0")}, Table{{ref("x", "c0")}, {}}, BranchId("small"));
  ok(input.join_in_place(TableBuilder(std::move(nodes), std::move(table), BranchId("long")),
                         JoinMode::Left, {{col("c0"), col("c1")}}, std::nullopt));
  std::vector<Node> input_sources;
  std::copy_if(input.nodes().begin(), input.nodes().end(), std::back_inserter(input_sources),
               is_source_column);

  ForkBranchBuilder branch = std::move(input).fork().add_branch();
  ok(branch.builder.join_in_place(
      TableBuilder({http("x", "V", "c3")}, Table{{ref("x", "c3")}, {}}, BranchId("b")),
      JoinMode::Left, {{col("c0"), col("c3")}}, std::string("_b")));
  TableBuilder closed = ok(std::move(branch).finish().union_into());
  std::vector<Node> sources;
  std::copy_if(closed.nodes().begin(), closed.nodes().end(), std::back_inserter(sources),
               is_source_column);
  EXPECT_EQ(sources, input_sources);
  const Finished expected = expected_build(closed);
  EXPECT_EQ(document(std::move(closed).build()), document(expected));
}

TEST(IncrementalBuild, ACopyBuildsLikeTheOriginal) {
  TableBuilder original({sql("s1", "V", "c")}, Table{{ref("s1", "c")}, {}}, BranchId("t1"));
  ok(original.join_in_place(
      TableBuilder({sql("s2", "V", "c")}, Table{{ref("s2", "c"), ref("late", "c")}, {}},
                   BranchId("t2")),
      JoinMode::Left, {{col("c"), col("c")}}, std::nullopt));
  ok(original.join_in_place(
      TableBuilder({sql("late", "V", "c")}, Table{{ref("late", "c")}, {}}, BranchId("t3")),
      JoinMode::Left, {{col("c"), col("c")}}, std::string("_late")));
  const Finished expected = expected_build(original);

  TableBuilder copy = original;
  EXPECT_EQ(document(ok(std::move(copy).build())), document(expected));
  EXPECT_EQ(document(ok(std::move(original).build())), document(expected));
}

}  // namespace
}  // namespace orvik::dsl
