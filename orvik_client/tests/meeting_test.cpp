// Where builders meet, a node named like a different node is kept apart
// under a new name and every reference to it within its side re-pointed;
// equal nodes are one. "Different" includes the metadata, also against a
// current table (the node a table becomes has none).
#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "column_walker.hpp"
#include "dsl_cases.hpp"
#include "orvik/dsl/gen_rand_id.hpp"
#include "orvik/dsl/meeting_breach.hpp"
#include "orvik/dsl/table_builder.hpp"
#include "orvik/graph/node.hpp"
#include "orvik/graph/node_refs.hpp"
#include "orvik/graph/node_writer.hpp"
#include "orvik/value/visitors.hpp"

namespace orvik::dsl {
namespace {

using testing::col;
using testing::generated_from;
using testing::masked;
using testing::node_names;
using testing::ref;
using testing::Texts;

// A join of a long incoming side asks its indexes about the few nodes of the
// graph rather than going over it: it meets as any join does.
enum class Meeting { Join, JoinOfALongSide, Union, ClosingAFork };

const char* text(Meeting how) {
  switch (how) {
    case Meeting::Join:
      return "join";
    case Meeting::JoinOfALongSide:
      return "join of a long side";
    case Meeting::Union:
      return "union";
    case Meeting::ClosingAFork:
      return "closing a fork";
  }
  return "";
}

constexpr Meeting kMeetings[] = {Meeting::Join, Meeting::JoinOfALongSide, Meeting::Union,
                                 Meeting::ClosingAFork};

// `builder` after 40 tables that read nothing ("pad_0"...).
TableBuilder padded(const TableBuilder& builder) {
  std::vector<Node> nodes;
  for (int i = 0; i < 40; ++i) {
    nodes.push_back(Node{NodeName("pad_" + std::to_string(i)), Table{}, std::nullopt});
  }
  nodes.insert(nodes.end(), builder.nodes().begin(), builder.nodes().end());
  return TableBuilder(std::move(nodes), builder.table(), builder.name());
}

// `incoming` meets `held` (the builder the program holds): joined into it
// (padded), unioned after it, or closed as the one branch of a fork of it.
std::vector<Node> meet(Meeting how, TableBuilder held, TableBuilder incoming) {
  switch (how) {
    case Meeting::JoinOfALongSide:
      incoming = padded(incoming);
      [[fallthrough]];
    case Meeting::Join:
      EXPECT_TRUE(
          held.join_in_place(std::move(incoming), JoinMode::Inner, {}, std::nullopt).has_value());
      break;
    case Meeting::Union: {
      std::vector<TableBuilder> inputs;
      inputs.push_back(std::move(held));
      inputs.push_back(std::move(incoming));
      held = std::move(TableBuilder::union_of(std::move(inputs))).value();
      break;
    }
    case Meeting::ClosingAFork: {
      std::vector<TableBuilder> branches;
      branches.push_back(std::move(incoming));
      Fork fork;
      held = std::move(TableBuilder::close_fork(branches, held, fork, BranchId("f"),
                                                TableBuilder::NoBranches::KeepInput))
                 .value();
      break;
    }
  }
  Expected<std::vector<Node>, NameClash> built = std::move(held).build();
  EXPECT_TRUE(built.has_value());
  return built ? std::move(built).value() : std::vector<Node>{};
}

// A source column without a column name of its own: it reads the column
// named like the node.
Node source(const char* view, std::optional<NodeMetadata> metadata = std::nullopt) {
  Node node =
      into_node(SqlValueNode{"s", DataViewName(view), DataType::Int, std::nullopt}, NodeName("s"));
  node.metadata = std::move(metadata);
  return node;
}

// A node "s" that is no source column (sources reading one column of one
// data view are merged whatever their names), with `metadata`.
Node table_s(std::optional<NodeMetadata> metadata) {
  return Node{NodeName("s"), Table{{ref("u", "s")}, {}}, std::move(metadata)};
}

// A builder named `name` over `nodes` whose table reads (s, s).
TableBuilder reading_s(const char* name, std::vector<Node> nodes) {
  return TableBuilder(std::move(nodes), Table{{ref("s", "s")}, {}}, BranchId(name));
}

const Node* named(const std::vector<Node>& nodes, std::string_view masked_name) {
  auto it = std::find_if(nodes.begin(), nodes.end(),
                         [&](const Node& node) { return masked(node.name.view()) == masked_name; });
  return it == nodes.end() ? nullptr : &*it;
}

struct SourceCase {
  const char* what;
  Node held;
  Node incoming;
  bool kept_apart;
};

TEST(Meeting, ANodeThatDiffersIsKeptApartMetadataIncluded) {
  const NodeMetadata user{std::nullopt, "user"};
  const NodeMetadata excluded{true, std::nullopt};
  const NodeMetadata included{false, std::nullopt};
  const std::vector<SourceCase> cases = {
      {"equal", source("V"), source("V"), false},
      {"equal, with equal metadata", source("V", user), source("V", user), false},
      {"another data view", source("V"), source("W"), true},
      {"equal tables", table_s(std::nullopt), table_s(std::nullopt), false},
      {"tables with equal metadata", table_s(user), table_s(user), false},
      {"metadata on one side only", table_s(std::nullopt), table_s(user), true},
      {"metadata on the held side only", table_s(user), table_s(std::nullopt), true},
      {"metadata that differs", table_s(excluded), table_s(included), true},
      {"empty metadata against none", table_s(NodeMetadata{}), table_s(std::nullopt), true},
  };
  for (Meeting how : kMeetings) {
    for (const SourceCase& c : cases) {
      SCOPED_TRACE(std::string(text(how)) + ": " + c.what);
      const std::vector<Node> nodes =
          meet(how, reading_s("H", {c.held}), reading_s("I", {c.incoming}));
      const Node* held = named(nodes, "s");
      ASSERT_NE(held, nullptr);
      EXPECT_EQ(*held, c.held);
      const Node* apart = named(nodes, "s@#######");
      ASSERT_EQ(apart != nullptr, c.kept_apart);
      const Node* incoming_table = named(nodes, "I");
      ASSERT_NE(incoming_table, nullptr);
      const Table& read = std::get<Table>(incoming_table->spec);
      if (!c.kept_apart) {
        EXPECT_EQ(read, (Table{{ref("s", "s")}, {}}));
        continue;
      }
      // The same source under a new name, still reading its column "s"; the
      // incoming table reads it there, the held table the held node.
      Node expected = c.incoming;
      if (auto* sql = std::get_if<SqlValueNode>(&expected.spec)) sql->column_name = ColumnName("s");
      expected.name = apart->name;
      EXPECT_EQ(*apart, expected);
      EXPECT_EQ(read, (Table{{ValueNodeRef(apart->name, ColumnName("s"))}, {}}));
      EXPECT_EQ(std::get<Table>(named(nodes, "H")->spec), (Table{{ref("s", "s")}, {}}));
    }
  }
}

// A correct meeting never breaks its rule, so a seam makes one break it: each
// table a meeting re-points, a finished node ("J") or the incoming current
// table ("I", a node once a join finishes it), is checked, and each caller
// refuses the breach as an internal failure naming the table, leaving the
// builders as it documents.
TEST(Meeting, ABreachOfTheRuleIsRefusedWhereverTheMeetingCheckedIt) {
  // The incoming "s" reads another view than the held one: kept apart, so
  // that both of the incoming tables reading it are re-pointed.
  const TableBuilder held = reading_s("H", {source("V")});
  const TableBuilder incoming(
      {source("W"), Node{NodeName("J"), Table{{ref("s", "s")}, {}}, std::nullopt}},
      Table{{ref("s", "s")}, {}}, BranchId("I"));
  for (Meeting how : kMeetings) {
    for (const char* breached : {"I", "J"}) {
      SCOPED_TRACE(std::string(text(how)) + ", breaching " + breached);
      TableBuilder graph = held;
      TableBuilder side = how == Meeting::JoinOfALongSide ? padded(incoming) : incoming;
      Fork fork;
      std::optional<NameClash> refused;
      {
        const MeetingBreach breach(breached);
        switch (how) {
          case Meeting::Join:
          case Meeting::JoinOfALongSide: {
            Expected<void, JoinRefused> joined =
                graph.join_in_place(std::move(side), JoinMode::Inner, {}, std::nullopt);
            if (!joined) refused = std::get<NameClash>(std::move(joined).error());
            // The builder as it was.
            EXPECT_EQ(graph, held);
            break;
          }
          case Meeting::Union: {
            std::vector<TableBuilder> inputs;
            inputs.push_back(std::move(graph));
            inputs.push_back(std::move(side));
            Expected<TableBuilder, NameClash> united = TableBuilder::union_of(std::move(inputs));
            if (!united) refused = std::move(united).error();
            break;
          }
          case Meeting::ClosingAFork: {
            std::vector<TableBuilder> branches;
            branches.push_back(std::move(side));
            Expected<TableBuilder, NameClash> closed = TableBuilder::close_fork(
                branches, graph, fork, BranchId("f"), TableBuilder::NoBranches::KeepInput);
            if (!closed) refused = std::move(closed).error();
            // The input back to its table, the fork as it was.
            EXPECT_EQ(graph, held);
            EXPECT_EQ(fork, Fork{});
            break;
          }
        }
      }
      ASSERT_TRUE(refused.has_value());
      EXPECT_TRUE(refused->internal);
      EXPECT_EQ(refused->name.view(), breached);
      EXPECT_NE(refused->message.find("the table \"" + std::string(breached) + "\""),
                std::string::npos)
          << refused->message;
    }
    // Without the seam, the meeting keeps the rule.
    const std::vector<Node> nodes = meet(how, held, incoming);
    testing::ColumnWalk walk(nodes);
    EXPECT_TRUE(walk.faults().empty()) << text(how) << ": " << walk.faults().front();
  }
}

TEST(Meeting, ATableNodeWithMetadataIsNotTheCurrentTableOfItsName) {
  const Table table{{ref("s", "s")}, {}};
  for (Meeting how : kMeetings) {
    for (bool with_metadata : {false, true}) {
      SCOPED_TRACE(std::string(text(how)) + (with_metadata ? ": metadata" : ": none"));
      std::optional<NodeMetadata> metadata;
      if (with_metadata) metadata = NodeMetadata{std::nullopt, "local_nodes"};
      // The held builder holds a finished node "T"; the incoming one's
      // current table, alike but for the metadata, is named "T".
      TableBuilder held({source("V"), Node{NodeName("T"), table, metadata}},
                        Table{{ref("T", "s")}, {}}, BranchId("H"));
      const std::vector<Node> nodes = meet(how, std::move(held), reading_s("T", {source("V")}));
      ASSERT_NE(named(nodes, "T"), nullptr);
      EXPECT_EQ(named(nodes, "T")->metadata, metadata);
      EXPECT_EQ(named(nodes, "T@#######") != nullptr, with_metadata);
      EXPECT_EQ(std::count_if(nodes.begin(), nodes.end(),
                              [](const Node& node) { return node.name.view() == "T"; }),
                1);
    }
  }

  // And the other way round in a union: the earlier input's current table
  // meets a later input's node of its name.
  for (bool with_metadata : {false, true}) {
    std::optional<NodeMetadata> metadata;
    if (with_metadata) metadata = NodeMetadata{true, std::nullopt};
    TableBuilder later({source("V"), Node{NodeName("T"), table, metadata}},
                       Table{{ref("T", "s")}, {}}, BranchId("L"));
    const std::vector<Node> nodes =
        meet(Meeting::Union, reading_s("T", {source("V")}), std::move(later));
    const Node* apart = named(nodes, "T@#######");
    ASSERT_EQ(apart != nullptr, with_metadata);
    if (with_metadata) {
      EXPECT_EQ(apart->metadata, metadata);
      // The later input's table reads its own T.
      EXPECT_EQ(std::get<Table>(named(nodes, "L")->spec).value_nodes,
                (std::vector<ValueNodeRef>{ValueNodeRef(apart->name, ColumnName("s"))}));
    }
  }
}

TEST(Meeting, ANodeEqualButReadingARenamedNodeIsRenamedToo) {
  // Both sides hold a table "t" reading (s, s), written alike, but their s
  // are sources of other views: the incoming t reads another s, so it is
  // another table.
  for (Meeting how : kMeetings) {
    SCOPED_TRACE(text(how));
    auto side = [](const char* view, const char* name) {
      return TableBuilder({source(view), Node{NodeName("t"), Table{{ref("s", "s")}, {}}, {}}},
                          Table{{ref("t", "s")}, {}}, BranchId(name));
    };
    const std::vector<Node> nodes = meet(how, side("V", "H"), side("W", "I"));
    const Node* s = named(nodes, "s@#######");
    const Node* t = named(nodes, "t@#######");
    ASSERT_NE(s, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::get<Table>(t->spec).value_nodes,
              (std::vector<ValueNodeRef>{ValueNodeRef(s->name, ColumnName("s"))}));
    EXPECT_EQ(std::get<Table>(named(nodes, "I")->spec).value_nodes,
              (std::vector<ValueNodeRef>{ValueNodeRef(t->name, ColumnName("s"))}));
    EXPECT_EQ(std::get<Table>(named(nodes, "t")->spec).value_nodes,
              (std::vector<ValueNodeRef>{ref("s", "s")}));
  }
}

// A node named "r" reading "t" in the way of its kind.
struct ReaderCase {
  const char* kind;
  NodeSpec spec;
};

// The names by which `node` refers to other nodes.
std::vector<std::string> reads(const Node& node) {
  std::vector<std::string> names;
  auto refs = visitor_fn([&](const ValueNodeRef& r) { names.push_back(masked(r.node.view())); });
  visit_value_node_refs(node.spec, refs);
  visit_node_names(node.spec, [&](const NodeName& name) { names.push_back(masked(name.view())); });
  return names;
}

TEST(Meeting, RenamingSpreadsAlongEveryWayOneNodeReadsAnother) {
  // Both sides hold s <- t <- r written alike, r reading t by a column
  // reference, as a Join's side, a Union's input or a DerivedNode's
  // dependency; their s are sources of other views, so the incoming t and r
  // are other nodes than the held ones, and read the incoming s.
  const std::vector<ReaderCase> readers = {
      {"column reference", Table{{ref("t", "s")}, {}}},
      {"Join", Join{NodeName("t"), NodeName("t"), JoinMode::Inner, {}, {}, {}, {}}},
      {"Union", Union{{NodeName("t")}, std::nullopt}},
      {"DerivedNode",
       DerivedNode{RuleSet{{}, share(testing::int_lit(1))}, {NodeName("t")}, ColumnName("s")}},
  };
  for (Meeting how : kMeetings) {
    for (const ReaderCase& reader : readers) {
      SCOPED_TRACE(std::string(text(how)) + ": " + reader.kind);
      auto side = [&](const char* view, const char* name) {
        return TableBuilder({source(view), Node{NodeName("t"), Table{{ref("s", "s")}, {}}, {}},
                             Node{NodeName("r"), reader.spec, {}}},
                            Table{{ref("r", "s")}, {}}, BranchId(name));
      };
      const std::vector<Node> nodes = meet(how, side("V", "H"), side("W", "I"));
      ASSERT_NE(named(nodes, "r@#######"), nullptr);
      const std::vector<std::string> apart = reads(*named(nodes, "r@#######"));
      EXPECT_FALSE(apart.empty());
      for (const std::string& name : apart) EXPECT_EQ(name, "t@#######");
      for (const std::string& name : reads(*named(nodes, "r"))) EXPECT_EQ(name, "t");
      EXPECT_EQ(reads(*named(nodes, "I")), (std::vector<std::string>{"r@#######"}));
    }
  }
}

// ---- sources of one view's column read otherwise ---------------------------

// A source "amount" of the data view V.
Node sql_amount(const char* projection, DataType type = DataType::Float) {
  return into_node(SqlValueNode{projection, DataViewName("V"), type, ColumnName("amount")},
                   NodeName("amount"));
}

Node graphql_amount(const char* value) {
  return into_node(
      GraphQlArrayParam{"year", value, DataViewName("V"), DataType::Float, ColumnName("amount")},
      NodeName("amount"));
}

Node http_amount(const char* base) {
  return into_node(
      HttpValueNode{
          {{"base", json::Value(base)}}, DataViewName("V"), DataType::Float, ColumnName("amount")},
      NodeName("amount"));
}

void set_column(Node& source, ColumnName column) {
  std::visit(
      [&](auto& spec) {
        if constexpr (SourceColumnKind<std::decay_t<decltype(spec)>>) {
          spec.set_column_name(column);
        }
      },
      source.spec);
}

// A builder named `name` reading `source` as a constructor's table does:
// its column, then a selection of it under its own name.
TableBuilder reading(const char* name, Node source) {
  const ColumnName column = source_column_key(source)->column;
  Table table{{ValueNodeRef(source.name, column)},
              {table_op::Select{{{column, col(column.view())}}}}};
  return TableBuilder({std::move(source)}, std::move(table), BranchId(name));
}

const Node& only(const std::vector<Node>& nodes, std::string_view masked_name) {
  const Node* found = named(nodes, masked_name);
  EXPECT_NE(found, nullptr) << masked_name;
  static const Node none{NodeName(), Table{}, std::nullopt};
  return found != nullptr ? *found : none;
}

struct ReadOtherwiseCase {
  const char* what;
  Node held;
  Node incoming;
  // What the incoming source is in the built graph: the held node (equal),
  // another node reading "amount" (HTTP), or one naming its column anew.
  enum { Same, KeepsItsColumn, NamesItsColumnAnew } becomes;
};

// The held table reads the held source; the incoming one what it declared,
// under the column name it gave.
TEST(Meeting, AQuerySourceReadingAViewsColumnOtherwiseNamesItsColumnAnew) {
  const std::vector<ReadOtherwiseCase> cases = {
      {"equal", sql_amount("SUM(a_2024)"), sql_amount("SUM(a_2024)"), ReadOtherwiseCase::Same},
      {"another projection", sql_amount("SUM(a_2024)"), sql_amount("SUM(a_2023)"),
       ReadOtherwiseCase::NamesItsColumnAnew},
      {"another type", sql_amount("amount"), sql_amount("amount", DataType::String),
       ReadOtherwiseCase::NamesItsColumnAnew},
      {"a GraphQL parameter's other value", graphql_amount("2024"), graphql_amount("2023"),
       ReadOtherwiseCase::NamesItsColumnAnew},
      {"GraphQL against SQL", sql_amount("SUM(a_2024)"), graphql_amount("2024"),
       ReadOtherwiseCase::NamesItsColumnAnew},
      {"HTTP params", http_amount("EUR"), http_amount("USD"), ReadOtherwiseCase::KeepsItsColumn},
      {"SQL against HTTP", http_amount("EUR"), sql_amount("SUM(a_2024)"),
       ReadOtherwiseCase::KeepsItsColumn},
  };
  for (Meeting how : kMeetings) {
    for (const ReadOtherwiseCase& c : cases) {
      SCOPED_TRACE(std::string(text(how)) + ": " + c.what);
      const std::vector<Node> nodes = meet(how, reading("H", c.held), reading("I", c.incoming));
      EXPECT_EQ(only(nodes, "amount"), c.held);
      EXPECT_EQ(std::get<Table>(only(nodes, "H").spec), reading("H", c.held).table());
      const Table& read = std::get<Table>(only(nodes, "I").spec);
      if (c.becomes == ReadOtherwiseCase::Same) {
        EXPECT_EQ(read, reading("I", c.incoming).table());
        EXPECT_EQ(named(nodes, "amount@#######"), nullptr);
        continue;
      }
      const Node& apart = only(nodes, "amount@#######");
      const ColumnName column = source_column_key(apart)->column;
      Node expected = c.incoming;
      expected.name = apart.name;
      if (c.becomes == ReadOtherwiseCase::KeepsItsColumn) {
        EXPECT_EQ(column, ColumnName("amount"));
      } else {
        EXPECT_TRUE(generated_from(column.view(), "amount")) << column.view();
        EXPECT_NE(column.view(), apart.name.view());
        set_column(expected, column);
      }
      EXPECT_EQ(apart, expected);
      // The incoming table reads it there, selected under the name it gave.
      EXPECT_EQ(read, (Table{{ValueNodeRef(apart.name, column)},
                             {table_op::Select{{{ColumnName("amount"), col(column.view())}}}}}));
    }
  }
}

// A table's operations read its own columns, written as the column alone (a
// breakdown's level totals read ("amount", "amount")): renaming the node of
// that name where builders meet re-points the table's value nodes, never its
// operations; nor does merging a source of that name away when building.
TEST(Meeting, ATablesOwnColumnNamedLikeANodeStaysItsColumn) {
  const auto operations = [](const char* column) {
    std::string greater = R"({"Greater":[{"Value":{"Node":"?"}},{"Value":{"Int":0}}]})";
    greater.replace(greater.find('?'), 1, column);
    return std::vector<TableOperation>{
        table_op::Filter{testing::cond(greater)},
        table_op::WithColumns{
            {{ColumnName("t"), testing::col_of(column, column)}, {ColumnName("u"), col(column)}}}};
  };
  for (Meeting how : kMeetings) {
    SCOPED_TRACE(text(how));
    const std::vector<Node> nodes =
        meet(how, reading_s("H", {source("V")}),
             TableBuilder({source("W")}, Table{{ref("s", "s")}, operations("s")}, BranchId("I")));
    const Node* apart = named(nodes, "s@#######");
    ASSERT_NE(apart, nullptr);
    EXPECT_EQ(std::get<Table>(only(nodes, "I").spec),
              (Table{{ValueNodeRef(apart->name, ColumnName("s"))}, operations("s")}));
  }

  // "m" reads what "s" reads, under another node name: building merges it
  // into "s".
  Node m = source("V");
  m.name = NodeName("m");
  std::get<SqlValueNode>(m.spec).column_name = ColumnName("s");
  std::vector<TableOperation> reading_m = operations("m");
  reading_m.insert(reading_m.begin(), table_op::Select{{{ColumnName("m"), col("s")}}});
  const std::vector<Node> built =
      ok(TableBuilder({source("V"), m}, Table{{ref("m", "s")}, reading_m}, BranchId("T")).build());
  EXPECT_EQ(node_names(built), (Texts{"s", "T"}));
  EXPECT_EQ(std::get<Table>(built.back().spec), (Table{{ref("s", "s")}, reading_m}));
}

TEST(Meeting, ABranchHoldingANodeNamedLikeTheForkNodeMeetsIt) {
  // A branch that joined a branch of a fork within this one holds a copy of
  // this fork's Fork node: equal, it is that node; differing, another one.
  const Fork fork{{ref("in", "s")}};
  for (bool equal : {true, false}) {
    SCOPED_TRACE(equal ? "equal" : "differing");
    TableBuilder input({source("V")}, Table{{ref("s", "s")}, {}}, BranchId("in"));
    std::vector<TableBuilder> branches;
    branches.push_back(
        TableBuilder({Node{NodeName("f"), equal ? fork : Fork{{ref("other", "s")}}, std::nullopt}},
                     Table{{ref("f", "s")}, {}}, BranchId("b")));
    Fork closed_fork = fork;
    const std::vector<Node> nodes =
        ok(std::move(ok(TableBuilder::close_fork(branches, input, closed_fork, BranchId("f"),
                                                 TableBuilder::NoBranches::KeepInput)))
               .build());
    // (A single branch is the closed fork's current table, built last.)
    EXPECT_EQ(node_names(nodes),
              equal ? (Texts{"s", "in", "f", "b"}) : (Texts{"f@#######", "s", "in", "f", "b"}));
    EXPECT_EQ(named(nodes, "f")->spec, NodeSpec(fork));
    const NodeName& read = equal ? NodeName("f") : nodes.front().name;
    EXPECT_EQ(std::get<Table>(named(nodes, "b")->spec).value_nodes,
              (std::vector<ValueNodeRef>{ValueNodeRef(read, ColumnName("s"))}));
  }
}

// Readers that do not select the source's columns themselves read it
// through one adapter table, which offers the new column under the former
// name; the node names of joins, unions and derived nodes lead there too.
TEST(Meeting, ReadersThatSelectNothingReadASourceNamedAnewThroughAnAdapter) {
  const ValueNodeRef read = ref("amount", "amount");
  std::vector<Node> readers = {
      sql_amount("SUM(a_2023)"),
      Node{NodeName("g"), GroupBy{{read}, {}, testing::cond(R"("True")")}, std::nullopt},
      Node{NodeName("t"), Table{{read}, {table_op::Filter{testing::cond(R"("True")")}}},
           std::nullopt},
      Node{NodeName("j"),
           Join{NodeName("amount"),
                NodeName("t"),
                JoinMode::Inner,
                {},
                "_r",
                std::nullopt,
                std::nullopt},
           std::nullopt},
      Node{NodeName("d"),
           DerivedNode{RuleSet{{}, share(testing::col_of("amount", "amount"))},
                       {NodeName("amount")},
                       std::nullopt},
           std::nullopt},
      Node{NodeName("u"), Union{{NodeName("amount")}, std::nullopt}, std::nullopt}};
  for (Meeting how : kMeetings) {
    SCOPED_TRACE(text(how));
    const std::vector<Node> nodes = meet(
        how, reading("H", sql_amount("SUM(a_2024)")),
        TableBuilder(readers, Table{{ref("g", "amount"), ref("t", "amount")}, {}}, BranchId("I")));
    std::vector<const Node*> apart;
    for (const Node& node : nodes) {
      if (masked(node.name.view()) == "amount@#######") apart.push_back(&node);
    }
    ASSERT_EQ(apart.size(), 2u);
    const bool source_first = std::holds_alternative<SqlValueNode>(apart[0]->spec);
    const Node& source = *apart[source_first ? 0 : 1];
    const Node& adapter = *apart[source_first ? 1 : 0];
    const ColumnName column = source_column_key(source)->column;
    EXPECT_NE(column, ColumnName("amount"));
    EXPECT_EQ(std::get<Table>(adapter.spec),
              (Table{{ValueNodeRef(source.name, column)},
                     {table_op::Select{{{ColumnName("amount"), col(column.view())}}}}}));

    const ValueNodeRef through(adapter.name, ColumnName("amount"));
    EXPECT_EQ(std::get<GroupBy>(only(nodes, "g").spec).attributes,
              std::vector<ValueNodeRef>{through});
    EXPECT_EQ(std::get<Table>(only(nodes, "t").spec).value_nodes,
              std::vector<ValueNodeRef>{through});
    EXPECT_EQ(std::get<Join>(only(nodes, "j").spec).left, adapter.name);
    const DerivedNode& derived = std::get<DerivedNode>(only(nodes, "d").spec);
    EXPECT_EQ(derived.depend_on, std::vector<NodeName>{adapter.name});
    EXPECT_EQ(*derived.rule_set.default_value, testing::col_of(adapter.name.view(), "amount"));
    EXPECT_EQ(std::get<Union>(only(nodes, "u").spec).inputs, std::vector<NodeName>{adapter.name});
  }
}

// A union input or fork branch holding the very nodes an earlier one brought
// (a copy of it grown on) is not gone over where it holds them, and what it
// adds reads a source of them that names its column anew as the earlier
// one's readers do: a table selecting it first under the new column, any
// other reader through the adapter. The graph is the one made when the
// grown copy's nodes lie in a list of their own.
TEST(Meeting, AnInputHoldingAnEarlierOnesNodesReadsTheirSourcesNamedAnewAlike) {
  // "I" reads the source without selecting it.
  const TableBuilder earlier(
      {sql_amount("SUM(a_2023)")},
      Table{{ref("amount", "amount")}, {table_op::Filter{testing::cond(R"("True")")}}},
      BranchId("I"));
  // Finishes "I" after the shared source, in a run of its own, and brings
  // "J", which selects it.
  TableBuilder grown = earlier.copy_leaving_room();
  ASSERT_TRUE(
      grown.join_in_place(reading("J", sql_amount("SUM(a_2023)")), JoinMode::Left, {}, "_j"));
  const TableBuilder apart(grown.nodes().to_vector(), grown.table(), grown.name());
  const auto meet_both = [&](Meeting how, const TableBuilder& later) {
    ScriptedRandIds script({"AAAAAAA", "BBBBBBB"});
    TableBuilder held = reading("H", sql_amount("SUM(a_2024)"));
    std::vector<TableBuilder> builders = {earlier, later};
    if (how == Meeting::Union) {
      builders.insert(builders.begin(), std::move(held));
      return ok(ok(TableBuilder::union_of(std::move(builders))).build());
    }
    Fork fork;
    return ok(ok(TableBuilder::close_fork(builders, held, fork, BranchId("f"),
                                          TableBuilder::NoBranches::KeepInput))
                  .build());
  };
  for (Meeting how : {Meeting::Union, Meeting::ClosingAFork}) {
    SCOPED_TRACE(text(how));
    const std::vector<Node> nodes = meet_both(how, grown);
    EXPECT_EQ(write_node_document(nodes, json::Layout::Compact),
              write_node_document(meet_both(how, apart), json::Layout::Compact));
    const Node& source = only(nodes, "amount@#######");
    const ColumnName column = source_column_key(source)->column;
    EXPECT_NE(column, ColumnName("amount"));
    EXPECT_EQ(testing::refs_text(std::get<Table>(only(nodes, "J").spec).value_nodes),
              testing::refs_text({ValueNodeRef(source.name, column)}));
    const NodeName& adapter = std::get<Table>(only(nodes, "I").spec).value_nodes.at(0).node;
    EXPECT_TRUE(generated_from(adapter.view(), "amount"));
    EXPECT_NE(adapter, source.name);
  }
}

// A source named otherwise that reads a column of the view the graph reads
// otherwise names it anew too; alike sources name it alike, and are one
// node once built.
TEST(Meeting, SourcesNamedOtherwiseAndSourcesReachedTwice) {
  Node amt = sql_amount("SUM(a_2023)");
  amt.name = NodeName("amt");
  for (Meeting how : kMeetings) {
    SCOPED_TRACE(text(how));
    const std::vector<Node> nodes =
        meet(how, reading("H", sql_amount("SUM(a_2024)")), reading("I", amt));
    const Node& apart = only(nodes, "amt@#######");
    EXPECT_TRUE(generated_from(source_column_key(apart)->column.view(), "amount"));
    EXPECT_EQ(
        std::get<Table>(only(nodes, "I").spec).value_nodes,
        (std::vector<ValueNodeRef>{ValueNodeRef(apart.name, source_column_key(apart)->column)}));
  }

  // Last year's figures joined twice, and unioned twice.
  TableBuilder joined = reading("H", sql_amount("SUM(a_2024)"));
  const TableBuilder last_year = reading("I", sql_amount("SUM(a_2023)"));
  for (const char* suffix : {"_a", "_b"}) {
    ASSERT_TRUE(joined.join_in_place(TableBuilder(last_year), JoinMode::Left, {}, suffix));
  }
  std::vector<TableBuilder> inputs = {reading("H", sql_amount("SUM(a_2024)")), last_year,
                                      reading("J", sql_amount("SUM(a_2023)"))};
  std::vector<TableBuilder> results;
  results.push_back(std::move(joined));
  results.push_back(ok(TableBuilder::union_of(std::move(inputs))));
  for (TableBuilder& table : results) {
    std::vector<std::string> projections;
    for (const Node& node : ok(std::move(table).build())) {
      if (const auto* sql = std::get_if<SqlValueNode>(&node.spec)) {
        projections.push_back(sql->sql_projection);
      }
    }
    EXPECT_EQ(projections, (std::vector<std::string>{"SUM(a_2024)", "SUM(a_2023)"}));
  }
}

// A source picking what the graph reads under another column name (one that
// an earlier meeting named anew, on either side) reads it under the graph's
// column: once built, one node (the graph's, where a fork closes: see
// below), which both tables read.
TEST(Meeting, ASourcePickingWhatTheGraphReadsUnderAnotherColumnIsThatSource) {
  Node named_anew = sql_amount("SUM(a_2023)");
  named_anew.name = NodeName("amount@AAAAAAA");
  set_column(named_anew, ColumnName("amount@BBBBBBB"));
  const std::pair<Node, Node> cases[] = {{sql_amount("SUM(a_2023)"), named_anew},
                                         {named_anew, sql_amount("SUM(a_2023)")}};
  for (Meeting how : kMeetings) {
    for (const auto& [held, incoming] : cases) {
      const ColumnName column = source_column_key(held)->column;
      SCOPED_TRACE(std::string(text(how)) + ", the graph reading " + column.str());
      const std::vector<Node> nodes = meet(how, reading("H", held), reading("I", incoming));
      std::vector<Node> sources;
      std::copy_if(nodes.begin(), nodes.end(), std::back_inserter(sources), is_source_column);
      ASSERT_EQ(sources.size(), 1u);
      Node expected = held;
      expected.name = sources[0].name;
      EXPECT_EQ(sources[0], expected);
      for (const auto& [table, selected] :
           {std::pair{"H", column}, std::pair{"I", source_column_key(incoming)->column}}) {
        EXPECT_EQ(std::get<Table>(only(nodes, table).spec),
                  (Table{{ValueNodeRef(sources[0].name, column)},
                         {table_op::Select{{{selected, col(column.view())}}}}}))
            << table;
      }
    }
  }
}

// Closing a fork, a branch's source that reads what the input reads under
// another node name is the input's source, which keeps its name and place:
// the branch's table reads it. So it is when the branch's source is named
// otherwise, and when its name met another node of the input and the
// meeting kept it apart under a new one (a branch joining a branch of
// another fork brings that fork's sources again at every step).
TEST(Meeting, ABranchSourceTheInputReadsIsTheInputsSourceOnClosingAFork) {
  for (const Node& read : {sql_amount("SUM(a_2023)"), http_amount("EUR")}) {
    Node held = read;
    held.name = NodeName("amount@AAAAAAA");
    for (bool name_met : {false, true}) {
      SCOPED_TRACE(std::string(spec_type_name(read.spec)) +
                   (name_met ? ", its name met another node" : ", named otherwise"));
      std::vector<Node> input_nodes{held};
      Table input_table{{ValueNodeRef(held.name, ColumnName("amount"))}, {}};
      if (name_met) {
        Node other = into_node(
            SqlValueNode{"SUM(total)", DataViewName("W"), DataType::Int, ColumnName("total")},
            NodeName("amount"));
        input_table.value_nodes.emplace_back(other.name, ColumnName("total"));
        input_nodes.insert(input_nodes.begin(), std::move(other));
      }
      const std::vector<Node> nodes = meet(
          Meeting::ClosingAFork, TableBuilder(input_nodes, std::move(input_table), BranchId("H")),
          reading("I", read));
      std::vector<Node> sources;
      std::copy_if(nodes.begin(), nodes.end(), std::back_inserter(sources), is_source_column);
      EXPECT_EQ(sources, input_nodes);
      EXPECT_EQ(std::get<Table>(only(nodes, "I").spec),
                (Table{{ValueNodeRef(held.name, ColumnName("amount"))},
                       {table_op::Select{{{ColumnName("amount"), col("amount")}}}}}));
    }
  }
}

// Closing a fork, a branch's source reading what the input reads but with
// other metadata is another node: it stays the branch's, which its table
// reads, and is not left out for the input's (building merges sources by
// what they read alone).
TEST(Meeting, ABranchSourceWithOtherMetadataStaysTheBranchsOnClosingAFork) {
  for (const Node& read : {sql_amount("SUM(a_2023)"), http_amount("EUR")}) {
    SCOPED_TRACE(spec_type_name(read.spec));
    Node held = read;
    held.name = NodeName("amount@AAAAAAA");
    Node own = read;
    own.metadata = NodeMetadata{true, std::nullopt};
    TableBuilder input({held}, Table{{ValueNodeRef(held.name, ColumnName("amount"))}, {}},
                       BranchId("H"));
    std::vector<TableBuilder> branches;
    branches.push_back(reading("I", own));
    Fork fork;
    const TableBuilder closed = ok(TableBuilder::close_fork(branches, input, fork, BranchId("f"),
                                                            TableBuilder::NoBranches::KeepInput));
    std::vector<Node> sources;
    std::copy_if(closed.nodes().begin(), closed.nodes().end(), std::back_inserter(sources),
                 is_source_column);
    EXPECT_EQ(sources, (std::vector<Node>{own, held}));
    EXPECT_EQ(closed.table(), reading("I", own).table());
  }
}

// ---- a node is known by what it is ------------------------------------------

// The node named exactly `name`, or null.
const Node* bearing(const std::vector<Node>& nodes, std::string_view name) {
  auto it = std::find_if(nodes.begin(), nodes.end(),
                         [&](const Node& node) { return node.name.view() == name; });
  return it == nodes.end() ? nullptr : &*it;
}

std::size_t count_named(const std::vector<Node>& nodes, std::string_view masked_name) {
  return static_cast<std::size_t>(std::count_if(nodes.begin(), nodes.end(), [&](const Node& node) {
    return masked(node.name.view()) == masked_name;
  }));
}

// `incoming` met twice where `held` is: joined twice (the second time with
// another suffix), unioned after it with a copy, or closed with a copy as
// two branches of a fork of it.
std::vector<Node> meet_twice(Meeting how, TableBuilder held, const TableBuilder& incoming) {
  switch (how) {
    case Meeting::Join:
    case Meeting::JoinOfALongSide:
      for (const char* suffix : {"_a", "_b"}) {
        TableBuilder side = how == Meeting::Join ? incoming : padded(incoming);
        EXPECT_TRUE(held.join_in_place(std::move(side), JoinMode::Left, {}, suffix));
      }
      break;
    case Meeting::Union: {
      std::vector<TableBuilder> inputs;
      inputs.push_back(std::move(held));
      inputs.push_back(incoming);
      inputs.push_back(incoming);
      held = ok(TableBuilder::union_of(std::move(inputs)));
      break;
    }
    case Meeting::ClosingAFork: {
      std::vector<TableBuilder> branches = {incoming, incoming};
      Fork fork;
      held = ok(TableBuilder::close_fork(branches, held, fork, BranchId("f"),
                                         TableBuilder::NoBranches::KeepInput));
      break;
    }
  }
  return ok(std::move(held).build());
}

// A plan met again where its names meet other nodes is the nodes kept apart
// the first time, whatever names they took there: the sources found by what
// they read, the others by the name a hash of them gives. Nothing is
// brought in twice, a table reading itself by name (with_columns_from's
// columns) included.
TEST(Meeting, APlanMetAgainIsNotCopied) {
  const std::vector<std::pair<const char*, std::vector<TableOperation>>> tables = {
      {"plain", {}},
      {"reading itself", {table_op::WithColumns{{{ColumnName("u"), testing::col_of("t", "s")}}}}},
  };
  for (Meeting how : kMeetings) {
    for (const auto& [what, operations] : tables) {
      SCOPED_TRACE(std::string(text(how)) + ", " + what);
      const auto side = [&](const char* view, const char* name) {
        return TableBuilder(
            {source(view), Node{NodeName("t"), Table{{ref("s", "s")}, operations}, {}}},
            Table{{ref("t", "s")}, {}}, BranchId(name));
      };
      const std::vector<Node> nodes = meet_twice(how, side("V", "H"), side("W", "I"));
      EXPECT_EQ(count_named(nodes, "s@#######"), 1u);
      ASSERT_EQ(count_named(nodes, "t@#######"), 1u);
      const Node& t = only(nodes, "t@#######");
      const Node& s = only(nodes, "s@#######");
      EXPECT_EQ(std::get<SqlValueNode>(s.spec).data_view_name, DataViewName("W"));
      std::vector<TableOperation> reading_itself = operations;
      if (!reading_itself.empty()) {
        reading_itself = {
            table_op::WithColumns{{{ColumnName("u"), testing::col_of(t.name.view(), "s")}}}};
      }
      EXPECT_EQ(std::get<Table>(t.spec),
                (Table{{ValueNodeRef(s.name, ColumnName("s"))}, reading_itself}));
      EXPECT_EQ(count_named(nodes, "I"), 1u);
      EXPECT_EQ(count_named(nodes, "I@#######"), 0u);
      EXPECT_EQ(std::get<Table>(only(nodes, "I").spec).value_nodes,
                (std::vector<ValueNodeRef>{ValueNodeRef(t.name, ColumnName("s"))}));
    }
  }
}

// ---- a meeting's renames are one substitution ------------------------------

struct Declared {
  const char* column;
  const char* view;
  const char* projection;
};

// A builder named `name` whose sources read `columns` as a constructor's do:
// each source named like its column, a table reading them and selecting
// each under its name.
TableBuilder declaring(const char* name, const std::vector<Declared>& columns) {
  std::vector<Node> sources;
  Table table;
  table_op::Select select;
  for (const Declared& declared : columns) {
    sources.push_back(into_node(SqlValueNode{declared.projection, DataViewName(declared.view),
                                             DataType::Float, ColumnName(declared.column)},
                                NodeName(declared.column)));
    table.value_nodes.push_back(ref(declared.column, declared.column));
    select.columns.emplace_back(ColumnName(declared.column), col(declared.column));
  }
  table.table_operations.push_back(std::move(select));
  return TableBuilder(std::move(sources), std::move(table), BranchId(name));
}

// "view:projection" of the source that column `column` of the table named
// `table` reads, followed through selections and the tables offering
// another's column; else what ends the way.
std::string read_by(const std::vector<Node>& nodes, std::string_view table, const char* column) {
  NodeName at(table);
  ColumnName wanted(column);
  for (int step = 0; step < 4; ++step) {
    const Node* node = bearing(nodes, at.view());
    if (node == nullptr) return "no node " + at.str();
    if (const auto* sql = std::get_if<SqlValueNode>(&node->spec)) {
      if (source_column_key(*node)->column != wanted) {
        return at.str() + " offers no column " + wanted.str();
      }
      return sql->data_view_name.str() + ":" + sql->sql_projection;
    }
    const Table& read = std::get<Table>(node->spec);
    if (!read.table_operations.empty()) {
      const auto& selected = std::get<table_op::Select>(read.table_operations[0]).columns;
      auto it = std::find_if(selected.begin(), selected.end(),
                             [&](const auto& pair) { return pair.first == wanted; });
      if (it == selected.end()) return at.str() + " selects no " + wanted.str();
      auto own = visitor_fn([&](const ValueNodeRef& r) { wanted = r.column; });
      visit_value_node_refs(it->second, own);
    }
    std::vector<NodeName> offering;
    for (const ValueNodeRef& r : read.value_nodes) {
      if (r.column == wanted &&
          std::find(offering.begin(), offering.end(), r.node) == offering.end())
        offering.push_back(r.node);
    }
    if (offering.size() != 1) {
      return at.str() + " reads " + wanted.str() + " from " + std::to_string(offering.size()) +
             " nodes";
    }
    at = offering.front();
  }
  return "too long a way";
}

// Where builders meet, a source that picks what the graph reads under
// another column is re-selected under that column, and one whose column of
// its view the graph reads otherwise names it anew: both at once, each
// column looked up once in the names as they were before the meeting. So
// last year's `amount` reads amount_2023 though the graph reads that as
// `amount_ly` while last year's own `amount_ly` is named anew, and two
// teams' builders of one view with names swapped or rotated each read their
// own picks. A new column that another view's column of the table bears is
// read through the adapter, so the table reads each column from one node.
// Met once, or twice (joined twice; a union or fork taking the incoming
// builder again, whose very nodes the first meeting settled, its sources
// named anew).
TEST(Meeting, RenamesWhereBuildersMeetAreOneSubstitution) {
  struct Case {
    const char* what;
    std::vector<Declared> held;
    std::vector<Declared> incoming;
  };
  const std::vector<Case> cases = {
      {"year over year",
       {{"amount", "V", "a_2024"}, {"amount_ly", "V", "a_2023"}},
       {{"amount", "V", "a_2023"}, {"amount_ly", "V", "a_2022"}}},
      {"names swapped",
       {{"product", "V", "product"}, {"name", "V", "name"}},
       {{"product", "V", "name"}, {"name", "V", "product"}}},
      {"names rotated",
       {{"x", "V", "px"}, {"y", "V", "py"}, {"z", "V", "pz"}},
       {{"x", "V", "py"}, {"y", "V", "pz"}, {"z", "V", "px"}}},
      {"a new column another view's bears",
       {{"amount", "V", "a_2024"}, {"amount_ly", "V", "a_2023"}},
       {{"amount", "V", "a_2023"}, {"amount_ly", "W", "x"}}},
  };
  for (const Case& c : cases) {
    for (bool twice : {false, true}) {
      for (Meeting how : kMeetings) {
        SCOPED_TRACE(std::string(c.what) + ", " + text(how) + (twice ? ", twice" : ""));
        const TableBuilder incoming = declaring("I", c.incoming);
        const std::vector<Node> nodes = twice ? meet_twice(how, declaring("H", c.held), incoming)
                                              : meet(how, declaring("H", c.held), incoming);
        // Each table of either side (a copy kept apart included) reads
        // what its builder declared.
        for (const auto& [side, declared] :
             {std::pair{"H", &c.held}, std::pair{"I", &c.incoming}}) {
          std::size_t tables = 0;
          for (const Node& node : nodes) {
            const std::string name = masked(node.name.view());
            if (name != side && name != std::string(side) + "@#######") continue;
            ++tables;
            for (const Declared& column : *declared) {
              EXPECT_EQ(read_by(nodes, node.name.view(), column.column),
                        std::string(column.view) + ":" + column.projection)
                  << node.name.view() << "." << column.column;
            }
          }
          EXPECT_GE(tables, 1u) << side;
        }
      }
    }
  }
}

// Columns of one table that pick what the graph reads under one column are
// each read from that one source: the table selects them all from it, with
// no table of their own between (nodes are told apart by what they are once
// the meeting is over, not by the names they came with).
TEST(Meeting, ColumnsPickingOneThingTheGraphReadsAreAllSelectedFromItsSource) {
  for (Meeting how : kMeetings) {
    SCOPED_TRACE(text(how));
    const std::vector<Node> nodes =
        meet(how, declaring("H", {{"amount_ly", "V", "a_2023"}}),
             declaring("I", {{"prev", "V", "a_2023"}, {"prev_again", "V", "a_2023"}}));
    EXPECT_EQ(std::get<Table>(only(nodes, "I").spec),
              (Table{{ref("amount_ly", "amount_ly"), ref("amount_ly", "amount_ly")},
                     {table_op::Select{{{ColumnName("prev"), col("amount_ly")},
                                        {ColumnName("prev_again"), col("amount_ly")}}}}}));
    EXPECT_EQ(std::count_if(nodes.begin(), nodes.end(), is_source_column), 1);
  }
}

// A source of an earlier union input or fork branch that took a source of
// the graph of its very name, but reads it under the graph's column, is read
// under that column by a later one holding its very nodes (a copy of it
// grown on): its name did not change, its column did.
TEST(Meeting, AnInputHoldingAnEarlierOnesSourceReadsItUnderTheColumnItTook) {
  // The graph's "amount" reads last year's figures as "amount_ly".
  Node last_year = sql_amount("SUM(a_2023)");
  set_column(last_year, ColumnName("amount_ly"));
  const TableBuilder earlier = reading("I", sql_amount("SUM(a_2023)"));
  TableBuilder grown = earlier.copy_leaving_room();
  grown.filter_in_place(testing::cond(R"("True")"));
  ASSERT_TRUE(
      grown.join_in_place(reading("J", sql_amount("SUM(a_2023)")), JoinMode::Left, {}, "_j"));
  for (Meeting how : {Meeting::Union, Meeting::ClosingAFork}) {
    SCOPED_TRACE(text(how));
    TableBuilder held = reading("H", last_year);
    std::vector<TableBuilder> builders = {earlier, grown};
    TableBuilder met = TableBuilder::placeholder();
    if (how == Meeting::Union) {
      builders.insert(builders.begin(), std::move(held));
      met = ok(TableBuilder::union_of(std::move(builders)));
    } else {
      Fork fork;
      met = ok(TableBuilder::close_fork(builders, held, fork, BranchId("f"),
                                        TableBuilder::NoBranches::KeepInput));
    }
    const std::vector<Node> nodes = ok(std::move(met).build());
    testing::ColumnWalk walk(nodes);
    EXPECT_EQ(walk.faults(), std::vector<std::string>{});
    for (const char* table : {"H", "I", "J"}) {
      EXPECT_EQ(walk.columns(table).at(table == std::string("H") ? "amount_ly" : "amount"),
                testing::ColumnWalk::Readings{"V:SUM(a_2023)"})
          << table;
    }
  }
}

// A table made by hand may read one column name from two sources already;
// the meeting makes it no worse: each of its references still leads to a
// column that its node offers. Here both sources pick what the graph reads
// under other columns; the table selects the first under the graph's
// column, and reads the second through a table of its own.
TEST(Meeting, ATableReadingAColumnOfTwoSourcesReadsEachFromAColumnItOffers) {
  Node target = sql_amount("SUM(t_2023)");
  target.name = NodeName("target");
  std::get<SqlValueNode>(target.spec).data_view_name = DataViewName("W");
  set_column(target, ColumnName("target"));
  Node last_year = sql_amount("SUM(a_2023)");
  last_year.name = NodeName("amount_ly");
  set_column(last_year, ColumnName("amount_ly"));
  const TableBuilder held({last_year, target},
                          Table{{ref("amount_ly", "amount_ly"), ref("target", "target")}, {}},
                          BranchId("H"));
  Node their_target = target;
  their_target.name = NodeName("their_target");
  set_column(their_target, ColumnName("amount"));
  const TableBuilder incoming({sql_amount("SUM(a_2023)"), their_target},
                              Table{{ref("amount", "amount"), ref("their_target", "amount")},
                                    {table_op::Select{{{ColumnName("amount"), col("amount")}}}}},
                              BranchId("I"));
  for (Meeting how : kMeetings) {
    SCOPED_TRACE(text(how));
    const std::vector<Node> nodes = meet(how, held, incoming);
    testing::ColumnWalk walk(nodes);
    for (const std::string& fault : walk.faults()) {
      EXPECT_EQ(fault.find("does not offer"), std::string::npos) << fault;
    }
    EXPECT_EQ(walk.columns("I").at("amount"), testing::ColumnWalk::Readings{"V:SUM(a_2023)"});
    const std::vector<ValueNodeRef>& read = std::get<Table>(only(nodes, "I").spec).value_nodes;
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], ref("amount_ly", "amount_ly"));
    EXPECT_TRUE(generated_from(read[1].node.view(), "their_target")) << read[1].node.view();
    EXPECT_EQ(read[1].column, ColumnName("amount"));
  }
}

// A source reading what a source of the graph reads, with the same
// metadata, is that source whatever either is named, and what reads it
// there is what reads it in the graph: a table "t" that both sides hold,
// each reading the source under its own name, is one node. (A source with
// other metadata is another node, which building merges into the first
// reading the same.)
TEST(Meeting, ASourceReadingWhatTheGraphReadsIsThatSource) {
  const auto named_s = [](Node node, const char* name) {
    node.name = NodeName(name);
    set_column(node, ColumnName("s"));
    return node;
  };
  const Node http = into_node(HttpValueNode{{{"year", json::Value(std::int64_t{2023})}},
                                            DataViewName("V"),
                                            DataType::Int,
                                            ColumnName("s")},
                              NodeName("s"));
  const auto side = [](const Node& source, const char* name) {
    return TableBuilder(
        {source, Node{NodeName("t"), Table{{ValueNodeRef(source.name, ColumnName("s"))}, {}}, {}}},
        Table{{ref("t", "s")}, {}}, BranchId(name));
  };
  for (Meeting how : kMeetings) {
    for (const Node& read : {source("V"), http}) {
      SCOPED_TRACE(std::string(text(how)) + ": " + std::string(spec_type_name(read.spec)));
      const Node held = named_s(read, "s@AAAAAAA");
      const std::vector<Node> nodes = meet(how, side(held, "H"), side(named_s(read, "s"), "I"));
      ASSERT_NE(bearing(nodes, "s@AAAAAAA"), nullptr);
      EXPECT_EQ(*bearing(nodes, "s@AAAAAAA"), held);
      EXPECT_EQ(count_named(nodes, "t"), 1u);
      EXPECT_EQ(count_named(nodes, "t@#######"), 0u);
      EXPECT_EQ(std::get<Table>(only(nodes, "I").spec).value_nodes,
                std::vector<ValueNodeRef>{ref("t", "s")});
    }
  }
}

// A name given where builders meet that the graph bears for another node,
// or the incoming side bears, is taken again from the hash mixed: a sound
// program never fails at random.
TEST(Meeting, NamesGivenWhereBuildersMeetThatAreTakenAreTakenAgain) {
  for (Meeting how : kMeetings) {
    SCOPED_TRACE(text(how));
    // The name the incoming "s" takes when nothing else bears it.
    const NodeName given =
        only(meet(how, reading_s("H", {source("V")}), reading_s("I", {source("W")})), "s@#######")
            .name;
    const Node taken_by_a_table{given, Table{{ref("s", "s")}, {}}, std::nullopt};
    for (bool in_the_graph : {true, false}) {
      SCOPED_TRACE(in_the_graph ? "the graph bears it" : "the incoming side bears it");
      std::vector<Node> held = {source("V")}, incoming = {source("W")};
      (in_the_graph ? held : incoming).push_back(taken_by_a_table);
      const std::vector<Node> nodes = meet(how, reading_s("H", held), reading_s("I", incoming));
      ASSERT_NE(bearing(nodes, given.view()), nullptr);
      EXPECT_TRUE(std::holds_alternative<Table>(bearing(nodes, given.view())->spec));
      const std::vector<ValueNodeRef>& read = std::get<Table>(only(nodes, "I").spec).value_nodes;
      ASSERT_EQ(read.size(), 1u);
      EXPECT_NE(read[0].node, given);
      EXPECT_TRUE(generated_from(read[0].node.view(), "s")) << read[0].node.view();
      const Node* apart = bearing(nodes, read[0].node.view());
      ASSERT_NE(apart, nullptr);
      EXPECT_EQ(std::get<SqlValueNode>(apart->spec).data_view_name, DataViewName("W"));
    }

    // A source's adapter, whose name the graph bears for another node.
    Node grouped{NodeName("g"), GroupBy{{ref("amount", "amount")}, {}, testing::cond(R"("True")")},
                 std::nullopt};
    const TableBuilder incoming({sql_amount("SUM(a_2023)"), grouped},
                                Table{{ref("g", "amount")}, {}}, BranchId("I"));
    const auto adapter_read = [](const std::vector<Node>& nodes) {
      return std::get<GroupBy>(only(nodes, "g").spec).attributes.at(0).node;
    };
    const TableBuilder held = reading("H", sql_amount("SUM(a_2024)"));
    const NodeName adapter = adapter_read(meet(how, held, incoming));
    Node taken_by_another_table = taken_by_a_table;
    taken_by_another_table.name = adapter;
    std::vector<Node> held_nodes = held.nodes().to_vector();
    held_nodes.push_back(std::move(taken_by_another_table));
    const std::vector<Node> nodes =
        meet(how, TableBuilder(std::move(held_nodes), held.table(), BranchId("H")), incoming);
    const NodeName read = adapter_read(nodes);
    EXPECT_NE(read, adapter);
    ASSERT_NE(bearing(nodes, read.view()), nullptr);
    EXPECT_EQ(std::get<Table>(bearing(nodes, read.view())->spec).table_operations.size(), 1u);
  }

  // Sources of one name over three views unioned: each table reads its own.
  {
    std::vector<TableBuilder> inputs;
    for (const char* view : {"U", "V", "W"}) inputs.push_back(reading_s(view, {source(view)}));
    const std::vector<Node> nodes = ok(ok(TableBuilder::union_of(std::move(inputs))).build());
    for (const char* view : {"U", "V", "W"}) {
      const NodeName& read = std::get<Table>(only(nodes, view).spec).value_nodes.at(0).node;
      EXPECT_EQ(std::get<SqlValueNode>(bearing(nodes, read.view())->spec).data_view_name,
                DataViewName(view));
    }
  }

  // A union's own names, against its first input, its last one (whose
  // nodes nothing was held against) and a fork's input.
  const auto draws = [](std::initializer_list<const char*> parts) {
    return std::vector<std::string>(parts.begin(), parts.end());
  };
  for (const char* holding : {"the first input", "the last input", "the fork's input"}) {
    SCOPED_TRACE(holding);
    const bool closing_a_fork = holding == std::string_view("the fork's input");
    const bool last = holding == std::string_view("the last input");
    ScriptedRandIds script(draws({"AAAAAAA", "CCCCCCC", "BBBBBBB", "DDDDDDD"}));
    TableBuilder holder({Node{NodeName("union_@AAAAAAA"), Union{}, std::nullopt}}, Table{},
                        BranchId("table_@BBBBBBB"));
    std::vector<TableBuilder> inputs;
    if (!closing_a_fork && !last) inputs.push_back(std::move(holder));
    inputs.push_back(reading_s("I", {source("V")}));
    inputs.push_back(reading_s("J", {source("V")}));
    if (last) inputs.push_back(std::move(holder));
    Fork fork;
    TableBuilder united = closing_a_fork
                              ? ok(TableBuilder::close_fork(inputs, holder, fork, BranchId("f"),
                                                            TableBuilder::NoBranches::KeepInput))
                              : ok(TableBuilder::union_of(std::move(inputs)));
    EXPECT_EQ(united.name(), BranchId("table_@DDDDDDD"));
    EXPECT_NE(bearing(ok(std::move(united).build()), "union_@CCCCCCC"), nullptr);
  }
}

TEST(Meeting, ABreakdownsNameIsTakenFromANodeOfItsInput) {
  TableBuilder builder({source("V"), Node{NodeName("B"), Table{{ref("s", "s")}, {}}, {}}},
                       Table{{ref("B", "s")}, {}}, BranchId("H"));
  builder.take_name(BranchId("B"));
  EXPECT_EQ(builder.name(), BranchId("B"));
  const Node* former = builder.node_named(NodeName("B"));
  EXPECT_EQ(former, nullptr);
  ASSERT_EQ(node_names(builder.nodes()), (Texts{"s", "B@#######"}));
  EXPECT_EQ(builder.table().value_nodes,
            (std::vector<ValueNodeRef>{ValueNodeRef(builder.nodes()[1].name, ColumnName("s"))}));
  ASSERT_EQ(node_names(ok(std::move(builder).build())), (Texts{"s", "B@#######", "B"}));

  // After a join, whose build recorded the joined nodes by name: the node
  // renamed there is no longer "B" to a later build.
  TableBuilder joined({source("V"), Node{NodeName("B"), Table{{ref("s", "s")}, {}}, {}}},
                      Table{{ref("B", "s")}, {}}, BranchId("H"));
  ASSERT_TRUE(
      joined.join_in_place(reading_s("R", {source("V")}), JoinMode::Inner, {}, std::nullopt));
  joined.take_name(BranchId("B"));
  Expected<std::vector<Node>, NameClash> built = std::move(joined).build();
  ASSERT_TRUE(built.has_value()) << built.error().message;
  EXPECT_EQ(node_names(*built), (Texts{"s", "B@#######", "H", "R", "join_H_R@#######", "B"}));
}

// A copy of a builder shares its build record, and finishes a few nodes of
// its own without taking a copy of the record in, where none is a source:
// a source appended by an earlier join is still known to the next meeting,
// which names a column of that view read otherwise anew.
TEST(Meeting, ACopySharingItsBuildersRecordKnowsTheSourcesItTookIn) {
  Node other_view = sql_amount("SUM(b)");
  other_view.name = NodeName("b");
  std::get<SqlValueNode>(other_view.spec).data_view_name = DataViewName("W");
  TableBuilder held = reading("H", other_view);
  ASSERT_TRUE(held.join_in_place(reading("I", sql_amount("SUM(a_2024)")), JoinMode::Left, {}, "_i")
                  .has_value());
  TableBuilder copy = held;
  Node last_year = sql_amount("SUM(a_2023)");
  last_year.name = NodeName("amount_ly");
  ASSERT_TRUE(copy.join_in_place(reading("J", last_year), JoinMode::Left, {}, "_j").has_value());
  const std::vector<Node> nodes = ok(std::move(copy).build());
  std::size_t reading_amount = 0;
  for (const Node& node : nodes) {
    if (is_query_source(node) && source_column_key(node)->data_view == DataViewName("V") &&
        source_column_key(node)->column == ColumnName("amount")) {
      ++reading_amount;
    }
  }
  EXPECT_EQ(reading_amount, 1u);
}

}  // namespace
}  // namespace orvik::dsl
