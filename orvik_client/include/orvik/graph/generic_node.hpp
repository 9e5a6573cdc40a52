#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "orvik/expected.hpp"
#include "orvik/json/serializer.hpp"
#include "orvik/support/error.hpp"
#include "orvik/value/names.hpp"
#include "orvik/value/visitors.hpp"

namespace orvik {

struct Node;

// A node kind outside the built-in set, known by a registered type name
// (Breakdown is one). Its node owns it through one box and reaches it only
// through these operations.
class GenericNodeSpec {
 public:
  virtual ~GenericNodeSpec() = default;

  // Ordinary nodes computing the same result as the node named `name`; an
  // expansion that would give one name to two different nodes fails.
  virtual Expected<std::vector<Node>, Error> expand_group(const NodeName& name) const = 0;
  virtual std::string debug_text() const = 0;
  // Every column reference of the value, in the kind's walking order.
  virtual void visit_value_node_refs(ValueNodeRefVisitorImmutable& visitor) const = 0;
  virtual void visit_value_node_refs_mut(ValueNodeRefVisitor& visitor) = 0;
  // A deep copy in a new box.
  virtual std::unique_ptr<GenericNodeSpec> clone_box() const = 0;
  // The identity of the concrete type.
  std::type_index type_identity() const { return typeid(*this); }
  // Writes the value's fields as members of the spec object that the node
  // writer has opened (as a record) and in which it has already written
  // "type"; the writer closes the object afterwards.
  virtual void serialize_content(json::Serializer& out) const = 0;
  // The registered type name, also the spec's "type" tag.
  virtual std::string_view type_name() const = 0;
  // Content equality with a value of the same concrete type (the caller
  // compares type identities first).
  virtual bool equals(const GenericNodeSpec& other) const = 0;
};

// The generic variant of a node spec: owns one GenericNodeSpec and copies it
// through clone_box, so nodes keep plain value semantics.
class GenericSpecBox {
 public:
  explicit GenericSpecBox(std::unique_ptr<GenericNodeSpec> value) : value_(std::move(value)) {}
  GenericSpecBox(const GenericSpecBox& other)
      : value_(other.value_ ? other.value_->clone_box() : nullptr) {}
  GenericSpecBox(GenericSpecBox&&) noexcept = default;
  GenericSpecBox& operator=(const GenericSpecBox& other) {
    if (this != &other) value_ = other.value_ ? other.value_->clone_box() : nullptr;
    return *this;
  }
  GenericSpecBox& operator=(GenericSpecBox&&) noexcept = default;

  GenericNodeSpec& operator*() noexcept { return *value_; }
  const GenericNodeSpec& operator*() const noexcept { return *value_; }
  GenericNodeSpec* operator->() noexcept { return value_.get(); }
  const GenericNodeSpec* operator->() const noexcept { return value_.get(); }
  GenericNodeSpec& get() noexcept { return *value_; }
  const GenericNodeSpec& get() const noexcept { return *value_; }

  friend bool operator==(const GenericSpecBox& a, const GenericSpecBox& b) {
    return a->type_identity() == b->type_identity() && a->equals(*b);
  }

 private:
  std::unique_ptr<GenericNodeSpec> value_;
};

// Writes the whole spec object: "type" with the type name, then the content.
void serialize(const GenericSpecBox& spec, json::Serializer& out);

}  // namespace orvik
