#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvik/dsl/repeated_column.hpp"
#include "orvik/dsl/table_builder.hpp"
#include "orvik/expected.hpp"
#include "orvik/graph/unpivot.hpp"
#include "orvik/value/data_type.hpp"

namespace orvik::dsl {

// A pending unpivot: the Unpivot spec being filled and the builder whose
// current table it turns from wide into long rows. Moved, never shared:
// `into_table` consumes it.
//
// A reference made here from a text holds the text in both its node and
// its column part; `into_table` re-points the node part at the input
// table. No name is checked against the input's columns: the engine judges
// the finished graph.
struct UnPivotBuilder {
  Unpivot spec;
  TableBuilder input;

  // An empty spec (no retained columns, no mappings, no optional names)
  // over `input`.
  explicit UnPivotBuilder(TableBuilder input_builder) : input(std::move(input_builder)) {}

  UnPivotBuilder& add_retained_column(std::string_view column);
  UnPivotBuilder& add_retained_columns(const std::vector<std::string>& columns);
  // A ByName mapping of `source_column` into `target_column`.
  UnPivotBuilder& add_column_mapping(std::string_view source_column,
                                     std::string_view target_column);
  // A ByDataType mapping: of `source_columns`, those of `data_type` go
  // into `target_column`.
  UnPivotBuilder& add_column_mapping_by_type(const std::vector<std::string>& source_columns,
                                             DataType data_type, std::string_view target_column);
  // Each setter replaces an earlier value.
  UnPivotBuilder& with_write_unpivoted_column_name(std::string_view column);
  UnPivotBuilder& with_write_unpivoted_column_type(std::string_view column);
  UnPivotBuilder& with_attribute_index_name(std::string_view column);
  UnPivotBuilder& with_index_name(std::string_view column);

  // Refuses a spec whose output (see `into_table`) would hold two columns
  // of one name: a retained column given twice, a target or an optional
  // name that is also a retained column, or an optional name used twice or
  // also a target.
  Expected<void, RepeatedColumn> check_output_columns() const;

  // Finishes the unpivot. The spec's references are re-pointed at the
  // input's current table T; the unpivot node U (named from "unpivot_") and
  // then T as a finished Table node are appended to the input's nodes. The
  // new current table (named from "table_", no operations) reads from U the
  // retained columns in order (repeats kept), then every distinct target
  // column in byte order, then those of the four optional names that are
  // set, in declaration order.
  TableBuilder into_table() &&;
};

}  // namespace orvik::dsl
