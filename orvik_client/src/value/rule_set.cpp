/*
 * Reads and writes rule sets as JSON records and hands their child expressions and conditions to
 * the teardown sink. A RuleSet holds a list of Rule records plus a default expression; each Rule
 * pairs a condition with the expression used on a match and an optional priority. Reading builds
 * the pointers through the shared expression and condition readers, and writing dereferences them,
 * so every pointer must be non-null when serialized.
 */
#include "orvik/value/rule_set.hpp"

#include "orvik/value/condition.hpp"
#include "orvik/value/expression.hpp"
#include "teardown.hpp"
#include "tree_io.hpp"

namespace orvik {
namespace {

// Indices here drive the switch in read_rule: 0 is condition, 1 is on_match, and any other index
// is priority, which is read with read_optional.
constexpr json::FieldSpec kRuleFields[] = {{"condition"}, {"on_match"}, {"priority", true}};
constexpr json::FieldSpec kRuleSetFields[] = {{"rules"}, {"default"}};

Expected<Rule, Error> read_rule(json::Value&& value) {
  Rule out;
  ORVIK_TRY(json::read_record(
      std::move(value), "Rule", kRuleFields, [&](std::size_t field, json::Value&& item) {
        switch (field) {
          case 0:
            return orvik::assign(out.condition, read_condition_ptr(std::move(item)));
          case 1:
            return orvik::assign(out.on_match, read_expression_ptr(std::move(item)));
          default:
            return orvik::assign(
                out.priority, json::read_optional<std::int32_t>(std::move(item), json::read_i32));
        }
      }));
  return out;
}

Expected<RuleSet, Error> read_rule_set(json::Value&& value) {
  RuleSet out;
  ORVIK_TRY(json::read_record(
      std::move(value), "RuleSet", kRuleSetFields, [&](std::size_t field, json::Value&& item) {
        if (field == 0) {
          return orvik::assign(out.rules, json::read_list<Rule>(std::move(item), read_rule));
        }
        return orvik::assign(out.default_value, read_expression_ptr(std::move(item)));
      }));
  return out;
}

}  // namespace

void serialize(const Rule& rule, json::Serializer& out) {
  out.begin_record("Rule", 3);
  out.field("condition");
  serialize(*rule.condition, out);
  out.field("on_match");
  serialize(*rule.on_match, out);
  out.field("priority");
  // A missing priority is written as none rather than left out, so the record always carries the
  // three fields announced above.
  if (rule.priority) {
    out.i64(*rule.priority);
  } else {
    out.none();
  }
  out.end_record();
}

void serialize(const RuleSet& rule_set, json::Serializer& out) {
  out.begin_record("RuleSet", 2);
  out.field("rules");
  out.begin_list(rule_set.rules.size());
  for (const Rule& rule : rule_set.rules) serialize(rule, out);
  out.end_list();
  out.field("default");
  serialize(*rule_set.default_value, out);
  out.end_record();
}

namespace detail {

// Only pointers are handed over; take skips null pointers and ones shared elsewhere, so a
// condition that is also used by another tree stays alive.
void release_children(RuleSet& rule_set, ChildSink& sink) {
  for (Rule& rule : rule_set.rules) {
    sink.take(rule.condition);
    sink.take(rule.on_match);
  }
  sink.take(rule_set.default_value);
}

}  // namespace detail

}  // namespace orvik

namespace orvik::json {

template <>
Expected<Rule, Error> deserialize<Rule>(Value&& value) {
  return read_rule(std::move(value));
}

template <>
Expected<RuleSet, Error> deserialize<RuleSet>(Value&& value) {
  return read_rule_set(std::move(value));
}

}  // namespace orvik::json
