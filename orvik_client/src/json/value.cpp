#include "orvik/json/value.hpp"

#include <utility>
#include <vector>

#include "orvik/support/stack.hpp"

namespace orvik::json {

void Object::insert_or_assign(std::string name, Value value) {
  if (Value* present = find(name)) {
    *present = std::move(value);
    return;
  }
  members_.emplace_back(std::move(name), std::move(value));
}

void Object::push_back(std::string name, Value value) {
  members_.emplace_back(std::move(name), std::move(value));
}

const Value* Object::find(std::string_view name) const {
  for (const Member& member : members_) {
    if (member.first == name) return &member.second;
  }
  return nullptr;
}

Value* Object::find(std::string_view name) {
  for (Member& member : members_) {
    if (member.first == name) return &member.second;
  }
  return nullptr;
}

Value::Value(const Value& other)
    : storage_(other.storage_.index() < 6 ? other.storage_ : with_stack([&]() -> Storage {
        return other.storage_;
      })) {}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

bool operator==(const Value& a, const Value& b) {
  if (a.storage_.index() != b.storage_.index()) return false;
  if (a.storage_.index() < 6) return a.storage_ == b.storage_;
  return with_stack([&] { return a.storage_ == b.storage_; });
}

namespace {

bool holds_members(const Value& value) noexcept {
  return (value.is_array() && !value.as_array().empty()) ||
         (value.is_object() && !value.as_object().empty());
}

// Moves every non-empty container directly inside `value` to `pending`.
void take_nested(Value& value, std::vector<Value>& pending) {
  if (value.is_array()) {
    for (Value& element : value.as_array()) {
      if (holds_members(element)) pending.push_back(std::move(element));
    }
  } else if (value.is_object()) {
    for (Object::Member& member : value.as_object()) {
      if (holds_members(member.second)) pending.push_back(std::move(member.second));
    }
  }
}

bool has_nested(const Value& value) noexcept {
  if (value.is_array()) {
    for (const Value& element : value.as_array()) {
      if (holds_members(element)) return true;
    }
  } else if (value.is_object()) {
    for (const Object::Member& member : value.as_object()) {
      if (holds_members(member.second)) return true;
    }
  }
  return false;
}

}  // namespace

void Value::dismantle() noexcept {
  // Shallow trees are destroyed by plain recursion, which is fastest; from a
  // fixed depth on, nested containers are taken apart iteratively.
  thread_local int recursion_depth = 0;
  if (recursion_depth < 64) {
    ++recursion_depth;
    if (is_array()) {
      as_array().clear();
    } else {
      as_object().members().clear();
    }
    --recursion_depth;
    return;
  }
  if (!has_nested(*this)) return;
  // Each container taken from `pending` has only shallow children left when
  // it is destroyed, so its own dismantle returns at once.
  std::vector<Value> pending;
  take_nested(*this, pending);
  while (!pending.empty()) {
    Value next = std::move(pending.back());
    pending.pop_back();
    take_nested(next, pending);
  }
}

}  // namespace orvik::json
