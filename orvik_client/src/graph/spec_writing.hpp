#pragma once

// Small helpers shared by the writers of the node kinds. Every kind writes
// its spec object as one record whose first member is the "type" tag.

#include <optional>
#include <string_view>
#include <vector>

#include "orvik/json/serializer.hpp"

namespace orvik::graph_detail {

inline void begin_spec(json::Serializer& out, std::string_view type, std::size_t fields) {
  out.begin_record(type, fields + 1);
  out.field("type");
  out.string(type);
}

template <class T>
void write_list(const std::vector<T>& items, json::Serializer& out);

template <class T>
void write_value(const T& value, json::Serializer& out) {
  serialize(value, out);
}

template <class T>
void write_value(const std::vector<T>& items, json::Serializer& out) {
  write_list(items, out);
}

template <class T>
void write_list(const std::vector<T>& items, json::Serializer& out) {
  out.begin_list(items.size());
  for (const T& item : items) write_value(item, out);
  out.end_list();
}

template <class T>
void write_optional(const std::optional<T>& value, json::Serializer& out) {
  if (value) {
    write_value(*value, out);
  } else {
    out.none();
  }
}

}  // namespace orvik::graph_detail
