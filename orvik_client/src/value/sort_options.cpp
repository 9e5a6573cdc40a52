/*
 * Reads and writes the three boolean sort flags as a JSON record. Reading maps each field index to
 * a member through field_at, so kFields and field_at must list the flags in the same order.
 */
#include "orvik/value/sort_options.hpp"

#include <array>
#include <utility>

namespace orvik {
namespace {

constexpr std::array<json::FieldSpec, 3> kFields{{
    {"descending"},
    {"nulls_last"},
    {"maintain_order"},
}};

// Any index past 1 lands on maintain_order, so the index must come from the three entries of
// kFields.
bool& field_at(SortOptions& options, std::size_t index) {
  switch (index) {
    case 0:
      return options.descending;
    case 1:
      return options.nulls_last;
    default:
      return options.maintain_order;
  }
}

}  // namespace

void serialize(const SortOptions& options, json::Serializer& out) {
  // The record length comes from kFields while the names are written literally, so a new flag has
  // to be added in both places.
  out.begin_record("SortOptions", kFields.size());
  out.field("descending");
  out.boolean(options.descending);
  out.field("nulls_last");
  out.boolean(options.nulls_last);
  out.field("maintain_order");
  out.boolean(options.maintain_order);
  out.end_record();
}

}  // namespace orvik

namespace orvik::json {

template <>
Expected<SortOptions, Error> deserialize<SortOptions>(Value&& value) {
  SortOptions options;
  ORVIK_TRY(read_record(std::move(value), "SortOptions", kFields,
                        [&](std::size_t index, Value&& field) -> Expected<void, Error> {
                          ORVIK_TRY_ASSIGN(field_at(options, index), read_bool(std::move(field)));
                          return {};
                        }));
  return options;
}

}  // namespace orvik::json
