#pragma once

// Helpers shared by the readers and writers of the expression and condition
// trees.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orvik/json/read.hpp"
#include "orvik/json/serializer.hpp"
#include "orvik/support/error.hpp"
#include "orvik/value/expression.hpp"
#include "variant_support.hpp"

namespace orvik::detail {

// An array of expressions, each read by the expression reader.
inline Expected<std::vector<ExpressionPtr>, Error> read_expression_list(json::Value&& value) {
  return json::read_list<ExpressionPtr>(std::move(value), read_expression_ptr);
}

// The payload of a struct variant whose fields are all expressions, all
// required.
template <std::size_t N>
Expected<std::array<ExpressionPtr, N>, Error> read_expression_fields(
    std::optional<json::Value>&& payload, const json::FieldSpec (&fields)[N]) {
  std::array<ExpressionPtr, N> out;
  ORVIK_TRY(json::read_struct_variant_payload(
      std::move(payload), fields, [&](std::size_t field, json::Value&& value) {
        return assign(out[field], read_expression_ptr(std::move(value)));
      }));
  return out;
}

// A one-payload variant whose payload is an expression.
inline Expected<ExpressionPtr, Error> read_expression_payload(
    std::optional<json::Value>&& payload) {
  ORVIK_TRY_ASSIGN(json::Value value, json::read_newtype_payload(std::move(payload)));
  return read_expression_ptr(std::move(value));
}

inline void write_expressions(const std::vector<ExpressionPtr>& expressions,
                              json::Serializer& out) {
  out.begin_list(expressions.size());
  for (const ExpressionPtr& expression : expressions) serialize(*expression, out);
  out.end_list();
}

// {"Name": expression}
inline void write_expression_variant(std::string_view type, std::size_t index,
                                     std::string_view name, const Expression& payload,
                                     json::Serializer& out) {
  out.begin_newtype_variant(type, static_cast<std::uint32_t>(index), name);
  serialize(payload, out);
  out.end_newtype_variant();
}

// {"Name": {"field": expression, ...}}, every field an expression.
template <std::size_t N>
void write_expression_fields(std::string_view type, std::size_t index, std::string_view name,
                             const json::FieldSpec (&fields)[N],
                             const std::array<const ExpressionPtr*, N>& values,
                             json::Serializer& out) {
  out.begin_struct_variant(type, static_cast<std::uint32_t>(index), name, N);
  for (std::size_t i = 0; i < N; ++i) {
    out.field(fields[i].name);
    serialize(**values[i], out);
  }
  out.end_struct_variant();
}

}  // namespace orvik::detail
