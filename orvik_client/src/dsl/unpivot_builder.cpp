/*
 * Gathers the settings of an unpivot through chained setters that fill `spec`, checks that each
 * column the unpivot will write is named once, and then closes the input builder's current table
 * into an unpivot node. Column references are stored with only their column until `into_table`
 * gives each one the input's node name. `into_table` does not run `check_output_columns` itself,
 * so a repeated column is reported only when that check is called first.
 */
#include "orvik/dsl/unpivot_builder.hpp"

#include <optional>
#include <set>
#include <string_view>
#include <type_traits>
#include <variant>

namespace orvik::dsl {
namespace {

// Wraps each bare column name in a ValueNodeRef; the node part is filled in later by `into_table`,
// once the input's name is known.
std::vector<ValueNodeRef> refs_from(const std::vector<std::string>& columns) {
  std::vector<ValueNodeRef> refs;
  refs.reserve(columns.size());
  for (const std::string& column : columns) refs.emplace_back(column);
  return refs;
}

}  // namespace

// Appends without looking for repeats: retaining a column twice is reported by
// `check_output_columns`, not here.
UnPivotBuilder& UnPivotBuilder::add_retained_column(std::string_view column) {
  spec.retained_columns.emplace_back(column);
  return *this;
}

UnPivotBuilder& UnPivotBuilder::add_retained_columns(const std::vector<std::string>& columns) {
  for (const std::string& column : columns) spec.retained_columns.emplace_back(column);
  return *this;
}

// Several mappings may name one target; they still make a single output column (see `into_table`).
UnPivotBuilder& UnPivotBuilder::add_column_mapping(std::string_view source_column,
                                                   std::string_view target_column) {
  spec.column_mappings.push_back(ColumnMapping{mapping_source::ByName{ValueNodeRef(source_column)},
                                               ColumnName(target_column)});
  return *this;
}

// Maps the listed candidate columns, together with a data type, into one target column; the
// candidates get their node in `into_table`.
UnPivotBuilder& UnPivotBuilder::add_column_mapping_by_type(
    const std::vector<std::string>& source_columns, DataType data_type,
    std::string_view target_column) {
  spec.column_mappings.push_back(ColumnMapping{
      mapping_source::ByDataType{data_type, refs_from(source_columns)}, ColumnName(target_column)});
  return *this;
}

// Each of these four setters overwrites an earlier call; a column left unset is neither checked
// nor written.
UnPivotBuilder& UnPivotBuilder::with_write_unpivoted_column_name(std::string_view column) {
  spec.write_unpivoted_column_name = ColumnName(column);
  return *this;
}

UnPivotBuilder& UnPivotBuilder::with_write_unpivoted_column_type(std::string_view column) {
  spec.write_unpivoted_column_type = ColumnName(column);
  return *this;
}

UnPivotBuilder& UnPivotBuilder::with_attribute_index_name(std::string_view column) {
  spec.attribute_index_name = ColumnName(column);
  return *this;
}

UnPivotBuilder& UnPivotBuilder::with_index_name(std::string_view column) {
  spec.index_name = ColumnName(column);
  return *this;
}

// Every output name goes through one RepeatFinder in the order the table lists them: retained
// columns, then each distinct target, then the optional columns. A name meeting any earlier one
// fails. For example, retained "a" plus a mapping into "a" fails at the mapping with the second
// message, while two mappings into "v" pass.
Expected<void, RepeatedColumn> UnPivotBuilder::check_output_columns() const {
  RepeatFinder outputs;
  for (const ValueNodeRef& ref : spec.retained_columns) {
    if (outputs.repeats(ref.column)) {
      return Unexpected(repeated_column("unpivot", ref.column, "it is retained twice",
                                        "Retain each column once"));
    }
  }
  // Mappings into one target make one column.
  std::set<std::string_view> targets;
  for (const ColumnMapping& mapping : spec.column_mappings) {
    // A target already counted is skipped, so only its first mapping is checked against the other
    // names.
    if (!targets.insert(mapping.target_column.view()).second) continue;
    if (outputs.repeats(mapping.target_column)) {
      return Unexpected(repeated_column("unpivot", mapping.target_column,
                                        "it is a retained column and a mapping's target",
                                        "Map into another target column"));
    }
  }
  // Pointers let the four optional names share one loop; an unset one is skipped.
  for (const std::optional<ColumnName>* name :
       {&spec.write_unpivoted_column_name, &spec.write_unpivoted_column_type,
        &spec.attribute_index_name, &spec.index_name}) {
    if (*name && outputs.repeats(**name)) {
      return Unexpected(
          repeated_column("unpivot", **name,
                          "it is also a retained column, a target or another column the "
                          "unpivot writes",
                          "Give each column the unpivot writes a name of its own"));
    }
  }
  return {};
}

// Consumes the builder (callable on an rvalue only) and returns the input builder with the unpivot
// appended. The table lists the retained columns in the order given, then the distinct targets
// sorted by bytes, then whichever optional columns are set, in their fixed order. For example,
// retained "id", mappings into "y", "x", "y" and index_name "i" give id, x, y, i, all read from
// the unpivot node.
TableBuilder UnPivotBuilder::into_table() && {
  const NodeName unpivot_name = input.fresh_name("unpivot_");
  const NodeName input_name = input.node_name();

  // The input node is only known now, so every stored reference is pointed at it here.
  for (ValueNodeRef& ref : spec.retained_columns) ref.node = input_name;
  for (ColumnMapping& mapping : spec.column_mappings) {
    // A by-name source holds one reference; a by-type source holds a list, and each entry is
    // pointed at the input.
    std::visit(
        [&](auto& source) {
          using Source = std::decay_t<decltype(source)>;
          if constexpr (std::is_same_v<Source, mapping_source::ByName>) {
            source.column.node = input_name;
          } else {
            for (ValueNodeRef& ref : source.potential_sources) ref.node = input_name;
          }
        },
        mapping.source);
  }

  // The table is filled before the spec is moved into the node below, since it reads the spec's
  // columns.
  Table table;
  for (const ValueNodeRef& ref : spec.retained_columns) {
    table.value_nodes.emplace_back(unpivot_name, ref.column);
  }
  // ColumnName orders by bytes.
  std::set<ColumnName> targets;
  // The set drops repeated targets, so each target appears once in the table.
  for (const ColumnMapping& mapping : spec.column_mappings) targets.insert(mapping.target_column);
  for (const ColumnName& target : targets) table.value_nodes.emplace_back(unpivot_name, target);
  for (const std::optional<ColumnName>* name :
       {&spec.write_unpivoted_column_name, &spec.write_unpivoted_column_type,
        &spec.attribute_index_name, &spec.index_name}) {
    if (*name) table.value_nodes.emplace_back(unpivot_name, **name);
  }

  // The branch name is drawn from the input as a fresh "table_" name, as the node's name was drawn
  // with "unpivot_"; the spec is moved only here, after the table has taken its columns.
  input.close_table_into(Node{unpivot_name, NodeSpec(std::move(spec)), std::nullopt},
                         std::move(table), BranchId(input.fresh_name("table_").view()));
  return std::move(input);
}

}  // namespace orvik::dsl
