#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvik::json {

class Value;
using Array = std::vector<Value>;

// A JSON object: members in document order, each name present once.
class Object {
 public:
  using Member = std::pair<std::string, Value>;

  // A name already present keeps its place and takes the new value (what
  // the text reader does with a repeated key). Looks names up linearly.
  void insert_or_assign(std::string name, Value value);
  // Appends without looking for the name; for callers that know it is new.
  void push_back(std::string name, Value value);

  const Value* find(std::string_view name) const;
  Value* find(std::string_view name);

  // Defined below Value: counting members needs the complete member type.
  std::size_t size() const noexcept;
  bool empty() const noexcept;
  auto begin() noexcept { return members_.begin(); }
  auto end() noexcept { return members_.end(); }
  auto begin() const noexcept { return members_.begin(); }
  auto end() const noexcept { return members_.end(); }
  std::vector<Member>& members() noexcept { return members_; }
  const std::vector<Member>& members() const noexcept { return members_; }

  friend bool operator==(const Object&, const Object&);

 private:
  std::vector<Member> members_;
};

// A parsed JSON value. Numbers keep the three kinds the readers tell apart:
// a non-negative integer (up to 2^64 - 1), a negative integer (down to
// -2^63) and a float.
//
// Depth is not bounded by the stack: destruction takes nested containers
// apart iteratively, and copying and comparison move to a fresh stack when
// the current one runs low, so a value as deep as memory allows is safe.
class Value {
 public:
  enum class Kind { Null, Bool, PosInt, NegInt, Float, String, Array, Object };

  Value() noexcept : storage_(nullptr) {}
  Value(const Value& other);
  Value(Value&& other) noexcept = default;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept = default;
  ~Value() {
    if (storage_.index() >= 6) dismantle();
  }

  Value(std::nullptr_t) noexcept : storage_(nullptr) {}
  Value(bool b) noexcept : storage_(b) {}
  static Value pos_int(std::uint64_t u) { return Value(Storage(std::in_place_index<2>, u)); }
  // Any signed integer: non-negative ones become PosInt.
  static Value int64(std::int64_t i) {
    return i >= 0 ? pos_int(static_cast<std::uint64_t>(i))
                  : Value(Storage(std::in_place_index<3>, i));
  }
  static Value float64(double d) { return Value(Storage(std::in_place_index<4>, d)); }
  Value(std::string s) : storage_(std::move(s)) {}
  Value(const char* s) : storage_(std::string(s)) {}
  Value(Array a) : storage_(std::move(a)) {}
  Value(Object o) : storage_(std::move(o)) {}

  Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_pos_int() const noexcept { return kind() == Kind::PosInt; }
  bool is_neg_int() const noexcept { return kind() == Kind::NegInt; }
  bool is_integer() const noexcept { return is_pos_int() || is_neg_int(); }
  bool is_float() const noexcept { return kind() == Kind::Float; }
  bool is_number() const noexcept { return is_integer() || is_float(); }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  bool as_bool() const { return std::get<1>(storage_); }
  std::uint64_t as_pos_int() const { return std::get<2>(storage_); }
  std::int64_t as_neg_int() const { return std::get<3>(storage_); }
  double as_float() const { return std::get<4>(storage_); }
  const std::string& as_string() const { return std::get<5>(storage_); }
  std::string& as_string() { return std::get<5>(storage_); }
  const Array& as_array() const { return std::get<6>(storage_); }
  Array& as_array() { return std::get<6>(storage_); }
  const Object& as_object() const { return std::get<7>(storage_); }
  Object& as_object() { return std::get<7>(storage_); }

  friend bool operator==(const Value&, const Value&);

 private:
  using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double,
                               std::string, Array, Object>;
  explicit Value(Storage s) : storage_(std::move(s)) {}
  // Moves nested containers out one at a time, so that destroying a deep
  // value never recurses more than one level.
  void dismantle() noexcept;
  Storage storage_;
};

// Whether `a` and `b` are equal with each object's members taken in any
// order, at every depth (arrays keep theirs): two texts of one JSON object.
// Worked out on a stack of its own, as `hash` is.
bool equal_in_any_member_order(const Value& a, const Value& b);

// A hash consistent with `==` and with `equal_in_any_member_order` (the
// hashes of an object's members are added up, so their order counts for
// nothing); past its first levels, worked out on a stack of its own: a
// value as deep as memory allows is hashed like any other.
std::size_t hash(const Value& value);

inline std::size_t Object::size() const noexcept {
  return members_.size();
}
inline bool Object::empty() const noexcept {
  return members_.empty();
}

inline bool operator==(const Object& a, const Object& b) {
  return a.members_ == b.members_;
}

}  // namespace orvik::json
