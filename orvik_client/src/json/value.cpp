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

namespace {

bool is_container(const Value& value) noexcept {
  return value.is_array() || value.is_object();
}

std::size_t scalar_hash(const Value& value) {
  const std::size_t kind = static_cast<std::size_t>(value.kind());
  switch (value.kind()) {
    case Value::Kind::Bool:
      return combine_hash(kind, value.as_bool() ? 1 : 0);
    case Value::Kind::PosInt:
      return combine_hash(kind, static_cast<std::size_t>(value.as_pos_int()));
    case Value::Kind::NegInt:
      return combine_hash(kind, static_cast<std::size_t>(value.as_neg_int()));
    case Value::Kind::Float:
      // Equal floats hash alike, 0.0 and -0.0 included.
      return combine_hash(kind, std::hash<double>()(value.as_float()));
    case Value::Kind::String:
      return combine_hash(kind, std::hash<std::string>()(value.as_string()));
    default:
      return kind;
  }
}

// How a container's hash is made of its children's: an array's folded in
// order, an object's members' (each its name's with its value's) added up,
// which no order of the members changes, so nothing is sorted.
std::size_t array_start(const Array& array) {
  return combine_hash(static_cast<std::size_t>(Value::Kind::Array), array.size());
}
std::size_t member_hash(const std::string& name, std::size_t value_hash) {
  return combine_hash(std::hash<std::string>()(name), value_hash);
}
std::size_t object_hash(const Object& object, std::size_t members_sum) {
  return combine_hash(combine_hash(static_cast<std::size_t>(Value::Kind::Object), object.size()),
                      members_sum);
}

// A container being hashed by `walked_hash`.
struct HashFrame {
  const Value* container;
  std::size_t next = 0;
  std::size_t sum = 0;

  explicit HashFrame(const Value& value)
      : container(&value), sum(value.is_array() ? array_start(value.as_array()) : 0) {}
  std::size_t size() const {
    return container->is_array() ? container->as_array().size() : container->as_object().size();
  }
  const Value& child() const {
    return container->is_array() ? container->as_array()[next]
                                 : (container->as_object().begin() + next)->second;
  }
  // Folds in the hash of the child at `next`, and moves on.
  void take(std::size_t hash) {
    if (container->is_array()) {
      sum = combine_hash(sum, hash);
    } else {
      sum += member_hash((container->as_object().begin() + next)->first, hash);
    }
    ++next;
  }
  std::size_t result() const {
    return container->is_array() ? sum : object_hash(container->as_object(), sum);
  }
};

// The hash of a container of any depth, on a stack of its own.
std::size_t walked_hash(const Value& value) {
  std::vector<HashFrame> open{HashFrame(value)};
  for (;;) {
    HashFrame& frame = open.back();
    if (frame.next == frame.size()) {
      const std::size_t done = frame.result();
      open.pop_back();
      if (open.empty()) return done;
      open.back().take(done);
      continue;
    }
    const Value& child = frame.child();
    if (is_container(child)) {
      open.emplace_back(child);
    } else {
      frame.take(scalar_hash(child));
    }
  }
}

// The hash of `value`, recursing through its first `levels` levels (params
// nest a level or two): past them, `walked_hash`.
std::size_t hash_within(const Value& value, int levels) {
  if (value.is_array()) {
    if (levels == 0) return walked_hash(value);
    const Array& array = value.as_array();
    std::size_t hash = array_start(array);
    for (const Value& element : array) hash = combine_hash(hash, hash_within(element, levels - 1));
    return hash;
  }
  if (value.is_object()) {
    if (levels == 0) return walked_hash(value);
    const Object& object = value.as_object();
    std::size_t sum = 0;
    for (const Object::Member& member : object) {
      sum += member_hash(member.first, hash_within(member.second, levels - 1));
    }
    return object_hash(object, sum);
  }
  return scalar_hash(value);
}

}  // namespace

std::size_t hash(const Value& value) {
  return hash_within(value, 8);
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
