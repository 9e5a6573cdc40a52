// Lists that share one store of nodes each see their own nodes alone, as
// if each held a vector of its own: what a copy appends, changes or takes
// off, and what the shared indexes learnt from a longer list, never shows
// through another list.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dsl_cases.hpp"
#include "orvik/dsl/node_list.hpp"
#include "orvik/graph/node_refs.hpp"

namespace orvik::dsl {
namespace {

using testing::pick;

constexpr const char* kNames[] = {"a", "b", "c", "d", "e", "f"};
constexpr const char* kViews[] = {"V", "W"};
constexpr const char* kColumns[] = {"x", "y"};

Node join_of(const NodeName& name, const NodeName& left, const NodeName& right) {
  Join join;
  join.left = left;
  join.right = right;
  return Node{name, std::move(join), std::nullopt};
}

// An SQL or HTTP source, a table or a join, of a small pool of names, views
// and columns, so that names, query keys and the names read repeat.
Node any_node(std::mt19937& rng) {
  const NodeName name(pick(rng, kNames));
  switch (rng() % 5) {
    case 0: {
      Table table;
      for (int n = rng() % 3; n > 0; --n) {
        table.value_nodes.emplace_back(NodeName(pick(rng, kNames)), ColumnName("x"));
      }
      return Node{name, std::move(table), std::nullopt};
    }
    case 4:
      return join_of(name, NodeName(pick(rng, kNames)), NodeName(pick(rng, kNames)));
    case 1:
      return into_node(
          HttpValueNode{
              {}, DataViewName(pick(rng, kViews)), DataType::Int, ColumnName(pick(rng, kColumns))},
          name);
    default:
      return into_node(SqlValueNode{std::to_string(rng() % 3), DataViewName(pick(rng, kViews)),
                                    DataType::Int, ColumnName(pick(rng, kColumns))},
                       name);
  }
}

// What a lookup through the indexes must find: the first node of the model
// that a search from its front finds.
std::optional<std::size_t> first_named(const std::vector<Node>& model, const NodeName& name) {
  for (std::size_t i = 0; i < model.size(); ++i) {
    if (model[i].name == name) return i;
  }
  return std::nullopt;
}

bool query_reads_otherwise(const std::vector<Node>& model, const Node& source,
                           const ColumnName& column) {
  return std::any_of(model.begin(), model.end(), [&](const Node& node) {
    return is_query_source(node) && source_column_key(node)->column == column &&
           source_column_key(node)->data_view == source_column_key(source)->data_view &&
           !picks_the_same(node, source);
  });
}

std::optional<std::size_t> first_reading_alike(const std::vector<Node>& model, const Node& source) {
  for (std::size_t i = 0; i < model.size(); ++i) {
    if (is_query_source(model[i]) && picks_the_same(model[i], source)) return i;
  }
  return std::nullopt;
}

// The positions of the nodes of the model that refer to `name`.
std::vector<std::size_t> readers_of(const std::vector<Node>& model, const NodeName& name) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < model.size(); ++i) {
    bool reads = false;
    auto refs = visitor_fn([&](const ValueNodeRef& ref) { reads = reads || ref.node == name; });
    visit_node_refs(model[i].spec, refs);
    visit_node_names(model[i].spec, [&](const NodeName& read) { reads = reads || read == name; });
    if (reads) positions.push_back(i);
  }
  return positions;
}

// The positions of the sources of the model that a meeting could tie to
// `source` (NodeList::sources_meeting).
std::vector<std::size_t> sources_meeting(const std::vector<Node>& model, const Node& source) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < model.size(); ++i) {
    const Node& node = model[i];
    if (!is_source_column(node)) continue;
    const bool query = is_query_source(source) && is_query_source(node);
    if (reads_the_same(node, source) ||
        (query &&
         (picks_the_same(node, source) || source_column_key(node) == source_column_key(source)))) {
      positions.push_back(i);
    }
  }
  return positions;
}

// Every list holds its model's nodes, and finds through its indexes what a
// search of its model finds (the caller knowing nothing, or knowing a run
// of nodes that lacks the name).
void expect_as_models(const std::vector<NodeList>& lists,
                      const std::vector<std::vector<Node>>& models, std::mt19937& rng) {
  for (std::size_t l = 0; l < lists.size(); ++l) {
    const NodeList& list = lists[l];
    const std::vector<Node>& model = models[l];
    ASSERT_TRUE(list == model) << "list " << l;
    for (const char* text : kNames) {
      const NodeName name(text);
      const std::optional<std::size_t> first = first_named(model, name);
      const Node* expected = first ? &list[*first] : nullptr;
      ASSERT_EQ(list.first_named(name), expected) << "list " << l << ", " << text;
      ASSERT_EQ(list.position_named(name), first.value_or(model.size()))
          << "list " << l << ", " << text;
      std::vector<std::size_t> readers;
      list.readers_of(name, readers);
      ASSERT_EQ(readers, readers_of(model, name)) << "list " << l << ", " << text;
      const std::size_t from = model.empty() ? 0 : rng() % (model.size() + 1);
      const std::size_t to = from + rng() % (model.size() - from + 1);
      if (std::none_of(model.begin() + from, model.begin() + to,
                       [&](const Node& node) { return node.name == name; })) {
        ASSERT_EQ(list.first_named(name, from, to), expected) << "list " << l << ", " << text;
      }
    }
    // Of the projections the lists read, and of one they never read.
    const Node probe =
        into_node(SqlValueNode{std::to_string(rng() % 4), DataViewName(pick(rng, kViews)),
                               DataType::Int, ColumnName(pick(rng, kColumns))},
                  NodeName("probe"));
    for (const char* text : kColumns) {
      const ColumnName column(text);
      ASSERT_EQ(list.query_reads_otherwise(probe, &column),
                query_reads_otherwise(model, probe, column))
          << "list " << l << ", " << text;
    }
    const std::optional<std::size_t> alike = first_reading_alike(model, probe);
    ASSERT_EQ(list.query_reading_alike(probe), alike ? &list[*alike] : nullptr) << "list " << l;
    const Node held = any_node(rng);
    std::vector<std::size_t> meeting;
    list.sources_meeting(held, meeting);
    std::sort(meeting.begin(), meeting.end());
    meeting.erase(std::unique(meeting.begin(), meeting.end()), meeting.end());
    ASSERT_EQ(meeting, sources_meeting(model, held)) << "list " << l;
  }
}

// The positions of `list` that `Slots` holding `held` knows are exactly
// those whose nodes are the very nodes of `held` (same addresses), where
// another list shares their store.
void expect_known_where_shared(const NodeList& held, const NodeList& list) {
  NodeList::Slots slots;
  slots.add(held);
  std::vector<bool> known(list.size(), false);
  for (const auto& [begin, end] : slots.in(list)) {
    ASSERT_LT(begin, end);
    ASSERT_LE(end, list.size());
    for (std::size_t p = begin; p < end; ++p) known[p] = true;
  }
  std::vector<const Node*> addresses;
  for (const Node& node : held) addresses.push_back(&node);
  std::sort(addresses.begin(), addresses.end());
  for (std::size_t p = 0; p < list.size(); ++p) {
    const bool same = std::binary_search(addresses.begin(), addresses.end(), &list[p]);
    // A node seen by both lists lies in a store they share.
    ASSERT_EQ(known[p], same) << "position " << p;
  }
}

TEST(NodeList, CopiesSeeTheirOwnNodesAloneOverRandomOperations) {
  std::mt19937 rng(2026);
  for (int sequence = 0; sequence < 200; ++sequence) {
    SCOPED_TRACE("sequence " + std::to_string(sequence));
    std::vector<NodeList> lists(3);
    std::vector<std::vector<Node>> models(3);
    for (int step = 0; step < 40; ++step) {
      const std::size_t l = rng() % lists.size();
      const std::size_t other = rng() % lists.size();
      NodeList& list = lists[l];
      std::vector<Node>& model = models[l];
      switch (rng() % 12) {
        case 0:
          lists[other] = list;
          models[other] = model;
          break;
        case 9:
          // A copy that grows in runs of its own.
          lists[other] = list.copy_leaving_room();
          models[other] = model;
          break;
        case 10: {
          const std::size_t from = model.empty() ? 0 : rng() % model.size();
          const std::size_t to = from + rng() % (model.size() - from + 1);
          model.erase(model.begin() + from, model.begin() + to);
          list.erase(from, to);
          break;
        }
        case 1:
        case 2: {
          // Sometimes more than a lookup reads in place; at the back, or
          // at the front.
          std::vector<Node> added;
          for (int n = rng() % 4 == 0 ? 70 : 1 + rng() % 3; n > 0; --n) {
            added.push_back(any_node(rng));
          }
          if (rng() % 3 == 0) {
            model.insert(model.begin(), added.begin(), added.end());
            list.prepend(NodeList(added));
          } else {
            for (Node& node : added) {
              model.push_back(node);
              list.push_back(std::move(node));
            }
          }
          break;
        }
        case 3: {
          // Another list's nodes, some left out, moved in when that list
          // (a copy here) is its store's only one; after the last node, or
          // before the first.
          std::vector<std::size_t> left_out;
          for (std::size_t i = 0; i <= models[other].size(); ++i) {
            if (rng() % 3 == 0) left_out.push_back(i);
          }
          if (rng() % 2 == 0) {
            left_out.clear();
          } else if (rng() % 2 == 0 && left_out.size() > 2) {
            // A few, which split the runs a long list takes over.
            left_out.erase(left_out.begin() + 1, left_out.end() - 1);
          }
          NodeList appended = lists[other];
          if (rng() % 2 == 0) appended = NodeList(models[other]);
          const std::vector<Node> source = models[other];
          std::vector<Node> taken;
          for (std::size_t i = 0, skip = 0; i < source.size(); ++i) {
            if (skip < left_out.size() && left_out[skip] == i) {
              ++skip;
              continue;
            }
            taken.push_back(source[i]);
          }
          if (rng() % 2 == 0) {
            model.insert(model.end(), taken.begin(), taken.end());
            list.append(std::move(appended), left_out);
          } else {
            model.insert(model.begin(), taken.begin(), taken.end());
            list.prepend(std::move(appended), left_out);
          }
          ASSERT_TRUE(appended.empty());
          break;
        }
        case 4: {
          const std::size_t size = model.empty() ? 0 : rng() % model.size();
          model.resize(size);
          list.truncate(size);
          break;
        }
        case 5:
          if (!model.empty()) {
            ASSERT_EQ(list.take_back(), model.back());
            model.pop_back();
          }
          break;
        case 6:
          if (!model.empty()) {
            // A node from `from` on renamed, or made to read another column.
            const std::size_t position = rng() % model.size();
            const std::size_t from = rng() % (position + 1);
            std::span<Node> nodes = list.edit(from);
            Node changed = rng() % 2 == 0 ? any_node(rng) : model[position];
            changed.name = NodeName(pick(rng, kNames));
            nodes[position] = changed;
            model[position] = changed;
            // A join before `from` re-pointed: its name stays.
            if (from > 0 && std::holds_alternative<Join>(model[0].spec)) {
              std::get<Join>(nodes[0].spec).left = NodeName(pick(rng, kNames));
              model[0] = nodes[0];
            }
          }
          break;
        case 7:
          ASSERT_EQ(NodeList(list).into_vector(), model);
          break;
        case 11: {
          // A few nodes changed in any way, the rest left as they are.
          std::vector<std::size_t> positions;
          for (std::size_t p = 0; p < model.size(); ++p) {
            if (rng() % 4 == 0) positions.push_back(p);
          }
          std::vector<Node*> nodes = list.edit_at(positions);
          ASSERT_EQ(nodes.size(), positions.size());
          for (std::size_t k = 0; k < positions.size(); ++k) {
            ASSERT_EQ(*nodes[k], model[positions[k]]);
            Node changed = any_node(rng);
            *nodes[k] = changed;
            model[positions[k]] = changed;
          }
          break;
        }
        default: {
          // A copy that grows, looks a name up and goes: the others keep
          // their nodes, and the indexes their entries of those alone.
          NodeList gone = list;
          for (int n = rng() % 2 == 0 ? 70 : 1; n > 0; --n) gone.push_back(any_node(rng));
          if (rng() % 2 == 0) gone.prepend(NodeList({any_node(rng), any_node(rng)}));
          gone.first_named(NodeName(pick(rng, kNames)));
          gone.query_reads_otherwise(any_node(rng));
          gone.query_reading_alike(any_node(rng));
          break;
        }
      }
      expect_as_models(lists, models, rng);
      if (l != other) expect_known_where_shared(lists[l], lists[other]);

      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(NodeList, CopiesGrowOnTheirOwnThreads) {
  std::mt19937 rng(7);
  std::vector<Node> front;
  for (int i = 0; i < 100; ++i) front.push_back(any_node(rng));
  const NodeList shared(front);
  std::vector<std::vector<Node>> results(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      NodeList own = shared;
      for (int i = 0; i < 200; ++i) {
        own.push_back(Node{NodeName("n" + std::to_string(t) + "_" + std::to_string(i)), Table{},
                           std::nullopt});
        // Each thread finds its own last node, and no other's.
        if (own.first_named(own.back().name) != &own.back()) return;
        if (own.first_named(NodeName("n" + std::to_string((t + 1) % 4) + "_0")) != nullptr) {
          return;
        }
      }
      // And before them, one at a time: only the first list to take the
      // room there keeps it.
      for (int i = 0; i < 100; ++i) {
        own.prepend(NodeList({Node{NodeName("p" + std::to_string(t) + "_" + std::to_string(i)),
                                   Table{}, std::nullopt}}));
        if (own.first_named(own[0].name) != &own[0]) return;
        if (own.first_named(NodeName("p" + std::to_string((t + 1) % 4) + "_0")) != nullptr) {
          return;
        }
      }
      results[t] = std::move(own).into_vector();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < results.size(); ++t) {
    ASSERT_EQ(results[t].size(), 400u) << t;
    EXPECT_TRUE(std::equal(front.begin(), front.end(), results[t].begin() + 100)) << t;
    EXPECT_EQ(results[t].front().name, NodeName("p" + std::to_string(t) + "_99"));
    EXPECT_EQ(results[t].back().name, NodeName("n" + std::to_string(t) + "_199"));
  }
  EXPECT_TRUE(shared == front);
}

std::vector<std::string> node_texts(const NodeList& list) {
  std::vector<std::string> names;
  for (const Node& node : list) names.push_back(node.name.str());
  return names;
}

Node table_named(const std::string& name) {
  return Node{NodeName(name), Table{}, std::nullopt};
}

// What the nodes cost to share: a copy that leaves the room where the list
// it copies grows takes none of it, and a short list taking a long one in
// takes its runs over; neither copies a node, and each grows on its own.
TEST(NodeList, ACopyLeavingRoomAndALongListTakenInShareTheNodesTheyHold) {
  // A list grown at both ends, as a chain of forks is, with room at both.
  NodeList input;
  for (int i = 1; i < 100; ++i) input.push_back(table_named("c" + std::to_string(i)));
  input.prepend(NodeList({table_named("c0")}));
  const Node* const first = &input[0];

  NodeList guest = input.copy_leaving_room();
  guest.push_back(table_named("g0"));
  guest.prepend(NodeList({table_named("g_front")}));
  // The input still takes nodes in place at both ends: its nodes stay put.
  input.push_back(table_named("i0"));
  input.prepend(NodeList({table_named("i_front")}));
  EXPECT_EQ(&input[1], first);
  EXPECT_EQ(&guest[1], first);
  EXPECT_EQ(guest.first_named(NodeName("c99")), &input[100]);
  EXPECT_EQ(guest.first_named(NodeName("i0")), nullptr);
  EXPECT_EQ(input.first_named(NodeName("g0")), nullptr);
  EXPECT_EQ(guest.position_named(NodeName("g0")), 101u);

  // A short list takes the guest in (a join's left side, its right side
  // long), a node left out splitting a run: the nodes are the guest's.
  NodeList joined({table_named("left")});
  joined.append(std::move(guest), {0, 51});
  ASSERT_EQ(joined.size(), 101u);
  EXPECT_EQ(&joined[1], first);
  EXPECT_EQ(&joined[51], first + 51);
  EXPECT_EQ(joined[51].name, NodeName("c51"));
  EXPECT_EQ(joined[100].name, NodeName("g0"));
  joined.push_back(table_named("join"));
  input.push_back(table_named("i1"));
  EXPECT_EQ(&input[1], first);
  EXPECT_EQ(joined.back().name, NodeName("join"));
  EXPECT_EQ(joined.first_named(NodeName("c50")), nullptr);
  EXPECT_EQ(input.back().name, NodeName("i1"));

  // Where the nodes lie tells them again: the joined list's nodes of the
  // chain are known in a later list that holds a longer run of it.
  NodeList::Slots slots;
  slots.add(joined);
  NodeList later = input.copy_leaving_room();
  EXPECT_EQ(slots.in(later),
            (std::vector<std::pair<std::size_t, std::size_t>>{{1, 51}, {52, 101}}));
  EXPECT_EQ(joined.shared_positions(),
            (std::vector<std::pair<std::size_t, std::size_t>>{{1, 100}}));
  later.erase(52, 101);
  later.erase(1, 51);
  EXPECT_EQ(node_texts(later), (std::vector<std::string>{"i_front", "c50", "i0", "i1"}));
}

// A chain of joins on lists alone: each step's list is a few nodes of its
// own, then the list before it (still alive) but its first nodes, a few
// nodes after those changed in place, then the join. What the step takes
// over it shares with the list before, which never sees the changes, and
// the runs stay few, however long the chain; for chains of several shapes.
TEST(NodeList, AChainTakingTheChainSoFarInCopiesWhatEachStepAdds) {
  struct Shape {
    std::size_t own;
    std::size_t left_out;
    std::size_t edited;
  };
  for (const Shape shape : {Shape{3, 1, 2}, Shape{4, 1, 2}, Shape{5, 1, 1}, Shape{2, 1, 3},
                            Shape{1, 0, 1}, Shape{10, 2, 5}, Shape{3, 0, 0}}) {
    SCOPED_TRACE("own " + std::to_string(shape.own) + ", left out " +
                 std::to_string(shape.left_out) + ", edited " + std::to_string(shape.edited));
    NodeList before({table_named("start")});
    std::vector<Node> before_model = before.to_vector();
    std::size_t copied = 0;
    for (int step = 0; step < 300; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const std::string at = std::to_string(step);
      std::vector<Node> model;
      for (std::size_t k = 0; k < shape.own; ++k) {
        model.push_back(table_named("o" + at + "_" + std::to_string(k)));
      }
      NodeList list(model);
      std::vector<std::size_t> left_out;
      for (std::size_t k = 0; k < std::min(shape.left_out, before_model.size()); ++k) {
        left_out.push_back(k);
      }
      list.append(NodeList(before), left_out);
      model.insert(model.end(), before_model.begin() + static_cast<std::ptrdiff_t>(left_out.size()),
                   before_model.end());
      std::vector<std::size_t> positions;
      for (std::size_t p = shape.own; p < std::min(shape.own + shape.edited, model.size()); ++p) {
        positions.push_back(p);
      }
      std::vector<Node*> nodes = list.edit_at(positions);
      for (std::size_t k = 0; k < positions.size(); ++k) {
        const Node changed =
            join_of(NodeName("e" + at + "_" + std::to_string(k)), NodeName("o" + at + "_0"),
                    NodeName("j" + std::to_string(step - 1)));
        *nodes[k] = changed;
        model[positions[k]] = changed;
      }
      const Node join =
          join_of(NodeName("j" + at), NodeName("o" + at + "_0"), NodeName("e" + at + "_0"));
      list.push_back(join);
      model.push_back(join);

      ASSERT_TRUE(before == before_model);
      ASSERT_TRUE(list == model);
      // The nodes taken over are the very nodes of the list before, but for
      // those copied where runs merged: O(log n) a step, amortized.
      const std::size_t by = shape.own - left_out.size();
      for (std::size_t p = shape.own + shape.edited; p + 1 < list.size(); ++p) {
        copied += &list[p] != &before[p - by];
      }
      ASSERT_LE(copied, 4 * (step + 1) * std::bit_width(list.size()));
      ASSERT_LE(list.run_count(), std::bit_width(list.size()));
      for (const std::string& name :
           {"j" + std::to_string(step - 1), "o" + at + "_0", "e" + at + "_0", std::string("start"),
            "o" + std::to_string(step / 2) + "_1"}) {
        std::vector<std::size_t> readers;
        list.readers_of(NodeName(name), readers);
        ASSERT_EQ(readers, readers_of(model, NodeName(name))) << name;
        const std::optional<std::size_t> first = first_named(model, NodeName(name));
        ASSERT_EQ(list.position_named(NodeName(name)), first.value_or(model.size())) << name;
      }
      before = list;
      before_model = std::move(model);
    }
  }
}

}  // namespace
}  // namespace orvik::dsl
