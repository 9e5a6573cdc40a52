#include "orvik/breakdown/expansion.hpp"

#include <string>
#include <utility>

#include "orvik/dsl/builder.hpp"
#include "orvik/dsl/gen_rand_id.hpp"
#include "orvik/value/visitors.hpp"

namespace orvik {

BreakdownBuilder to_breakdown_builder(const Breakdown& record, const NodeName& node_name) {
  // Every occurrence is read, repeats included: the input mirrors the
  // references of the record one to one.
  DependencyCollector sources;
  for (const ValueNodeRef& key : record.attributes) sources.visit_value_node_refs(key);
  for (const Aggregation& aggregation : record.value_nodes) {
    visit_value_node_refs(aggregation, sources);
  }
  visit_value_node_refs(record.filter, sources);

  dsl::TableBuilder input = dsl::Builder{}.with_source_columns(std::move(sources.refs)).to_table();
  std::string prefix = "brk_input_";
  prefix += node_name.view();
  prefix += '_';
  input.set_name(BranchId(dsl::gen_rand_id(prefix)));

  return apply_breakdown_to(record, std::move(input), BranchId(node_name.view()));
}

Expected<std::vector<Node>, Error> expand_breakdown(const Breakdown& record,
                                                    const NodeName& node_name) {
  // The input table reads the record's references and holds no node, and
  // every other name but `node_name` is generated: only a drawn name that
  // met another could clash.
  Expected<dsl::TableBuilder, dsl::NameClash> table =
      to_breakdown_builder(record, node_name).to_table_ops();
  if (!table) return Unexpected(Error{std::move(table).error().message});
  Expected<std::vector<Node>, dsl::NameClash> nodes = std::move(table).value().build();
  if (!nodes) return Unexpected(Error{std::move(nodes).error().message});
  return std::move(nodes).value();
}

}  // namespace orvik
