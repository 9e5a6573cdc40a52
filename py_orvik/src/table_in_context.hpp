#pragma once

// Whether an object's table is in an open fork or partition. `fork()` and
// `partition()` move the table into the context they open and leave the
// placeholder table in the object until the context's `union()` writes the
// result back. Meanwhile no other builder may read the object (it would
// read the empty placeholder), and a branch may not be finished (it would
// hand its context the placeholder).
//
// The context is open while its core builder lives: a `ContextToken` rides
// with the core (in the context's slot, in its one open branch, back), and
// goes with it when `union()` closes the context or when the open branch is
// discarded unfinished; the object watches it through `TableInContext`.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace orvik::py {

enum class ContextKind : std::uint8_t { Fork, Partition };

// The token of an open context, held by whoever holds its core builder.
// Moved, never copied: the context is open exactly as long as it lives.
class ContextToken {
 public:
  ContextToken() = default;
  explicit ContextToken(ContextKind kind) : kind_(std::make_shared<const ContextKind>(kind)) {}
  ContextToken(ContextToken&&) noexcept = default;
  ContextToken& operator=(ContextToken&&) noexcept = default;
  ContextToken(const ContextToken&) = delete;
  ContextToken& operator=(const ContextToken&) = delete;

  // Of a token of an open context.
  ContextKind kind() const { return *kind_; }

 private:
  friend class TableInContext;
  std::shared_ptr<const ContextKind> kind_;
};

// In the object that opened contexts: the ones its table is in. A second
// `fork()` before the first one's `union()` forks the placeholder, and both
// write back, so the table is in a context while any of them is open.
class TableInContext {
 public:
  // The object's table went into the context whose token is `token`.
  void tie(const ContextToken& token);
  // The kind of an open context the table is in, or nothing.
  std::optional<ContextKind> open_context() const;
  // Whether the table is in the context whose token is `token`.
  bool in(const ContextToken& token) const;
  // Another builder's `operation` reading this object, `subject` (an
  // argument's name, "table_builders[1]"): RuntimeError while its table is
  // in an open context.
  void refuse_reading(std::string_view operation, std::string_view subject) const;

 private:
  std::vector<std::weak_ptr<const ContextKind>> contexts_;
};

// The RuntimeError of `operation` reading the object `subject` (an
// argument's name, "table_builders[1]") whose table is in an open context
// of the kind `kind`. `reader_inside` when the reading branch lies in that
// context itself, so that its union comes only after the reader is
// finished; `reader_is_its_branch` when the reader is a branch of that very
// context (one opened directly from `subject`).
[[noreturn]] void raise_table_in_context(std::string_view operation, std::string_view subject,
                                         ContextKind kind, bool reader_inside,
                                         bool reader_is_its_branch);

// `finish_branch()` of a branch whose table is in an open context of the
// kind `kind`; `own_context` is the class of the branch's own context.
[[noreturn]] void raise_finishing_in_context(ContextKind kind, const char* own_context);

}  // namespace orvik::py
