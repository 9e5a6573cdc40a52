#pragma once

// Follows a built node list's references, as the engine would, down to the
// SQL sources each column reads, over the kinds that joins, unions, forks
// and partitions make (tables, joins, unions, forks; SQL sources). Notes as
// faults whatever does not lead where it should: a name no node bears, a
// column a node does not offer, a table reading one column name from two
// nodes (the engine could take either), a join offering two columns of one
// name, a table's operation reading another
// node's column, a WithColumns pair reading what an earlier pair of it
// writes (read in order and at once, it means two things), two SQL sources
// of one data view naming their column alike but reading it differently,
// two nodes of one name. Exhaustive sweeps walk many small graphs: a walk
// keeps what each column reads as a set of bits, one per reading.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "orvik/graph/node.hpp"
#include "orvik/graph/node_refs.hpp"
#include "orvik/value/visitors.hpp"

namespace orvik::testing {

class ColumnWalk {
 public:
  // "view:projection" of each SQL source a column is computed from.
  using Readings = std::set<std::string>;
  using Columns = std::map<std::string, Readings>;

  explicit ColumnWalk(const std::vector<Node>& nodes) {
    named_.reserve(nodes.size());
    for (const Node& node : nodes) {
      if (!named_.try_emplace(node.name, &node).second) {
        faults_.push_back("two nodes are named " + node.name.str());
      }
      if (const auto* sql = std::get_if<SqlValueNode>(&node.spec)) {
        const ColumnName column = sql->column_name_or(node.name);
        const Mask reading = reading_of(*sql);
        for (const auto& [view, named, read] : queries_) {
          if (view == sql->data_view_name && named == column && read != reading) {
            faults_.push_back("two sources of view " + view.str() + " name their column " +
                              column.str() + " but read it differently");
          }
        }
        queries_.emplace_back(sql->data_view_name, column, reading);
      }
    }
    for (const Node& node : nodes) offered(node.name);
  }

  const std::vector<std::string>& faults() const { return faults_; }

  // The columns node `name` offers, with what each reads (none for a name
  // no node bears).
  Columns columns(std::string_view name) {
    Columns out;
    for (const Column& column : offered(NodeName(name))) {
      Readings& readings = out[column.name.str()];
      for (std::size_t i = 0; i < readings_.size(); ++i) {
        if ((column.read >> i) & 1) readings.insert(readings_[i]);
      }
    }
    return out;
  }

 private:
  // Bit i: the i-th reading met.
  using Mask = std::uint64_t;
  struct Column {
    ColumnName name;
    Mask read;
  };
  using Offered = std::vector<Column>;

  template <class Columns>
  static auto* find(Columns& columns, const ColumnName& name) {
    for (auto& column : columns) {
      if (column.name == name) return &column;
    }
    return static_cast<decltype(&columns.front())>(nullptr);
  }
  static void add(Offered& columns, const ColumnName& name, Mask read) {
    if (Column* column = find(columns, name)) {
      column->read |= read;
    } else {
      columns.push_back(Column{name, read});
    }
  }

  Mask reading_of(const SqlValueNode& sql) {
    std::string reading = sql.data_view_name.str() + ":" + sql.sql_projection;
    for (std::size_t i = 0; i < readings_.size(); ++i) {
      if (readings_[i] == reading) return Mask(1) << i;
    }
    if (readings_.size() == 64) {
      faults_.push_back("more readings than a walk tells apart");
      return 0;
    }
    readings_.push_back(std::move(reading));
    return Mask(1) << (readings_.size() - 1);
  }

  const Offered& offered(const NodeName& name) {
    if (auto done = worked_out_.find(name); done != worked_out_.end()) return done->second;
    // Builders make no cycles; a node read again while worked out offers
    // nothing there.
    worked_out_.emplace(name, Offered());
    Offered out;
    if (auto node = named_.find(name); node != named_.end()) out = offered_by(*node->second);
    return worked_out_[name] = std::move(out);
  }

  const Offered* side(const std::string& where, const NodeName& name) {
    if (!named_.contains(name)) {
      faults_.push_back(where + " names node " + name.str() + ", which is missing");
      return nullptr;
    }
    return &offered(name);
  }

  Mask read(const std::string& where, const ValueNodeRef& ref) {
    const Offered* columns = side(where, ref.node);
    if (columns == nullptr) return 0;
    for (const Column& column : *columns) {
      if (column.name == ref.column) return column.read;
    }
    faults_.push_back(where + " reads column " + ref.column.str() + " of " + ref.node.str() +
                      ", which does not offer it");
    return 0;
  }

  // What an expression of a table's operation reads: the table's own
  // columns in `state`, written as the column alone or under the table's
  // own name; `written`, the columns earlier pairs of its WithColumns
  // wrote, it must not read.
  template <class Value>
  Mask reads_of(const std::string& where, const NodeName& table, const Value& value, Offered& state,
                const Offered* written = nullptr) {
    Mask out = 0;
    auto refs = visitor_fn([&](const ValueNodeRef& ref) {
      if (!reads_own_column(ref) && ref.node != table) {
        faults_.push_back(where + " reads " + ref.node.str() + "." + ref.column.str() +
                          " in an operation, where it reads its own columns");
        return;
      }
      if (written != nullptr && find(*written, ref.column) != nullptr) {
        faults_.push_back(where + " reads " + ref.column.str() +
                          ", which an earlier pair of its WithColumns writes");
      }
      if (const Column* column = find(state, ref.column)) {
        out |= column->read;
      } else {
        faults_.push_back(where + " reads its column " + ref.column.str() + ", which it lacks");
      }
    });
    visit_value_node_refs(value, refs);
    return out;
  }

  Offered table_offers(const NodeName& name, const std::vector<ValueNodeRef>& value_nodes,
                       const TableOperations& operations) {
    const std::string where = "table " + name.str();
    Offered state;
    std::vector<std::pair<ColumnName, NodeName>> offering;
    for (const ValueNodeRef& ref : value_nodes) {
      bool known = false;
      for (const auto& [column, node] : offering) {
        if (column != ref.column) continue;
        known = true;
        if (node != ref.node) {
          faults_.push_back(where + " reads column " + column.str() + " of both " + node.str() +
                            " and " + ref.node.str());
        }
      }
      if (!known) offering.emplace_back(ref.column, ref.node);
      add(state, ref.column, read(where, ref));
    }
    for (const TableOperation& operation : operations) {
      std::visit(
          [&](const auto& op) {
            using Op = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<Op, table_op::Select>) {
              Offered selected;
              for (const auto& [column, expression] : op.columns) {
                add(selected, column, reads_of(where, name, expression, state));
              }
              state = std::move(selected);
            } else if constexpr (std::is_same_v<Op, table_op::WithColumns>) {
              Offered written;
              for (const auto& [column, expression] : op.columns) {
                written.push_back(
                    Column{column, reads_of(where, name, expression, state, &written)});
              }
              for (const Column& column : written) {
                if (Column* replaced = find(state, column.name)) {
                  replaced->read = column.read;
                } else {
                  state.push_back(column);
                }
              }
            } else if constexpr (std::is_same_v<Op, table_op::Filter>) {
              reads_of(where, name, op.condition, state);
            } else {
              faults_.push_back(where + " has an operation the walk does not follow");
            }
          },
          operation);
    }
    return state;
  }

  Offered offered_by(const Node& node) {
    return std::visit(
        [&](const auto& spec) -> Offered {
          using Spec = std::decay_t<decltype(spec)>;
          if constexpr (std::is_same_v<Spec, SqlValueNode>) {
            return {Column{spec.column_name_or(node.name), reading_of(spec)}};
          } else if constexpr (std::is_same_v<Spec, Table>) {
            return table_offers(node.name, spec.value_nodes, spec.table_operations);
          } else if constexpr (std::is_same_v<Spec, Fork>) {
            return table_offers(node.name, spec.value_nodes, TableOperations());
          } else if constexpr (std::is_same_v<Spec, Join>) {
            const std::string where = "join " + node.name.str();
            const Offered* left = side(where, spec.left);
            Offered out = left != nullptr ? *left : Offered();
            const std::size_t left_count = out.size();
            if (spec.join_mode == JoinMode::Semi || spec.join_mode == JoinMode::Anti) return out;
            if (const Offered* right = side(where, spec.right)) {
              for (const Column& column : *right) {
                bool clashes = false;
                for (std::size_t i = 0; i < left_count; ++i) clashes |= out[i].name == column.name;
                const ColumnName name =
                    clashes ? ColumnName(column.name.str() + spec.suffix.value_or("_right"))
                            : column.name;
                if (find(out, name) != nullptr) {
                  faults_.push_back(where + " offers two columns named " + name.str());
                }
                add(out, name, column.read);
              }
            }
            return out;
          } else if constexpr (std::is_same_v<Spec, Union>) {
            Offered out;
            for (const NodeName& input : spec.inputs) {
              if (const Offered* columns = side("union " + node.name.str(), input)) {
                for (const Column& column : *columns) add(out, column.name, column.read);
              }
            }
            return out;
          } else {
            faults_.push_back("node " + node.name.str() + " is of a kind the walk does not follow");
            return {};
          }
        },
        node.spec);
  }

  std::unordered_map<NodeName, const Node*> named_;
  std::unordered_map<NodeName, Offered> worked_out_;
  std::vector<std::string> readings_;
  std::vector<std::tuple<DataViewName, ColumnName, Mask>> queries_;
  std::vector<std::string> faults_;
};

}  // namespace orvik::testing
