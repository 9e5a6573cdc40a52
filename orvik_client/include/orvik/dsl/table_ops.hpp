#pragma once

#include <concepts>
#include <string_view>
#include <utility>

#include "orvik/dsl/table_builder.hpp"
#include "orvik/value/expression.hpp"

namespace orvik::dsl {

// What the fork, partition and breakdown builders need of a branch: adding
// one computed column to a value taken by value, and getting the
// TableBuilder out of it. TableBuilder is the one model.
template <class T>
concept TableOps = requires(T value, std::string_view name, Expression expression) {
  { with_column(std::move(value), name, std::move(expression)) } -> std::same_as<T>;
  { into_table_builder(std::move(value)) } -> std::same_as<TableBuilder>;
};

// Appends WithColumns with the one pair (name, expression).
TableBuilder with_column(TableBuilder builder, std::string_view name, Expression expression);

// A TableBuilder is its own table builder.
inline TableBuilder into_table_builder(TableBuilder builder) {
  return builder;
}

static_assert(TableOps<TableBuilder>);

}  // namespace orvik::dsl
