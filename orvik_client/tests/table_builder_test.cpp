/*
 * Tests how TableBuilder derives its current columns, how Builder::to_table turns source columns
 * and nodes into a table, and how build() turns a builder into a node list, checked against
 * outputs() recomputed from scratch and against the written JSON document. The build tests cover
 * several rules. Equal nodes of one name collapse into one, and differing ones are refused with a
 * NameClash. A source that reads exactly what an earlier source reads is dropped, and every column
 * reference to it is re-pointed at the earlier one. Names drawn for generated steps are redrawn
 * while the builder already bears them, and copies of a builder never share edits.
 */
#include "orvik/dsl/table_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "graph_cases.hpp"
#include "orvik/dsl/builder.hpp"
#include "orvik/dsl/fork_builder.hpp"
#include "orvik/dsl/gen_rand_id.hpp"
#include "orvik/graph/node_refs.hpp"
#include "orvik/graph/node_writer.hpp"

namespace orvik::dsl {
namespace {

using testing::col;
using testing::col_of;
using testing::ref;

// Renders each reference as "node/column" so expected lists compare as plain strings; order and
// repeats are kept as they come.
std::vector<std::string> names_of(const std::vector<ValueNodeRef>& refs) {
  std::vector<std::string> out;
  for (const ValueNodeRef& r : refs)
    out.push_back(std::string(r.node.view()) + "/" + r.column.str());
  return out;
}

// Pairs each name with an expression reading the column of that same name, giving the pass-through
// columns that Select and WithColumns lists are made of here.
std::vector<ColumnExpression> own_columns(std::initializer_list<const char*> names) {
  std::vector<ColumnExpression> out;
  for (const char* name : names) out.emplace_back(ColumnName(name), col(name));
  return out;
}

// Every input is read from node "in" and there are no operations, so the outputs are exactly these
// columns in this order, reported under whatever node name outputs() is given.
Table table_of(std::initializer_list<const char*> columns) {
  Table table;
  for (const char* c : columns) table.value_nodes.push_back(ref("in", c));
  return table;
}

using Columns = std::vector<std::string>;

// One expectation for outputs(): `expected` holds "node/column" texts, and `what` labels a failing
// case.
struct OutputsCase {
  const char* what;
  Table table;
  Columns expected;
};

// Each case is checked twice: once by outputs() over the whole table, and once by a builder that
// keeps its columns up to date as operations are appended. Both must give the same list.
TEST(Outputs, FollowTheOperationsOfTheTable) {
  const Condition always = testing::cond(R"("True")");
  // Column "a" comes from two nodes, so the inputs list the name twice. The outputs keep it once,
  // at its first place: "a", "b".
  Table repeated_inputs;
  repeated_inputs.value_nodes = {ref("x", "a"), ref("y", "a"), ref("x", "b")};

  // Takes the table by value, so each case owns its copy and sharing `table_of` results between
  // cases cannot leak operations.
  auto with_ops = [](Table table, std::vector<TableOperation> ops) {
    table.table_operations = std::move(ops);
    return table;
  };
  // Worked example for the second case: inputs a, b, then WithColumns of a and c. Column a leaves
  // its place and goes after b, and c is added after it, so the result is b, a, c.
  const OutputsCase cases[] = {
      {"inputs: each column once, first wins", repeated_inputs, {"N/a", "N/b"}},
      {"WithColumns moves a replaced column to the end",
       with_ops(table_of({"a", "b"}), {table_op::WithColumns{own_columns({"a", "c"})}}),
       {"N/b", "N/a", "N/c"}},
      {"the same as two operations",
       with_ops(table_of({"a", "b"}), {table_op::WithColumns{own_columns({"a"})},
                                       table_op::WithColumns{own_columns({"c"})}}),
       {"N/b", "N/a", "N/c"}},
      {"a name repeated inside one WithColumns goes by its last place",
       with_ops(table_of({"a", "b", "c"}), {table_op::WithColumns{own_columns({"a", "b", "a"})}}),
       {"N/c", "N/b", "N/a"}},
      {"WithRowNumber appends without removing",
       with_ops(table_of({"a", "b"}), {table_op::WithRowNumber{ColumnName("a"), std::nullopt}}),
       {"N/a", "N/b", "N/a"}},
      {"Select replaces the list and keeps repeats",
       with_ops(table_of({"a", "b"}), {table_op::Select{own_columns({"c", "c", "a"})}}),
       {"N/c", "N/c", "N/a"}},
      {"WithColumns removes every repeat a Select left",
       with_ops(table_of({"a"}), {table_op::Select{own_columns({"a", "b", "a"})},
                                  table_op::WithColumns{own_columns({"a"})}}),
       {"N/b", "N/a"}},
      {"Sort, Filter and Limit change nothing",
       with_ops(table_of({"a", "b"}), {table_op::Sort{{SortBy{col("a"), true, true}}},
                                       table_op::Filter{always}, table_op::Limit{1, 2}}),
       {"N/a", "N/b"}},
      {"an empty Select leaves no column",
       with_ops(table_of({"a", "b"}), {table_op::Select{}}),
       {}},
  };
  for (const OutputsCase& c : cases) {
    EXPECT_EQ(names_of(outputs(c.table, NodeName("N"))), c.expected) << c.what;
    // A builder that appends the same operations one by one agrees.
    Table inputs_only{c.table.value_nodes, {}};
    // The branch name matches the node name passed to outputs() above, so both lists name their
    // columns alike.
    TableBuilder builder({}, inputs_only, BranchId("N"));
    for (const TableOperation& op : c.table.table_operations) builder.append_operation(op);
    EXPECT_EQ(names_of(builder.outputs()), c.expected) << c.what;
  }
}

// Checks over many random operation sequences that the columns a builder keeps after each append
// equal a full recompute. The seed is fixed, so any failure repeats.
TEST(Outputs, KeptColumnsAgreeWithRecomputedOnesOverRandomOperations) {
  std::mt19937 random(20240619);
  const char* const names[] = {"a", "b", "c", "d"};
  // Only four names, so picks repeat often and the rules on duplicate and replaced columns get
  // exercised.
  auto pick = [&] { return names[random() % 4]; };
  for (int round = 0; round < 200; ++round) {
    // Three picked inputs may repeat a name, so the starting list can already hold duplicates.
    TableBuilder builder({}, table_of({pick(), pick(), pick()}), BranchId("T"));
    for (int step = 0; step < 12; ++step) {
      std::vector<ColumnExpression> columns;
      // Draws zero to three columns, so empty Select and WithColumns lists occur too. Every column
      // reads "x", because outputs depend on the names alone.
      for (unsigned n = random() % 4; n > 0; --n)
        columns.emplace_back(ColumnName(pick()), col("x"));
      // The last choice appends a Limit, which must leave the columns as they were.
      switch (random() % 4) {
        case 0:
          builder.append_operation(table_op::Select{std::move(columns)});
          break;
        case 1:
          builder.append_operation(table_op::WithColumns{std::move(columns)});
          break;
        case 2:
          builder.append_operation(table_op::WithRowNumber{ColumnName(pick()), std::nullopt});
          break;
        default:
          builder.append_operation(table_op::Limit{});
      }
      // ASSERT ends the test at the first step where the kept columns and the recompute differ, so
      // the failing step is the one reported.
      ASSERT_EQ(builder.outputs(), outputs(builder.table(), NodeName("T")));
    }
    // Replacing the table recomputes them too.
    TableBuilder copy = builder;
    // set_table() must rebuild the kept columns from the table it is given. Handing it the same
    // table must therefore reproduce them exactly.
    copy.set_table(builder.table());
    EXPECT_EQ(copy.outputs(), builder.outputs());
  }
}

// ---- Builder::to_table ------------------------------------------------------

const std::regex kGenerated("@[A-Za-z0-9]{7}");

// Source columns alone add no node. The inputs are kept as given, repeats included, and a single
// Select passes each one through under its own column name. The table name is
// "tbl_from_source_nodes_" followed by a generated part.
TEST(Builder, SourceColumnsBecomeInputsAndOneSelect) {
  TableBuilder table =
      Builder{}.with_source_columns({ref("n", "a"), ref("n", "b"), ref("n", "a")}).to_table();
  EXPECT_TRUE(table.nodes().empty());
  EXPECT_EQ(table.table().value_nodes,
            (std::vector<ValueNodeRef>{ref("n", "a"), ref("n", "b"), ref("n", "a")}));
  ASSERT_EQ(table.table().table_operations.size(), 1u);
  EXPECT_EQ(table.table().table_operations[0],
            TableOperation(table_op::Select{own_columns({"a", "b", "a"})}));
  const std::string name = table.name().str();
  // 22 is the length of the "tbl_from_source_nodes_" prefix. What follows must be "@" and seven
  // letters or digits.
  EXPECT_EQ(name.substr(0, 22), "tbl_from_source_nodes_");
  EXPECT_TRUE(std::regex_match(name.substr(22), kGenerated)) << name;
}

// The inputs come in a fixed order: source refs, then one reference per source node, then the
// derived column under its generated node name. All of them sit behind an empty Select, so the
// table shows no columns.
TEST(Builder, SourceNodesThenDerivedNodesAndAnEmptySelect) {
  Builder builder;
  builder.source_refs.push_back(ref("x", "r"));
  for (const char* name : {"s1", "s2"}) {
    builder.source_nodes.emplace_back(
        ref(name, name),
        into_node(SqlValueNode{"p", DataViewName("V"), DataType::Int, std::nullopt},
                  NodeName(name)));
  }
  // A rule set with no rules, only a default expression.
  RuleSet rules{{}, share(col("z"))};
  builder.derived_nodes.emplace_back(ColumnName("c"), DerivedNode{rules, {}, std::nullopt});
  TableBuilder table = std::move(builder).to_table();

  ASSERT_EQ(table.nodes().size(), 3u);
  EXPECT_EQ(table.nodes()[0].name, NodeName("s1"));
  EXPECT_EQ(table.nodes()[1].name, NodeName("s2"));
  const Node& derived = table.nodes()[2];
  const std::string derived_name(derived.name.view());
  // The derived node is named after its column, "c", plus "_" and a generated part.
  EXPECT_EQ(derived_name.substr(0, 2), "c_");
  EXPECT_TRUE(std::regex_match(derived_name.substr(2), kGenerated)) << derived_name;
  EXPECT_EQ(std::get<DerivedNode>(derived.spec), (DerivedNode{rules, {}, std::nullopt}));
  EXPECT_FALSE(derived.metadata.has_value());

  EXPECT_EQ(table.table().value_nodes,
            (std::vector<ValueNodeRef>{ref("x", "r"), ref("s1", "s1"), ref("s2", "s2"),
                                       ValueNodeRef(derived.name, ColumnName("c"))}));
  // Four inputs yet an empty Select, so the table exposes nothing. column_names() being empty
  // confirms it.
  EXPECT_EQ(table.table().table_operations, std::vector<TableOperation>{table_op::Select{}});
  EXPECT_TRUE(table.column_names().empty());
}

// ---- build ----------------------------------------------------------------

Node sql(const char* name, const char* data_view, std::optional<const char*> column = std::nullopt,
         const char* projection = "p") {
  // Leaving the column unset makes the node read the column that bears the node's own name. A
  // later merge case depends on this.
  std::optional<ColumnName> column_name;
  if (column) column_name = ColumnName(*column);
  return into_node(SqlValueNode{projection, DataViewName(data_view), DataType::Int, column_name},
                   NodeName(name));
}

// A Table node with the given inputs, no operations and no metadata.
Node table_node(const char* name, std::vector<ValueNodeRef> inputs) {
  return Node{NodeName(name), Table{std::move(inputs), {}}, std::nullopt};
}

// Accepts any range of Node, such as the built vector or a span, and returns the names in order.
template <class Nodes = std::span<const Node>>
std::vector<std::string> node_names(const Nodes& nodes) {
  std::vector<std::string> out;
  for (const Node& node : nodes) out.emplace_back(node.name.view());
  return out;
}

// With no nodes and an empty table, build() yields just the current table, named after the branch
// and without metadata.
TEST(Build, AnEmptyBuilderIsOneTable) {
  std::vector<Node> nodes = ok(TableBuilder({}, Table{}, BranchId("only")).build());
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0], (Node{NodeName("only"), Table{}, std::nullopt}));
}

// One build over `nodes` plus `current`, named "t". A null `refused` means the build must succeed
// with the names in `built`. Otherwise it must fail naming `refused`, and `kinds` gives the
// earlier node's kind and then the later one's, as the message prints them.
struct NamesCase {
  const char* what;
  std::vector<Node> nodes;
  Table current;
  // The nodes built; nothing when the build is refused.
  Columns built;
  // The name and the kinds a refusal names.
  const char* refused = nullptr;
  const char* kinds = nullptr;
};

// Equal nodes of one name become one; two different nodes of one name (the
// current table, named "t", included) would read one in place of the
// other, so the build is refused naming the name, and the builder stays as
// it was.
TEST(Build, NodesOfOneNameMustBeEqual) {
  // Differs from sql("s", "V", "c") only in metadata, so the case below shows that metadata counts
  // in the comparison.
  Node with_metadata = sql("s", "V", "c");
  with_metadata.metadata = NodeMetadata{true, std::nullopt};
  // In the third case, the current table "t" equals the earlier node "t". The earlier one keeps
  // its place and no second "t" is added, which gives "t", "s".
  const NamesCase cases[] = {
      {"a source declared twice alike", {sql("s", "V", "c"), sql("s", "V", "c")}, {}, {"s", "t"}},
      {"one node reached twice",
       {table_node("a", {}), Node{NodeName("b"), Union{}, std::nullopt}, table_node("a", {})},
       {},
       {"a", "b", "t"}},
      {"the current table equal to an earlier node of its name",
       {table_node("t", {ref("s", "c")}), sql("s", "V", "c")},
       Table{{ref("s", "c")}, {}},
       {"t", "s"}},
      {"two kinds",
       {table_node("s", {}), sql("s", "V", "c")},
       {},
       {},
       "s",
       "Table, then SqlValueNode"},
      {"another projection",
       {sql("s", "V", "c", "SELECT 1"), sql("s", "V", "c", "SELECT 2")},
       {},
       {},
       "s",
       "SqlValueNode, then SqlValueNode"},
      {"another data view",
       {sql("s", "V", "c"), sql("s", "W", "c")},
       {},
       {},
       "s",
       "SqlValueNode, then SqlValueNode"},
      {"metadata on one of them",
       {sql("s", "V", "c"), with_metadata},
       {},
       {},
       "s",
       "SqlValueNode, then SqlValueNode"},
      {"the current table named like a source",
       {sql("t", "V", "c")},
       {},
       {},
       "t",
       "SqlValueNode, then Table"},
  };
  for (const NamesCase& c : cases) {
    // The build runs on a copy, so the original builder stays intact for the refusal and rename
    // checks below.
    TableBuilder builder(c.nodes, c.current, BranchId("t"));
    Expected<std::vector<Node>, NameClash> built = TableBuilder(builder).build();
    if (c.refused == nullptr) {
      EXPECT_EQ(node_names(ok(std::move(built))), c.built) << c.what;
      continue;
    }
    ASSERT_FALSE(built.has_value()) << c.what;
    EXPECT_EQ(built.error().name, NodeName(c.refused)) << c.what;
    // The message must quote the clashing name and both kinds, and must point to set_table_name()
    // as the way out.
    const std::string named = "named \"" + std::string(c.refused) + "\" (" + c.kinds + ")";
    EXPECT_NE(built.error().message.find(named), std::string::npos)
        << c.what << ": " << built.error().message;
    EXPECT_NE(built.error().message.find("set_table_name()"), std::string::npos) << c.what;

    // Refused, the builder is as it was; renamed, its current table no
    // longer clashes.
    EXPECT_FALSE(std::move(builder).build().has_value()) << c.what;
    builder.set_name(BranchId("renamed"));
    // Renaming changes only the current table. It clears only clashes that involve "t"; two
    // different sources named "s" are still refused.
    EXPECT_EQ(std::move(builder).build().has_value(), std::string(c.refused) == "t") << c.what;
  }
}

// s2 matches s1 in kind, view, column, type and projection, so it is dropped. Its references, both
// in the inputs and inside the filter, now read s1/c. The reference to s3 names no node and stays
// as written.
TEST(Build, MergesASourceIntoTheFirstReadingTheSameThing) {
  // s1 and s2 read column c of V alike; t2 is re-pointed at s1.
  std::vector<Node> nodes = {sql("s1", "V", "c", "SELECT 1"), table_node("t1", {ref("s1", "c")}),
                             sql("s2", "V", "c", "SELECT 1")};
  Table current{
      {ref("s2", "c"), ref("t1", "c")},
      {table_op::Filter{testing::cond(
          R"({"Equals":[{"Value":{"Node":["s2","c"]}},{"Value":{"Node":["s3","c"]}},false]})")}}};
  std::vector<Node> built = ok(TableBuilder(nodes, current, BranchId("t2")).build());
  ASSERT_EQ(node_names(built), (Columns{"s1", "t1", "t2"}));
  // The node kept is the first one declared, with its own projection.
  EXPECT_EQ(std::get<SqlValueNode>(built[0].spec).sql_projection, "SELECT 1");
  const Table& t2 = std::get<Table>(built[2].spec);
  EXPECT_EQ(t2.value_nodes, (std::vector<ValueNodeRef>{ref("s1", "c"), ref("t1", "c")}));
  testing::RefLog log;
  // The walk covers the inputs and then the filter condition, so the log lists both kinds of
  // reference in that order.
  visit_value_node_refs(built[2].spec, log);
  EXPECT_EQ(log.seen, (Columns{"s1/c", "t1/c", "s1/c", "s3/c"}));
}

// One candidate second source. `merged` says whether build() must fold it into the first source
// "a".
struct ReadingCase {
  const char* what;
  Node second;
  bool merged;
};

// Only the parameter name and value vary. View, type and column are fixed, so a merge turns on the
// parameter alone.
Node graphql(const char* name, const char* param, const char* value) {
  return into_node(
      GraphQlArrayParam{param, value, DataViewName("V"), DataType::Int, ColumnName("c")},
      NodeName(name));
}

// The type defaults to String, so changing it is a separate case.
Node http_with(const char* name, HttpParams params, DataType type = DataType::String) {
  return into_node(HttpValueNode{std::move(params), DataViewName("V"), type, ColumnName("c")},
                   NodeName(name));
}

// An object of `members`, in the order given.
json::Value object_of(std::initializer_list<std::pair<const char*, json::Value>> members) {
  // The members are kept in the given order, which lets a case build two objects that differ only
  // in member order.
  json::Object object;
  for (const auto& [name, value] : members) object.push_back(name, value);
  return json::Value(std::move(object));
}

// A source merges into the first one only where both read the same thing:
// the kind, column, data view and type, and the projection, params or
// parameter. Kept apart, each is read by its own references.
TEST(Build, SourcesReadingOneColumnDifferentlyAreNeverMerged) {
  // Matches sql("b", "V", "c", "p") in all but its data type.
  Node typed = sql("b", "V", "c", "p");
  std::get<SqlValueNode>(typed.spec).data_type = DataType::Float;
  const HttpParams eur = {{"base", json::Value("EUR")}};
  const HttpParams usd = {{"base", json::Value("USD")}};
  // Each entry is a first source and the candidates tested against it. For example, the float
  // params 0.0 and -0.0 are equal as JSON values and merge, while the integer 0 against the float
  // 0.0 does not.
  const std::vector<std::pair<Node, std::vector<ReadingCase>>> cases = {
      {sql("a", "V", "c", "p"),
       {{"the same projection", sql("b", "V", "c", "p"), true},
        {"the column by the node's own name", sql("c", "V", std::nullopt, "p"), true},
        {"another projection", sql("b", "V", "c", "q"), false},
        {"another data type", typed, false},
        {"another kind", http_with("b", {}, DataType::Int), false}}},
      {http_with("a", eur),
       {{"the same params", http_with("b", eur), true},
        {"equal params made apart", http_with("b", {{"base", json::Value("EUR")}}), true},
        {"other params", http_with("b", usd), false},
        {"no params", http_with("b", {}), false},
        {"another data type", http_with("b", eur, DataType::Float), false}}},
      {http_with("a",
                 {{"filter", object_of({{"region", "EU"}, {"year", json::Value::int64(2024)}})}}),
       {{"nested members in another order",
         http_with("b",
                   {{"filter", object_of({{"year", json::Value::int64(2024)}, {"region", "EU"}})}}),
         true},
        {"nested members of other values",
         http_with("b",
                   {{"filter", object_of({{"year", json::Value::int64(2023)}, {"region", "EU"}})}}),
         false}}},
      {http_with("a", {{"rate", json::Value::float64(0.0)}}),
       {{"params equal as JSON values", http_with("b", {{"rate", json::Value::float64(-0.0)}}),
         true},
        {"an integer for a float", http_with("b", {{"rate", json::Value::int64(0)}}), false}}},
      {graphql("a", "year", "2024"),
       {{"the same parameter", graphql("b", "year", "2024"), true},
        {"another value", graphql("b", "year", "2023"), false},
        {"another parameter name", graphql("b", "years", "2024"), false}}},
  };
  for (const auto& [first, seconds] : cases) {
    for (const ReadingCase& c : seconds) {
      // Labels every check with the first node's kind and the case, since one loop runs all
      // candidates.
      SCOPED_TRACE(std::string(spec_type_name(first.spec)) + ": " + c.what);
      const NodeName second = c.second.name;
      // The nodes are the first source "a", then t1 reading a/c, then the candidate. The current
      // table reads the candidate's column, so a merge shows up in that reference.
      std::vector<Node> built =
          ok(TableBuilder({first, table_node("t1", {ref("a", "c")}), c.second},
                          Table{{ValueNodeRef(second, ColumnName("c"))}, {}}, BranchId("t2"))
                 .build());
      const Columns names = node_names(built);
      // The candidate's name is missing from the built list exactly when it was merged.
      EXPECT_EQ(std::find(names.begin(), names.end(), second.str()) == names.end(), c.merged);
      EXPECT_EQ(std::get<Table>(built.back().spec).value_nodes,
                (std::vector<ValueNodeRef>{
                    ValueNodeRef(c.merged ? NodeName("a") : second, ColumnName("c"))}));
      // t1 reads a/c from the start, so a merge must leave it unchanged either way.
      EXPECT_EQ(std::get<Table>(built[1].spec).value_nodes,
                (std::vector<ValueNodeRef>{ref("a", "c")}));
    }
  }
}

// h reads what n reads and is merged into n. Every column reference to h, whether in inputs, join
// keys, rule defaults or a generic node's own walk, must now read n. Fields that hold a bare node
// name still say "h", even though no node "h" is built.
TEST(Build, MergedSourcesAreRePointedInColumnReferencesOnly) {
  std::vector<Node> nodes = {
      sql("n", "V"),       // column "n" by its own name
      sql("h", "V", "n"),  // reads what n reads: merged into n
      sql("w", "W", "n"),  // same column, other view: kept
      sql("k", "V", "N"),  // names compare exactly: kept
      table_node("t", {ref("h", "n"), ref("w", "n"), ref("k", "N")}),
      Node{NodeName("j"),
           Join{NodeName("h"),
                NodeName("w"),
                JoinMode::Left,
                {{col_of("h", "n"), col("n")}},
                "_r",
                std::nullopt,
                std::nullopt},
           std::nullopt},
      Node{NodeName("u"), Union{{NodeName("h")}, std::nullopt}, std::nullopt},
      Node{NodeName("d"),
           DerivedNode{RuleSet{{}, share(col_of("h", "n"))}, {NodeName("h")}, std::nullopt},
           std::nullopt},
      Node{NodeName("g"),
           testing::probe({ref("h", "n"), ref("w", "n")}, testing::cond(R"("True")")),
           std::nullopt},
  };
  std::vector<Node> built = ok(TableBuilder(nodes, Table{}, BranchId("cur")).build());
  // h is gone from its place, and everything else keeps its declared order, with the current table
  // last.
  EXPECT_EQ(node_names(built), (Columns{"n", "w", "k", "t", "j", "u", "d", "g", "cur"}));

  EXPECT_EQ(std::get<Table>(built[3].spec).value_nodes,
            (std::vector<ValueNodeRef>{ref("n", "n"), ref("w", "n"), ref("k", "N")}));
  // Node names held as fields still name the merged node; references moved.
  const Join& join = std::get<Join>(built[4].spec);
  // A bare node name, so it is not re-pointed.
  EXPECT_EQ(join.left, NodeName("h"));
  // The join key is an expression reading h/n, so it now reads n/n.
  EXPECT_EQ(join.join_on[0].first, col_of("n", "n"));
  EXPECT_EQ(std::get<Union>(built[5].spec).inputs, std::vector<NodeName>{NodeName("h")});
  const DerivedNode& derived = std::get<DerivedNode>(built[6].spec);
  EXPECT_EQ(derived.depend_on, std::vector<NodeName>{NodeName("h")});
  // The default expression read h/n and now reads n/n, while depend_on above still names h.
  EXPECT_EQ(*derived.rule_set.default_value, col_of("n", "n"));
  // A generic node is re-pointed through its own walk.
  const auto& probe =
      static_cast<const testing::ProbeSpec&>(std::get<GenericSpecBox>(built[7].spec).get());
  EXPECT_EQ(probe.keys(), (std::vector<ValueNodeRef>{ref("n", "n"), ref("w", "n")}));
}

TEST(Build, DroppingByNameComesBeforeMerging) {
  // The second "s" is dropped as a repeated name before any grouping, so
  // it cannot be merged into the first, and nothing is re-pointed at it.
  std::vector<Node> nodes = {sql("s", "V", "c"), sql("s", "V", "c"), sql("s2", "V", "c"),
                             sql("s3", "V", "other")};
  // The second "s" was already dropped as a repeat, so s2 merges into the first "s". s3 reads
  // another column and stays.
  Table current{{ref("s2", "c"), ref("s3", "other")}, {}};
  std::vector<Node> built = ok(TableBuilder(nodes, current, BranchId("t")).build());
  EXPECT_EQ(node_names(built), (Columns{"s", "s3", "t"}));
  EXPECT_EQ(std::get<Table>(built[2].spec).value_nodes,
            (std::vector<ValueNodeRef>{ref("s", "c"), ref("s3", "other")}));
}

// The script is consumed in order. The first group-by takes group_by@AAAAAAA and table_@AAAAAAA.
// The second group-by draws AAAAAAA again for both names, finds each already borne, and takes
// BBBBBBB and CCCCCCC. The fork then takes AAAAAAA, and closing adds DDDDDDD and EEEEEEE.
TEST(Build, AStepsGeneratedNamesAreDrawnAgainWhileTheBuilderBearsThem) {
  // Two group-bys and a fork whose random parts come out alike: each name
  // the builder bears already (a node, or the current table) is drawn again,
  // so the chain builds.
  ScriptedRandIds script({"AAAAAAA", "AAAAAAA", "AAAAAAA", "BBBBBBB", "AAAAAAA", "CCCCCCC",
                          "AAAAAAA", "DDDDDDD", "EEEEEEE"});
  TableBuilder builder({sql("s", "V", "c")}, table_of({"c"}), BranchId("t"));
  const GroupBy by_c{{ref("", "c")}, {}, testing::cond(R"("True")")};
  builder.group_by_in_place(by_c);
  builder.group_by_in_place(by_c);
  // After two group-bys, the current table carries the second redrawn name.
  EXPECT_EQ(builder.name(), BranchId("table_@CCCCCCC"));
  ForkBuilder fork = std::move(builder).fork();
  EXPECT_EQ(fork.name, BranchId("fork_@AAAAAAA"));
  std::vector<TableBuilder> none;
  // No branches at all. With EmptyUnion the close still succeeds, adding a union and a table after
  // it.
  Expected<TableBuilder, NameClash> closing = TableBuilder::close_fork(
      none, fork.input, fork.fork, fork.name, TableBuilder::NoBranches::EmptyUnion);
  ASSERT_TRUE(closing.has_value());
  std::vector<std::string> names;
  for (const Node& node : ok(std::move(closing).value().build())) {
    names.emplace_back(node.name.view());
  }
  // Sorted, because the test checks the set of names, not their order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "fork_@AAAAAAA", "group_by@AAAAAAA", "group_by@BBBBBBB", "s", "t",
                       "table_@AAAAAAA", "table_@CCCCCCC", "table_@EEEEEEE", "union_@DDDDDDD"}));
}

// A copy shares its name's text with the original, yet operations appended to it and nodes edited
// through it never reach the original.
TEST(TableBuilderCopies, AreIndependent) {
  TableBuilder original({sql("s", "V", "c")}, table_of({"a", "b"}), BranchId("t"));
  const std::vector<Node> nodes_before = original.nodes().to_vector();
  const Table table_before = original.table();

  TableBuilder copy = original;
  // Copying the name shares its text buffer instead of duplicating it.
  EXPECT_TRUE(copy.name().shared_text().shares_buffer_with(original.name().shared_text()));
  copy.append_operation(table_op::Select{own_columns({"z"})});
  // nodes_to_change().edit() gives write access to the copy's nodes. The original's projection
  // must stay "p".
  std::get<SqlValueNode>(copy.nodes_to_change().edit()[0].spec).sql_projection = "changed";
  // Building a copy of the original leaves the original available for the checks that follow.
  std::vector<Node> built = ok(TableBuilder(original).build());
  ASSERT_EQ(built.size(), 2u);

  EXPECT_EQ(original.nodes(), nodes_before);
  EXPECT_EQ(original.table(), table_before);
  // Each column is reported under the builder's name "t", not under the input node "in".
  EXPECT_EQ(names_of(original.outputs()), (Columns{"t/a", "t/b"}));
  EXPECT_EQ(names_of(copy.outputs()), (Columns{"t/z"}));
}

// mask_generated hides each generated suffix as "@#######", so the expected document is fixed
// text. The compact writer must produce the indented document with its layout white space removed.
TEST(TableBuilderDocument, BuiltFromSourceColumnsWithGeneratedNamesMasked) {
  Builder builder;
  for (const char* name : {"amount", "region"}) {
    Node node = into_node(SqlValueNode{std::string("SELECT ") + name, DataViewName("sales"),
                                       DataType::Float, std::nullopt},
                          NodeName(name));
    builder.source_nodes.emplace_back(ref(name, name), std::move(node));
    builder.col_mappings.push_back(ColMapping{ColumnName(name), ColumnName(name)});
  }
  // Two source nodes with mappings onto the same names give one pass-through Select, and the Limit
  // is appended after it.
  TableBuilder table = std::move(builder).to_table();
  table.append_operation(table_op::Limit{std::nullopt, 10});
  // The build runs on a copy, so `table` can be built again at the end and must give the same
  // nodes.
  const std::vector<Node> nodes = ok(TableBuilder(table).build());

  const std::string indented = testing::mask_generated(write_node_document(nodes));
  EXPECT_EQ(indented, R"([
  {
    "name": "amount",
    "spec": {
      "type": "SqlValueNode",
      "sql_projection": "SELECT amount",
      "data_view_name": "sales",
      "data_type": "Float",
      "column_name": null
    }
  },
  {
    "name": "region",
    "spec": {
      "type": "SqlValueNode",
      "sql_projection": "SELECT region",
      "data_view_name": "sales",
      "data_type": "Float",
      "column_name": null
    }
  },
  {
    "name": "tbl_from_source_nodes_@#######",
    "spec": {
      "type": "Table",
      "value_nodes": [
        "amount",
        "region"
      ],
      "table_operations": [
        {
          "Select": [
            [
              "amount",
              {
                "Value": {
                  "Node": "amount"
                }
              }
            ],
            [
              "region",
              {
                "Value": {
                  "Node": "region"
                }
              }
            ]
          ]
        },
        {
          "Limit": {
            "offset": null,
            "limit": 10
          }
        }
      ]
    }
  }
])");
  // strip_layout drops white space outside strings only, so "SELECT amount" keeps its space in
  // both texts.
  EXPECT_EQ(testing::mask_generated(write_node_document(nodes, json::Layout::Compact)),
            testing::strip_layout(indented));
  // The builder was copied before building: it can be built again.
  EXPECT_EQ(ok(TableBuilder(table).build()), nodes);
}

}  // namespace
}  // namespace orvik::dsl
