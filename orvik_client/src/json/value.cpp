#include "orvik/json/value.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "orvik/support/hash.hpp"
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

using Members = std::vector<const Object::Member*>;

// The members of `object` in the order of their names (members of one name,
// which objects do not hold, in document order).
void by_name(const Object& object, Members& members) {
  members.clear();
  for (const Object::Member& member : object) members.push_back(&member);
  std::stable_sort(
      members.begin(), members.end(),
      [](const Object::Member* a, const Object::Member* b) { return a->first < b->first; });
}

}  // namespace

bool equal_in_any_member_order(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
  Members left;
  Members right;
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->kind() != y->kind()) return false;
    if (x->is_array()) {
      const Array& xs = x->as_array();
      const Array& ys = y->as_array();
      if (xs.size() != ys.size()) return false;
      for (std::size_t i = 0; i < xs.size(); ++i) pending.emplace_back(&xs[i], &ys[i]);
    } else if (x->is_object()) {
      if (x->as_object().size() != y->as_object().size()) return false;
      by_name(x->as_object(), left);
      by_name(y->as_object(), right);
      for (std::size_t i = 0; i < left.size(); ++i) {
        if (left[i]->first != right[i]->first) return false;
        pending.emplace_back(&left[i]->second, &right[i]->second);
      }
    } else if (!(*x == *y)) {
      return false;
    }
  }
  return true;
}

std::size_t hash(const Value& value) {
  // Each entry is a value or a member's name, an object's members in the
  // order of their names.
  struct Item {
    const Value* value;
    const std::string* name;
  };
  std::vector<Item> pending{{&value, nullptr}};
  Members members;
  std::size_t result = 0;
  while (!pending.empty()) {
    const Item item = pending.back();
    pending.pop_back();
    if (item.name != nullptr) {
      result = combine_hash(result, std::hash<std::string>()(*item.name));
      continue;
    }
    const Value& current = *item.value;
    result = combine_hash(result, static_cast<std::size_t>(current.kind()));
    switch (current.kind()) {
      case Value::Kind::Null:
        break;
      case Value::Kind::Bool:
        result = combine_hash(result, current.as_bool() ? 1 : 0);
        break;
      case Value::Kind::PosInt:
        result = combine_hash(result, static_cast<std::size_t>(current.as_pos_int()));
        break;
      case Value::Kind::NegInt:
        result = combine_hash(result, static_cast<std::size_t>(current.as_neg_int()));
        break;
      case Value::Kind::Float:
        // Equal floats hash alike, 0.0 and -0.0 included.
        result = combine_hash(result, std::hash<double>()(current.as_float()));
        break;
      case Value::Kind::String:
        result = combine_hash(result, std::hash<std::string>()(current.as_string()));
        break;
      case Value::Kind::Array: {
        const Array& array = current.as_array();
        result = combine_hash(result, array.size());
        for (auto it = array.rbegin(); it != array.rend(); ++it) pending.push_back({&*it, nullptr});
        break;
      }
      case Value::Kind::Object: {
        const Object& object = current.as_object();
        result = combine_hash(result, object.size());
        by_name(object, members);
        for (auto it = members.rbegin(); it != members.rend(); ++it) {
          pending.push_back({&(*it)->second, nullptr});
          pending.push_back({nullptr, &(*it)->first});
        }
        break;
      }
    }
  }
  return result;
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
