#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "orvik/json/read.hpp"
#include "orvik/json/serializer.hpp"
#include "orvik/support/error.hpp"
#include "orvik/value/civil_time.hpp"
#include "orvik/value/data_type.hpp"
#include "orvik/value/kind_access.hpp"
#include "orvik/value/value_node_ref.hpp"

namespace orvik {

// The leaf of every expression: a typed literal or a reference to one column
// of one node. A plain value: copying copies the text of a String literal and
// shares the name texts of a Node.
class PredicateValue : public KindAccess<PredicateValue> {
 public:
  // A null of the given type.
  struct Null {
    DataType type;
    friend bool operator==(const Null&, const Null&) = default;
  };
  struct Bool {
    bool value;
    friend bool operator==(const Bool&, const Bool&) = default;
  };
  struct Int {
    std::int64_t value;
    friend bool operator==(const Int&, const Int&) = default;
  };
  // Any double, NaN and the infinities included (they are written as null
  // and so do not read back).
  struct Dec {
    double value;
    friend bool operator==(const Dec&, const Dec&) = default;
  };
  struct String {
    std::string value;
    friend bool operator==(const String&, const String&) = default;
  };
  struct Date {
    CivilDate value;
    friend bool operator==(const Date&, const Date&) = default;
  };
  struct DateTime {
    CivilDateTime value;
    friend bool operator==(const DateTime&, const DateTime&) = default;
  };
  // The value of the referenced column.
  struct Node {
    ValueNodeRef ref;
    friend bool operator==(const Node&, const Node&) = default;
  };

  // Alternatives in declaration order: the index is the variant index of
  // the JSON writer.
  using Variant = std::variant<Null, Bool, Int, Dec, String, Date, DateTime, Node>;

  template <detail::alternative_of<Variant> Alternative>
  PredicateValue(Alternative&& alternative)
      : variant_(std::in_place_type<std::remove_cvref_t<Alternative>>,
                 std::forward<Alternative>(alternative)) {}

  friend bool operator==(const PredicateValue&, const PredicateValue&) = default;

 private:
  friend class KindAccess<PredicateValue>;
  Variant variant_;
};

// The variant name of the value ("Null", "Bool", ..., "Node").
std::string_view variant_name(const PredicateValue& value) noexcept;

// Always a one-member object: {"Int":-42}, {"Null":"String"},
// {"Date":"2024-06-19"}, {"Node":"price"}; a Dec that is not finite has the
// payload null.
void serialize(const PredicateValue& value, json::Serializer& out);

}  // namespace orvik

namespace orvik::json {

// The variant's payload is required (a bare variant name is refused); Date
// and DateTime payloads are ISO 8601 texts whose refusals are passed on
// unchanged.
template <>
Expected<PredicateValue, Error> deserialize<PredicateValue>(Value&& value);

}  // namespace orvik::json
