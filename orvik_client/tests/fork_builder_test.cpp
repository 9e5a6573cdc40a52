/*
 * Tests how a TableBuilder opens a fork, and how branches are opened on it, changed, finished,
 * joined and closed back into one TableBuilder. It also tests that a partition (SubsetBuilder)
 * follows the same path with a filter per branch. Control passes by value: fork() gives a
 * ForkBuilder, add_branch() consumes it into a branch that carries it, and finish() hands it back
 * with the branch appended, so each step is moved and reassigned. Closing lays nodes out as the
 * branch nodes, then a union node when there are several, then the input's own nodes, the input
 * table and the fork node last.
 */
#include "orvik/dsl/fork_builder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsl_cases.hpp"
#include "orvik/dsl/subset_builder.hpp"
#include "orvik/graph/node_writer.hpp"

namespace orvik::dsl {
namespace {

using testing::builder_over;
using testing::col;
using testing::column_texts;
using testing::generated_from;
using testing::masked;
using testing::node_names;
using testing::refs_text;
using testing::Texts;

// A node whose spec is an empty Table and which has no metadata. It serves both as the input's own
// node and as the value that node is expected to keep after a close.
Node table_node(const char* name) {
  return Node{NodeName(name), Table{}, std::nullopt};
}

// An input with a node of its own and one operation: columns a, b.
TableBuilder input_builder() {
  TableBuilder input = builder_over("I", {"a", "b", "c"}, {table_node("x")});
  // Dropping c leaves columns a and b and gives the input an operation; the close tests expect
  // this table, operation included, as the node I.
  input.drop_in_place(ColumnName("c"));
  return input;
}

// Opens a branch, lets `shape` change it and finishes it.
template <class Shape>
ForkBuilder with_branch(ForkBuilder fork, Shape shape) {
  // add_branch consumes the fork, and the branch carries it until finish returns it with the
  // branch appended, so the caller gets a new ForkBuilder back.
  ForkBranchBuilder branch = std::move(fork).add_branch();
  shape(branch.builder);
  return std::move(branch).finish();
}
// Adds a branch that keeps exactly what add_branch gives it.
ForkBuilder with_branch(ForkBuilder fork) {
  return with_branch(std::move(fork), [](TableBuilder&) {});
}

TEST(Fork, HandsTheCurrentColumnsToItsBranches) {
  ForkBuilder fork = input_builder().fork();
  // A fork's name is the prefix fork_ plus a random suffix, and a new fork has no finished
  // branches and leaves the input's table and nodes as they were.
  EXPECT_TRUE(generated_from(fork.name.view(), "fork_")) << fork.name;
  EXPECT_TRUE(fork.branches.empty());
  EXPECT_EQ(fork.input.table(), input_builder().table());
  EXPECT_EQ(fork.input.nodes(), input_builder().nodes());
  // The fork spec reads each current column from the input node I, one reference per column.
  EXPECT_EQ(refs_text(fork.fork.value_nodes), (Texts{"I/a", "I/b"}));

  const std::string fork_name(fork.name.view());
  ForkBranchBuilder branch = std::move(fork).add_branch();
  // A branch starts with no nodes of its own, reads the columns from the fork node and has one
  // operation selecting them. Its name is the fork's full name, then table_branch_0_ and a new
  // random suffix.
  EXPECT_TRUE(branch.builder.nodes().empty());
  EXPECT_EQ(refs_text(branch.builder.table().value_nodes),
            (Texts{masked(fork_name) + "/a", masked(fork_name) + "/b"}));
  EXPECT_EQ(testing::ops_json(branch.builder), "[" + testing::own_select_json({"a", "b"}) + "]");
  EXPECT_TRUE(generated_from(branch.builder.name().view(), fork_name + "table_branch_0_"))
      << branch.builder.name();
  // The branch keeps the fork it came from, which is what finish hands back.
  EXPECT_EQ(branch.fork.name.view(), fork_name);
}

TEST(Fork, BranchNumbersCountFinishedBranchesAndJoinsLowerThem) {
  // Branch numbers follow the count of finished branches when a branch is opened. After two
  // branches are joined into one, a third branch is numbered 1 again, so names can share a
  // numbered prefix and differ only in the random suffix.
  ForkBuilder fork = with_branch(with_branch(input_builder().fork()));
  const std::string f(fork.name.view());
  EXPECT_TRUE(generated_from(fork.branches[0].name().view(), f + "table_branch_0_"));
  EXPECT_TRUE(generated_from(fork.branches[1].name().view(), f + "table_branch_1_"));
  ASSERT_TRUE(fork.join_branches(0, 1, JoinMode::Inner, {}, std::nullopt).has_value());
  ForkBranchBuilder third = std::move(fork).add_branch();
  EXPECT_TRUE(generated_from(third.builder.name().view(), f + "table_branch_1_"));
}

TEST(Fork, UnionIntoWithoutBranchesGivesTheInputBack) {
  TableBuilder input = input_builder();
  const TableBuilder before = input;
  // With no branches, closing adds no fork or union node and gives back a builder equal to the one
  // that was forked.
  EXPECT_EQ(ok(std::move(input).fork().union_into()), before);
}

TEST(Fork, UnionIntoOneBranchKeepsTheBranchTable) {
  // The single branch gets a node of its own and a filter, so it differs from the input.
  ForkBuilder fork = with_branch(input_builder().fork(), [](TableBuilder& branch) {
    branch.nodes_to_change().push_back(table_node("branch_node"));
    branch.filter_in_place(testing::cond(R"("True")"));
  });
  const std::string f(fork.name.view());
  const TableBuilder branch = fork.branches[0];
  const Fork spec = fork.fork;
  TableBuilder closed = ok(std::move(fork).union_into());

  EXPECT_EQ(node_names(closed.nodes()), (Texts{"branch_node", "x", "I", masked(f)}));
  EXPECT_EQ(closed.nodes().back(), (Node{NodeName(f), spec, std::nullopt}));
  EXPECT_EQ(closed.nodes()[2].spec, NodeSpec(input_builder().table()));
  EXPECT_EQ(closed.name(), branch.name());
  EXPECT_EQ(closed.table(), branch.table());
}

TEST(Fork, UnionIntoSeveralBranchesStacksThemBeforeTheInputAndTheFork) {
  // The first branch adds a column n copied from a and the second drops a, so the two branches end
  // with different columns.
  ForkBuilder fork =
      with_branch(with_branch(input_builder().fork(),
                              [](TableBuilder& b) {
                                b.with_columns_in_place({{ColumnName("n"), col("a")}});
                              }),
                  [](TableBuilder& b) { b.drop_in_place(ColumnName("a")); });
  const std::string f = masked(fork.name.view());
  TableBuilder closed = ok(std::move(fork).union_into());

  EXPECT_EQ(node_names(closed.nodes()),
            (Texts{f + "table_branch_0_@#######", f + "table_branch_1_@#######", "union_@#######",
                   "x", "I", f}));
  // The union's value references list b twice, while the closed table's columns are the three
  // distinct names a, b and n.
  EXPECT_EQ(refs_text(closed.table().value_nodes), (Texts{"union_@#######/a", "union_@#######/b",
                                                          "union_@#######/n", "union_@#######/b"}));
  EXPECT_EQ(column_texts(closed), (Texts{"a", "b", "n"}));
  // The closed builder is a new table reading from the union, named table_ plus a random part.
  EXPECT_EQ(masked(closed.name().view()), "table_@#######");
}

// One join of three branches and where its sides come from; every index refers to the branches as
// they were before the join.
struct JoinBranchesCase {
  const char* what;
  std::size_t left;
  std::size_t right;
  // Branch numbers: the joined pair (left, right) first, then the rest.
  std::size_t joined_left;
  std::size_t joined_right;
  std::size_t remaining;
};

TEST(JoinBranches, JoinsIntoTheLowerPlaceAndRemovesTheHigher) {
  // Traced for 2 with 0: the join node reads branch 2 as left and branch 0 as right and takes slot
  // 0, branch 2 is removed, and branch 1 stays in slot 1. For 1 with 2, the join takes slot 1 and
  // branch 0 stays in slot 0.
  const JoinBranchesCase cases[] = {
      {"0 with 1", 0, 1, 0, 1, 2},
      {"1 with 0: the left index is the left side", 1, 0, 1, 0, 2},
      {"2 with 0", 2, 0, 2, 0, 1},
      {"1 with 2", 1, 2, 1, 2, 0},
  };
  for (const JoinBranchesCase& c : cases) {
    ForkBuilder fork = with_branch(with_branch(with_branch(input_builder().fork())));
    std::vector<NodeName> names;
    // Names are taken before the join, since the join replaces one branch and removes another.
    for (const TableBuilder& branch : fork.branches) names.push_back(branch.node_name());
    std::vector<JoinKey> on;
    on.emplace_back(col("a"), col("a"));

    ASSERT_TRUE(fork.join_branches(c.left, c.right, JoinMode::Left, on, "_x")) << c.what;
    ASSERT_EQ(fork.branches.size(), 2u) << c.what;
    const TableBuilder& joined = fork.branches[std::min(c.left, c.right)];
    // Two branches remain, so the slot that is not the joined one is 1 minus the lower index.
    const TableBuilder& other = fork.branches[1 - std::min(c.left, c.right)];
    // The join is the last node of the builder in the lower slot; the argument order, not the
    // slot, decides which branch is the left side.
    EXPECT_EQ(joined.nodes().back().spec,
              NodeSpec(Join{names[c.joined_left], names[c.joined_right], JoinMode::Left, on, "_x",
                            std::nullopt, std::nullopt}))
        << c.what;
    // Both sides have a and b, so the right side's columns take the suffix _x.
    EXPECT_EQ(column_texts(joined), (Texts{"a", "b", "a_x", "b_x"})) << c.what;
    EXPECT_EQ(other.node_name(), names[c.remaining]) << c.what;
  }
}

// A join on a fork with the given number of finished branches, which must be refused with this
// kind and this exact message.
struct RefusedJoinCase {
  const char* what;
  std::size_t branches;
  std::size_t left;
  std::size_t right;
  BranchJoinErrorKind kind;
  const char* message;
};

TEST(JoinBranches, RefusesBadIndicesAndLeavesTheForkAsItWas) {
  // The range is checked before sameness, and the left index before the right: the no-branches
  // case reports 0, not 1. The message says branch rather than branches when the count is 1.
  const RefusedJoinCase cases[] = {
      {"left index equal to the count", 2, 2, 0, BranchJoinErrorKind::IndexOutOfRange,
       "Branch index 2 is out of range: the fork has 2 finished branches"},
      {"right index far out", 2, 0, 99, BranchJoinErrorKind::IndexOutOfRange,
       "Branch index 99 is out of range: the fork has 2 finished branches"},
      {"no branches at all", 0, 0, 1, BranchJoinErrorKind::IndexOutOfRange,
       "Branch index 0 is out of range: the fork has 0 finished branches"},
      {"one branch", 1, 0, 1, BranchJoinErrorKind::IndexOutOfRange,
       "Branch index 1 is out of range: the fork has 1 finished branch"},
      {"equal indices", 2, 1, 1, BranchJoinErrorKind::SameBranch,
       "Cannot join branch 1 with itself"},
      {"equal and out of range: the range is checked first", 2, 5, 5,
       BranchJoinErrorKind::IndexOutOfRange,
       "Branch index 5 is out of range: the fork has 2 finished branches"},
  };
  for (const RefusedJoinCase& c : cases) {
    ForkBuilder fork = input_builder().fork();
    for (std::size_t i = 0; i < c.branches; ++i) fork = with_branch(std::move(fork));
    // Copies taken before the call, to show that a refused join changes none of the fork's parts.
    const std::vector<TableBuilder> branches = fork.branches;
    const TableBuilder input = fork.input;
    const Fork spec = fork.fork;
    const BranchId name = fork.name;

    Expected<void, BranchJoinError> refused =
        fork.join_branches(c.left, c.right, JoinMode::Inner, {}, std::nullopt);
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_EQ(refused.error(), (BranchJoinError{c.kind, c.message})) << c.what;
    EXPECT_EQ(fork.branches, branches) << c.what;
    EXPECT_EQ(fork.input, input) << c.what;
    EXPECT_EQ(fork.fork, spec) << c.what;
    EXPECT_EQ(fork.name, name) << c.what;
  }
}

// Two branches named alike, one of them changed, would read as one table
// once joined or unioned; a branch named like a node of the input would
// read as that node once the fork closes. Each is refused, and the fork
// stays as it was.
TEST(Fork, DifferentNodesOfOneNameAreKeptApartWhereBranchesMeet) {
  // Makes a shape that renames the branch and, when changed is set, drops column a so that its
  // table differs from the other branch's.
  auto named = [](const char* name, bool changed) {
    return [=](TableBuilder& branch) {
      branch.set_name(BranchId(name));
      if (changed) branch.drop_in_place(ColumnName("a"));
    };
  };
  ForkBuilder fork =
      with_branch(with_branch(input_builder().fork(), named("z", false)), named("z", true));
  const TableBuilder changed = fork.branches[1];
  const std::string f = masked(fork.name.view());
  // An unjoined copy, so each union case below starts from the same two branches.
  ForkBuilder closing = fork;

  // Joined: the right branch's table takes a new name, which the join reads.
  ASSERT_TRUE(fork.join_branches(0, 1, JoinMode::Inner, {}, std::nullopt).has_value());
  // The right branch has only b, which clashes with the left side's b and takes the default suffix
  // _right.
  EXPECT_EQ(column_texts(fork.branches[0]), (Texts{"a", "b", "b_right"}));
  std::vector<Node> nodes = ok(std::move(fork).union_into()).nodes().to_vector();
  // The left branch keeps the name z; the right one is written as its own node under z plus a
  // random part, and the join node reads that name.
  ASSERT_EQ(node_names(nodes), (Texts{"z", "z@#######", "join_z_z@#######", "x", "I", f}));
  EXPECT_EQ(nodes[1].spec, NodeSpec(changed.table()));
  const Join& join = std::get<Join>(nodes[2].spec);
  EXPECT_EQ(join.left, NodeName("z"));
  EXPECT_EQ(join.right, nodes[1].name);

  // Closed: two branches of one name, and a branch named like a node of the
  // input; the union reads each branch under its name now.
  for (const char* second : {"z", "x"}) {
    // The second branch is named z, like the first, then x, like the input's own node. Each time
    // it is written under that name plus a random part and the union reads it there, while the
    // input's x stays as it was.
    ForkBuilder fork_again = closing;
    fork_again.branches[1].set_name(BranchId(second));
    nodes = ok(std::move(fork_again).union_into()).nodes().to_vector();
    const std::string renamed = std::string(second) + "@#######";
    ASSERT_EQ(node_names(nodes), (Texts{"z", renamed, "union_@#######", "x", "I", f}));
    EXPECT_EQ(std::get<Union>(nodes[2].spec).inputs,
              (std::vector<NodeName>{NodeName("z"), nodes[1].name}));
    EXPECT_EQ(nodes[3], table_node("x"));
  }
}

TEST(Partition, BranchesAreNumberedAndFilteredAfterTheirSelect) {
  SubsetBuilder subset = SubsetBuilder::open(input_builder());
  // A partition gets a generated name starting partition_ and reads the input's columns the way a
  // fork does.
  EXPECT_TRUE(generated_from(subset.name.view(), "partition_")) << subset.name;
  EXPECT_EQ(refs_text(subset.fork.value_nodes), (Texts{"I/a", "I/b"}));
  const std::string p(subset.name.view());

  const char* const conditions[] = {R"("True")", R"({"IsEmpty":{"Value":{"Node":"a"}}})",
                                    R"("False")"};
  for (std::size_t n = 0; n < 3; ++n) {
    // Each branch takes its condition when it is opened. Its index is the number of finished
    // branches, and its name is the partition's name, then partition_branch_ and that number, with
    // no random part.
    SubsetBranchBuilder branch = std::move(subset).add_branch(testing::cond(conditions[n]));
    EXPECT_EQ(branch.index, n);
    EXPECT_EQ(branch.builder.name().view(), p + "partition_branch_" + std::to_string(n));
    EXPECT_TRUE(branch.builder.nodes().empty());
    EXPECT_EQ(refs_text(branch.builder.table().value_nodes),
              (Texts{masked(p) + "/a", masked(p) + "/b"}));
    // A partition branch's operations are the select of the current columns followed by a filter
    // on its condition; the condition is also appended to the partition's own list.
    EXPECT_EQ(testing::ops_json(branch.builder),
              "[" + testing::own_select_json({"a", "b"}) + ",{\"Filter\":" + conditions[n] + "}]");
    EXPECT_EQ(branch.subset.conditions.size(), n + 1);
    EXPECT_EQ(branch.subset.conditions.back(), testing::cond(conditions[n]));
    subset = std::move(branch).finish();
    EXPECT_EQ(subset.branches.size(), n + 1);
  }
}

TEST(Partition, ClosesLikeAFork) {
  // With the name P given, the branch names are fixed, so only the union's name needs masking in
  // the node list.
  SubsetBuilder subset = SubsetBuilder::open(input_builder(), BranchId("P"));
  for (const char* condition : {R"("True")", R"("False")"}) {
    subset = std::move(subset).add_branch(testing::cond(condition)).finish();
  }
  TableBuilder closed = ok(std::move(subset).union_into());
  EXPECT_EQ(node_names(closed.nodes()),
            (Texts{"Ppartition_branch_0", "Ppartition_branch_1", "union_@#######", "x", "I", "P"}));
  // The last node is P with a plain Fork spec over I's columns; the conditions live only in the
  // branches' filters.
  EXPECT_EQ(closed.nodes().back().spec,
            NodeSpec(Fork{{testing::ref("I", "a"), testing::ref("I", "b")}}));
  EXPECT_EQ(column_texts(closed), (Texts{"a", "b"}));

  TableBuilder input = input_builder();
  const TableBuilder before = input;
  // A partition without branches also gives the input back unchanged.
  EXPECT_EQ(ok(SubsetBuilder::open(std::move(input)).union_into()), before);
}

TEST(Detach, StartsAFreshBuilderFromTheCurrentColumns) {
  TableBuilder detached = input_builder().detach(BranchId("fresh"));
  EXPECT_TRUE(detached.nodes().empty());
  EXPECT_EQ(detached.name(), BranchId("fresh"));
  EXPECT_EQ(refs_text(detached.table().value_nodes), (Texts{"I/a", "I/b"}));
  EXPECT_TRUE(detached.table().table_operations.empty());
  const std::vector<Node> built = ok(std::move(detached).build());
  EXPECT_EQ(node_names(built), (Texts{"fresh"}));
}

TEST(ForkDocument, BranchesJoinedThenUnioned) {
  // An input with no nodes of its own, one column k read from src, and the name I.
  ForkBuilder fork = TableBuilder({}, Table{{testing::ref("src", "k")}, {}}, BranchId("I")).fork();
  fork = with_branch(std::move(fork));
  fork = with_branch(std::move(fork), [](TableBuilder& b) {
    b.with_columns_in_place({{ColumnName("v"), col("k")}});
  });
  std::vector<JoinKey> on;
  on.emplace_back(col("k"), col("k"));
  // No suffix is given, so the document shows the default _right.
  ASSERT_TRUE(fork.join_branches(0, 1, JoinMode::Left, std::move(on), std::nullopt));
  const std::string f(fork.name.view());
  // The single joined branch becomes the closing builder, and build appends its own table node,
  // named after the join node, after the fork node.
  const std::vector<Node> nodes = ok(ok(std::move(fork).union_into()).build());

  std::string indented = masked(write_node_document(nodes));
  // The fork's own random part is the prefix of every branch name.
  const std::string fm = masked(f);
  // Searching again from the replaced spot works because F does not begin fork_, so a replacement
  // is never matched again.
  for (std::size_t at = indented.find(fm); at != std::string::npos; at = indented.find(fm, at)) {
    indented.replace(at, fm.size(), "F");
  }
  // Masking turns every random part into @#######, and F stands for the fork's masked name. The
  // expected order is the two branches, the join, I, the fork and the closing table.
  EXPECT_EQ(indented, R"([
  {
    "name": "Ftable_branch_0_@#######",
    "spec": {
      "type": "Table",
      "value_nodes": [
        [
          "F",
          "k"
        ]
      ],
      "table_operations": [
        {
          "Select": [
            [
              "k",
              {
                "Value": {
                  "Node": "k"
                }
              }
            ]
          ]
        }
      ]
    }
  },
  {
    "name": "Ftable_branch_1_@#######",
    "spec": {
      "type": "Table",
      "value_nodes": [
        [
          "F",
          "k"
        ]
      ],
      "table_operations": [
        {
          "Select": [
            [
              "k",
              {
                "Value": {
                  "Node": "k"
                }
              }
            ]
          ]
        },
        {
          "WithColumns": [
            [
              "v",
              {
                "Value": {
                  "Node": "k"
                }
              }
            ]
          ]
        }
      ]
    }
  },
  {
    "name": "join_Ftable_branch_0_@#######_Ftable_branch_1_@#######@#######",
    "spec": {
      "type": "Join",
      "left": "Ftable_branch_0_@#######",
      "right": "Ftable_branch_1_@#######",
      "join_mode": "Left",
      "join_on": [
        [
          {
            "Value": {
              "Node": "k"
            }
          },
          {
            "Value": {
              "Node": "k"
            }
          }
        ]
      ],
      "suffix": "_right",
      "left_branch_name": null,
      "right_branch_name": null
    }
  },
  {
    "name": "I",
    "spec": {
      "type": "Table",
      "value_nodes": [
        [
          "src",
          "k"
        ]
      ],
      "table_operations": []
    }
  },
  {
    "name": "F",
    "spec": {
      "type": "Fork",
      "value_nodes": [
        [
          "I",
          "k"
        ]
      ]
    }
  },
  {
    "name": "join_Ftable_branch_0_@#######_Ftable_branch_1_@#######@#######_table@#######",
    "spec": {
      "type": "Table",
      "value_nodes": [
        [
          "join_Ftable_branch_0_@#######_Ftable_branch_1_@#######@#######",
          "k"
        ],
        [
          "join_Ftable_branch_0_@#######_Ftable_branch_1_@#######@#######",
          "k_right"
        ],
        [
          "join_Ftable_branch_0_@#######_Ftable_branch_1_@#######@#######",
          "v"
        ]
      ],
      "table_operations": []
    }
  }
])");
  // The compact layout must carry the same content as the indented one once its layout is removed.
  EXPECT_EQ(masked(write_node_document(nodes, json::Layout::Compact)),
            testing::strip_layout(masked(write_node_document(nodes))));
}

}  // namespace
}  // namespace orvik::dsl
