// Every small meeting, tried exhaustively: two builders sharing a key, each
// reading its other columns from two data views under names from {a, b, c},
// meet through every route (join, with_columns_from, union, a fork's branch
// or a partition's branch joining a branch over the other, and two branches
// of one fork joined; with_columns_from's pairs read what earlier pairs
// write over). Each column of the result is followed down to the
// sources it reads: it reads what its program declared, and no table of the
// graph reads one column name from two nodes.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "column_walker.hpp"
#include "dsl_cases.hpp"
#include "orvik/dsl/builder.hpp"
#include "orvik/dsl/fork_builder.hpp"
#include "orvik/dsl/join.hpp"
#include "orvik/dsl/subset_builder.hpp"
#include "orvik/dsl/table_builder.hpp"

namespace orvik::dsl {
namespace {

using testing::col;
using testing::ColumnWalk;

// One declared column: its name, and what it picks of which view.
struct Declared {
  char name;
  char view;
  char pick;
};

// A builder as the Python constructor makes it: the key `k` of view K, then
// `columns`, each an SQL source named like its column.
TableBuilder declaring(const std::vector<Declared>& columns) {
  Builder builder;
  const auto add = [&](std::string column, std::string view, std::string projection) {
    const NodeName name(column);
    builder.col_mappings.push_back(ColMapping{ColumnName(column), ColumnName(column)});
    builder.source_nodes.emplace_back(
        ValueNodeRef(name, ColumnName(column)),
        into_node(SqlValueNode{std::move(projection), DataViewName(view), DataType::Float,
                               ColumnName(column)},
                  name));
  };
  add("k", "K", "k");
  for (const Declared& column : columns) {
    add(std::string(1, column.name), std::string(1, column.view), std::string(1, column.pick));
  }
  return std::move(builder).to_table();
}

ColumnWalk::Columns declared_readings(const std::vector<Declared>& columns) {
  ColumnWalk::Columns out{{"k", {"K:k"}}};
  for (const Declared& column : columns) {
    out[std::string(1, column.name)] = {std::string(1, column.view) + ":" + column.pick};
  }
  return out;
}

// `right`'s columns as a join with `suffix` names them beside `left`'s.
ColumnWalk::Columns joined(ColumnWalk::Columns left, const ColumnWalk::Columns& right,
                           const std::string& suffix) {
  const ColumnWalk::Columns left_only = left;
  for (const auto& [column, readings] : right) {
    left[left_only.contains(column) ? column + suffix : column] = readings;
  }
  return left;
}

std::vector<JoinKey> on_key() {
  std::vector<JoinKey> on;
  on.emplace_back(col("k"), col("k"));
  return on;
}

enum class Route { Join, WithColumnsFrom, Union, ForkBranch, PartitionBranch, JoinBranches };

constexpr std::array kRoutes = {Route::Join,       Route::WithColumnsFrom, Route::Union,
                                Route::ForkBranch, Route::PartitionBranch, Route::JoinBranches};

const char* text(Route route) {
  switch (route) {
    case Route::Join:
      return "join";
    case Route::WithColumnsFrom:
      return "with_columns_from";
    case Route::Union:
      return "union";
    case Route::ForkBranch:
      return "a fork's branch joining a branch of the other's";
    case Route::PartitionBranch:
      return "a partition's branch joining a branch of the other's";
    case Route::JoinBranches:
      return "join_branches";
  }
  return "";
}

// A branch of a fork over `builder`, as the binding hands a branch of
// another fork to a join: closed alone within its fork.
TableBuilder branch_over(TableBuilder builder) {
  ForkBranchBuilder branch = std::move(builder).fork().add_branch();
  return ok(branch.fork.enclose(std::move(branch.builder)));
}

// `incoming` meets `held` along `route`; what the result should read.
std::pair<TableBuilder, ColumnWalk::Columns> meet(Route route, TableBuilder held,
                                                  const ColumnWalk::Columns& held_reads,
                                                  TableBuilder incoming,
                                                  const ColumnWalk::Columns& incoming_reads) {
  switch (route) {
    case Route::Join:
      EXPECT_TRUE(
          held.join_in_place(std::move(incoming), JoinMode::Inner, on_key(), "_r").has_value());
      return {std::move(held), joined(held_reads, incoming_reads, "_r")};
    case Route::WithColumnsFrom: {
      // A pair that none reads later; a pair per incoming column; then each
      // held column redefined, and read as it was by a later pair, through
      // left_col() or col(): it reads the joined table's, not the pair's.
      std::vector<ColumnExpression> columns;
      ColumnWalk::Columns expected = held_reads;
      columns.emplace_back(ColumnName("z"), testing::col_of(kLeftSentinel, "k"));
      expected["z"] = held_reads.at("k");
      for (const auto& [column, readings] : incoming_reads) {
        if (column == "k") continue;
        columns.emplace_back(ColumnName(column + "_n"), testing::col_of(kRightSentinel, column));
        expected[column + "_n"] = readings;
      }
      for (const auto& [column, readings] : held_reads) {
        if (column == "k") continue;
        columns.emplace_back(ColumnName(column), testing::col_of(kRightSentinel, "k"));
        expected[column] = incoming_reads.at("k");
      }
      // Every other one through col() alone, so that each way is noticed.
      bool through_col = false;
      for (const auto& [column, readings] : held_reads) {
        if (column == "k") continue;
        columns.emplace_back(ColumnName(column + "_was"),
                             through_col ? col(column) : testing::col_of(kLeftSentinel, column));
        expected[column + "_was"] = readings;
        through_col = !through_col;
      }
      EXPECT_TRUE(held.with_columns_from_in_place(std::move(incoming), std::move(columns),
                                                  JoinMode::Inner, on_key())
                      .has_value());
      return {std::move(held), std::move(expected)};
    }
    case Route::Union: {
      std::vector<TableBuilder> inputs;
      inputs.push_back(std::move(held));
      inputs.push_back(std::move(incoming));
      ColumnWalk::Columns expected = held_reads;
      for (const auto& [column, readings] : incoming_reads) {
        expected[column].insert(readings.begin(), readings.end());
      }
      return {ok(TableBuilder::union_of(std::move(inputs))), std::move(expected)};
    }
    case Route::ForkBranch: {
      ForkBranchBuilder branch = std::move(held).fork().add_branch();
      EXPECT_TRUE(
          branch.builder
              .join_in_place(branch_over(std::move(incoming)), JoinMode::Inner, on_key(), "_r")
              .has_value());
      return {ok(std::move(branch).finish().union_into()),
              joined(held_reads, incoming_reads, "_r")};
    }
    case Route::PartitionBranch: {
      const Condition all = testing::cond(R"("True")");
      SubsetBranchBuilder branch = SubsetBuilder::open(std::move(held)).add_branch(all);
      SubsetBranchBuilder other = SubsetBuilder::open(std::move(incoming)).add_branch(all);
      TableBuilder right = ok(other.subset.enclose(std::move(other.builder)));
      EXPECT_TRUE(branch.builder.join_in_place(std::move(right), JoinMode::Inner, on_key(), "_r")
                      .has_value());
      return {ok(std::move(branch).finish().union_into()),
              joined(held_reads, incoming_reads, "_r")};
    }
    case Route::JoinBranches: {
      ForkBuilder fork = std::move(held).fork().add_branch().finish();
      ForkBranchBuilder branch = std::move(fork).add_branch();
      EXPECT_TRUE(
          branch.builder
              .join_in_place(branch_over(std::move(incoming)), JoinMode::Inner, on_key(), "_r")
              .has_value());
      fork = std::move(branch).finish();
      EXPECT_TRUE(fork.join_branches(0, 1, JoinMode::Inner, on_key(), "_b").has_value());
      return {ok(std::move(fork).union_into()),
              joined(held_reads, joined(held_reads, incoming_reads, "_r"), "_b")};
    }
  }
  return {TableBuilder::placeholder(), {}};
}

std::string program_text(Route route, const std::vector<Declared>& held,
                         const std::vector<Declared>& incoming) {
  const auto list = [](const std::vector<Declared>& columns) {
    std::string out = "k=K:k";
    for (const Declared& column : columns) {
      out += ' ';
      out += column.name;
      out += '=';
      out += column.view;
      out += ':';
      out += column.pick;
    }
    return out;
  };
  return std::string(text(route)) + " of [" + list(held) + "] with [" + list(incoming) + "]";
}

// The readings: each of two views, each picking one of two things.
constexpr std::array<std::pair<char, char>, 4> kReadings = {
    {{'V', 'p'}, {'V', 'q'}, {'W', 'p'}, {'W', 'q'}}};

// A builder's declared columns, its readings, and the builder (copied for
// each meeting: a copy costs next to nothing).
struct Declaration {
  std::vector<Declared> columns;
  ColumnWalk::Columns reads;
  TableBuilder builder;
};

Declaration declaration(std::vector<Declared> columns) {
  ColumnWalk::Columns reads = declared_readings(columns);
  TableBuilder builder = declaring(columns);
  return Declaration{std::move(columns), std::move(reads), std::move(builder)};
}

// Each builder of two columns named from {a, b, c} (in either order), or
// of all three: every way for the incoming builder's columns to pick what
// the other reads under another name, to read a column of the other's name
// of the same view otherwise, or to read another view under it.
std::vector<Declaration> of_two_names() {
  std::vector<Declaration> out;
  constexpr std::array<std::pair<char, char>, 6> kTwoNames = {
      {{'a', 'b'}, {'b', 'a'}, {'a', 'c'}, {'c', 'a'}, {'b', 'c'}, {'c', 'b'}}};
  for (const auto& [first, second] : kTwoNames) {
    for (const auto& [view1, pick1] : kReadings) {
      for (const auto& [view2, pick2] : kReadings) {
        out.push_back(declaration({{first, view1, pick1}, {second, view2, pick2}}));
      }
    }
  }
  return out;
}

std::vector<Declaration> of_three_names() {
  std::vector<Declaration> out;
  for (const auto& [view_a, pick_a] : kReadings) {
    for (const auto& [view_b, pick_b] : kReadings) {
      for (const auto& [view_c, pick_c] : kReadings) {
        out.push_back(
            declaration({{'a', view_a, pick_a}, {'b', view_b, pick_b}, {'c', view_c, pick_c}}));
      }
    }
  }
  return out;
}

// Whether the program of `held` and `incoming` is the first of those that
// differ from it only in the names of the views, or of the two things
// picked in a view (which mean nothing to a meeting): only it is tried.
bool first_of_its_kind(const std::vector<Declared>& held, const std::vector<Declared>& incoming) {
  const auto key = [](const std::vector<Declared>& columns, int swap) {
    std::string out;
    for (const Declared& column : columns) {
      const bool v = column.view == 'V';
      const bool swap_view = (swap & 1) != 0;
      const bool swap_pick = (swap & (v ? 2 : 4)) != 0;
      out += column.name;
      out += (v != swap_view) ? 'V' : 'W';
      out += ((column.pick == 'p') != swap_pick) ? 'p' : 'q';
    }
    return out;
  };
  const std::string own = key(held, 0) + "|" + key(incoming, 0);
  for (int swap = 1; swap < 8; ++swap) {
    if (key(held, swap) + "|" + key(incoming, swap) < own) return false;
  }
  return true;
}

// `builder` made long, reading what it read: joined with a table of many
// columns of a view of their own, then its own columns selected again. A
// short graph meeting it asks its indexes, not each of its nodes.
TableBuilder made_long(TableBuilder builder) {
  std::vector<Declared> many;
  for (char name = 'd'; name <= 'z'; ++name) {
    if (name != 'k') many.push_back(Declared{name, 'P', name});
  }
  for (char name = 'A'; name <= 'Z'; ++name) many.push_back(Declared{name, 'P', name});
  std::vector<ColumnName> own = builder.column_names();
  EXPECT_TRUE(
      builder.join_in_place(declaring(many), JoinMode::Left, on_key(), "_long").has_value());
  builder.select_in_place(own);
  return builder;
}

// Each route's programs, the incoming side as declared or made long.
void sweep(const std::vector<Route>& routes, bool long_incoming) {
  std::vector<Declaration> held_sides = of_two_names();
  std::vector<Declaration> incoming_sides = of_three_names();
  for (const Declaration& three : incoming_sides) held_sides.push_back(three);
  if (long_incoming) {
    for (Declaration& incoming : incoming_sides) {
      incoming.builder = made_long(std::move(incoming.builder));
    }
  }
  std::size_t programs = 0, failing = 0;
  for (Route route : routes) {
    for (const Declaration& held : held_sides) {
      for (const Declaration& incoming : incoming_sides) {
        if (!first_of_its_kind(held.columns, incoming.columns)) continue;
        ++programs;
        auto [result, expected] =
            meet(route, held.builder, held.reads, incoming.builder, incoming.reads);
        const NodeName table(result.name().view());
        Expected<std::vector<Node>, NameClash> built = std::move(result).build();
        ASSERT_TRUE(built.has_value()) << built.error().message;
        ColumnWalk walk(built.value());
        if (walk.faults().empty() && walk.columns(table.view()) == expected) continue;
        // A few are shown in full; the count tells how many fail.
        if (++failing <= 5) {
          ADD_FAILURE() << program_text(route, held.columns, incoming.columns) << ": "
                        << (walk.faults().empty() ? "reads other sources than declared"
                                                  : walk.faults().front());
        }
      }
    }
  }
  EXPECT_EQ(failing, 0u) << "of " << programs << " programs";
}

// The incoming builder reads all three names: the more of its columns meet
// the graph's, the more ways there are for them to clash.
TEST(MeetingSweep, EachColumnReadsWhatItsProgramDeclaredAndEachTableOneNodePerColumn) {
  sweep({kRoutes.begin(), kRoutes.end()}, false);
}

// The same where the incoming side is long: a join settles then only the
// sources that meet the graph and their readers.
TEST(MeetingSweep, ALongIncomingSideReadsAsAShortOneDoes) {
  sweep({Route::Join, Route::WithColumnsFrom, Route::ForkBranch}, true);
}

}  // namespace
}  // namespace orvik::dsl
