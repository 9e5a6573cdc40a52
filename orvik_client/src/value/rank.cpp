/*
 * Reads and writes rank settings as JSON: the method as a unit enum and the options as a two-field
 * record. Reading and writing share one table of method names, so the order of that table sets
 * both the variant index written and the index read back.
 */
#include "orvik/value/rank.hpp"

#include <array>
#include <string_view>

#include "unit_enum.hpp"
#include "variant_support.hpp"

namespace orvik {
namespace {

// Order must match the RankMethod enumerators, since the writer casts the enum value to an index
// into this table and the reader casts the read index back to the enum.
constexpr std::array<std::string_view, 6> kMethodNames{"Average", "Min",     "Max",
                                                       "Dense",   "Ordinal", "Random"};
// Positions here are the indices the reader's callback switches on: 0 is method, and every other
// index is treated as descending, which holds only while the table has exactly two entries.
constexpr json::FieldSpec kOptionsFields[] = {{"method"}, {"descending"}};

Expected<RankMethod, Error> read_rank_method(json::Value&& value) {
  return detail::read_unit_variant<RankMethod>(std::move(value), kMethodNames);
}

Expected<RankOptions, Error> read_rank_options(json::Value&& value) {
  RankOptions out;
  ORVIK_TRY(json::read_record(
      std::move(value), "RankOptions", kOptionsFields, [&](std::size_t field, json::Value&& item) {
        if (field == 0) {
          return orvik::assign(out.method, read_rank_method(std::move(item)));
        }
        return orvik::assign(out.descending, json::read_bool(std::move(item)));
      }));
  return out;
}

}  // namespace

void serialize(RankMethod method, json::Serializer& out) {
  detail::write_unit_variant(method, "RankMethod", kMethodNames, out);
}

void serialize(const RankOptions& options, json::Serializer& out) {
  out.begin_record("RankOptions", 2);
  out.field("method");
  serialize(options.method, out);
  out.field("descending");
  out.boolean(options.descending);
  out.end_record();
}

}  // namespace orvik

namespace orvik::json {

template <>
Expected<RankMethod, Error> deserialize<RankMethod>(Value&& value) {
  return read_rank_method(std::move(value));
}

template <>
Expected<RankOptions, Error> deserialize<RankOptions>(Value&& value) {
  return read_rank_options(std::move(value));
}

}  // namespace orvik::json
