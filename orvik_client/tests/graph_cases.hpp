#pragma once

// Helpers for the node graph tests: value-language trees from their JSON
// text, column references, a small generic node kind, and the text
// transformations the golden documents are compared under.

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/graph/generic_node.hpp"
#include "orvik/graph/node.hpp"
#include "orvik/json/read.hpp"
#include "orvik/json/text_reader.hpp"
#include "orvik/value/condition.hpp"
#include "orvik/value/expression.hpp"
#include "orvik/value/rule_set.hpp"
#include "orvik/value/visitors.hpp"

namespace orvik::testing {

template <class T>
T from_json(std::string_view text) {
  Result<json::Value> value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  Result<T> read = json::deserialize<T>(std::move(value).value());
  EXPECT_TRUE(read.ok()) << text << ": " << read.error().message;
  return std::move(read).value();
}

inline Expression expr(std::string_view text) {
  return from_json<Expression>(text);
}
inline Condition cond(std::string_view text) {
  return from_json<Condition>(text);
}

inline ValueNodeRef ref(std::string_view node, std::string_view column) {
  return ValueNodeRef(NodeName(node), ColumnName(column));
}
// A column of the current table (empty node part), as the DSL makes it.
inline Expression col(std::string_view column) {
  return Expression(PredicateValue(PredicateValue::Node{ref("", column)}));
}
// A column of a named node.
inline Expression col_of(std::string_view node, std::string_view column) {
  return Expression(PredicateValue(PredicateValue::Node{ref(node, column)}));
}

// Generated names differ from run to run; goldens compare them masked.
inline std::string mask_generated(const std::string& text) {
  static const std::regex generated("@[A-Za-z0-9]{7}");
  return std::regex_replace(text, generated, "@#######");
}

// The text without the white space outside JSON strings.
inline std::string strip_layout(std::string_view text) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\') {
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      out += c;
    }
  }
  return out;
}

// Collects every visited reference as "node/column".
class RefLog final : public ValueNodeRefVisitorImmutable {
 public:
  void visit_value_node_refs(const ValueNodeRef& r) override {
    seen.push_back(std::string(r.node.view()) + "/" + std::string(r.column.view()));
  }
  std::vector<std::string> seen;
};

// Points every reference at one node, keeping the column.
class PointAt final : public ValueNodeRefVisitor {
 public:
  explicit PointAt(std::string_view node) : node_(node) {}
  void visit_value_node_refs_mut(ValueNodeRef& r) override { r.node = node_; }

 private:
  NodeName node_;
};

// A generic node kind for the tests: a list of keys and a filter.
class ProbeSpec final : public GenericNodeSpec {
 public:
  ProbeSpec(std::vector<ValueNodeRef> keys, Condition filter)
      : keys_(std::move(keys)), filter_(std::move(filter)) {}

  std::vector<Node> expand_group(const NodeName&) const override { return {}; }
  std::string debug_text() const override { return "Probe"; }
  void visit_value_node_refs(ValueNodeRefVisitorImmutable& visitor) const override {
    for (const ValueNodeRef& key : keys_) visitor.visit_value_node_refs(key);
  }
  void visit_value_node_refs_mut(ValueNodeRefVisitor& visitor) override {
    for (ValueNodeRef& key : keys_) visitor.visit_value_node_refs_mut(key);
  }
  std::unique_ptr<GenericNodeSpec> clone_box() const override {
    return std::make_unique<ProbeSpec>(*this);
  }
  void serialize_content(json::Serializer& out) const override {
    out.field("keys");
    out.begin_list(keys_.size());
    for (const ValueNodeRef& key : keys_) serialize(key, out);
    out.end_list();
    out.field("filter");
    serialize(filter_, out);
  }
  std::string_view type_name() const override { return "Probe"; }
  bool equals(const GenericNodeSpec& other) const override {
    const auto& probe = static_cast<const ProbeSpec&>(other);
    return keys_ == probe.keys_ && filter_ == probe.filter_;
  }

  const std::vector<ValueNodeRef>& keys() const { return keys_; }

 private:
  std::vector<ValueNodeRef> keys_;
  Condition filter_;
};

inline NodeSpec probe(std::vector<ValueNodeRef> keys, Condition filter) {
  return NodeSpec(GenericSpecBox(std::make_unique<ProbeSpec>(std::move(keys), std::move(filter))));
}

}  // namespace orvik::testing
