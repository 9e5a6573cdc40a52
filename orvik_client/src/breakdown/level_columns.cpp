/*
 * Builds the expressions that place one breakdown row in its hierarchy from the keys in force at
 * its level. The node id is "root" followed by each key's value as text. The parent id is the same
 * path without the last key. The level and node names come from the last key. A null key value
 * reads as "NULL", so the key parts of a path are never null, and the key-less level gets the
 * fixed texts "root" and "totals".
 */
#include "orvik/breakdown/level_columns.hpp"

#include <string>
#include <utility>
#include <vector>

#include "orvik/dsl/expr.hpp"
#include "orvik/value/predicate_value.hpp"

namespace orvik {
namespace {

constexpr std::string_view kRoot = "root";
constexpr std::string_view kTotals = "totals";
constexpr std::string_view kNullText = "NULL";

Expression text(std::string_view value) {
  return Expression(PredicateValue(PredicateValue::String{std::string(value)}));
}

// The key's value as text, "NULL" where it is null.
Expression key_text(const ValueNodeRef& key) {
  std::vector<ExpressionPtr> fallback;
  fallback.push_back(share(text(kNullText)));
  return dsl::expr::coalesce(dsl::expr::col(key.column.view()), std::move(fallback));
}

// "root", then the text of each key.
std::vector<ExpressionPtr> path_parts(std::span<const ValueNodeRef> keys) {
  std::vector<ExpressionPtr> parts;
  parts.reserve(keys.size() + 1);
  parts.push_back(share(text(kRoot)));
  for (const ValueNodeRef& key : keys) parts.push_back(share(key_text(key)));
  return parts;
}

}  // namespace

Expression create_level_name(std::span<const ValueNodeRef> keys) {
  // With keys region then city, the level name is the text "city", the key's column name and not
  // its value; the key-less level is named "totals".
  return keys.empty() ? text(kTotals) : text(keys.back().column.view());
}

Expression create_node_id(std::span<const ValueNodeRef> keys, std::string_view separator) {
  // With keys region and city, separator "/" and row values EU and null, the id is "root/EU/NULL".
  return dsl::expr::concat_expressions_with_sep(path_parts(keys), separator, true);
}

Expression create_parent(std::span<const ValueNodeRef> keys, std::string_view separator) {
  if (keys.empty()) {
    // A text-typed null: the column is text in every level table, as the
    // union of the levels needs.
    std::vector<ExpressionPtr> only_null;
    only_null.push_back(share(Expression(PredicateValue(PredicateValue::Null{DataType::String}))));
    return dsl::expr::concat_expressions_with_sep(std::move(only_null), separator, false);
  }
  // The last key is dropped: for that same row the parent is "root/EU", and at a one-key level
  // every parent is "root".
  return dsl::expr::concat_expressions_with_sep(path_parts(keys.first(keys.size() - 1)), separator,
                                                false);
}

Expression create_node_name(std::span<const ValueNodeRef> keys) {
  if (keys.empty()) return text(kRoot);
  std::vector<ExpressionPtr> empty_text;
  empty_text.push_back(share(text("")));
  return dsl::expr::concat_with_sep(key_text(keys.back()), "", false, std::move(empty_text));
}

}  // namespace orvik
