#pragma once

// Where an object's table is. `fork()` and `partition()` move the table into
// the context they open and leave the placeholder table in the object until
// the context's `union()` writes the result back. Meanwhile the table is
// away, and nothing may take what the object holds elsewhere: another
// builder reading it, a breakdown or an unpivot, a second fork or
// partition, its own `finish_branch` (each would carry the empty
// placeholder on as if it were the table). A context that ends otherwise
// (dropped, or its open branch discarded unfinished) takes the table with
// it: the object holds the placeholder for good, and the same calls say so.
// What the object itself does to the placeholder meanwhile (its table
// operations, `build_json`, `execute`) acts on the placeholder, as ever.
//
// The object keeps this state itself. A `ContextToken` rides with the
// context's core (in the context's slot, in its one open branch, back) and
// goes with it, at `union()` or when the core is dropped; the object holds
// the context's kind and watches the token: away with the token alive is in
// an open context, away with it gone is lost, and the union's write-back
// brings the table home.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

// In an object holding a table: whether the table is its own, in an open
// context opened here, or lost with a context that ended before its union.
// One context at a time: a table away is not forked or partitioned again.
class TableInContext {
 public:
  // The table went into the context whose token is `token` (the object's
  // own table: the caller refused one away).
  void enter(const ContextToken& token);
  // The context's union wrote the table back.
  void back() noexcept {
    away_ = false;
    context_.reset();
  }

  // The table is not the object's own: in a context, open or lost.
  bool away() const noexcept { return away_; }
  // Of a table away: the kind of its context, and whether that is open.
  ContextKind kind() const noexcept { return kind_; }
  bool open() const noexcept { return !context_.expired(); }
  // Whether the table is in the open context whose token is `token`.
  bool in(const ContextToken& token) const;

  // `operation` taking what the object holds elsewhere (another builder's
  // join, a breakdown, a fork), the object named `subject` ("right_table",
  // "table_builders[1]", "this TableBuilder"): RuntimeError while the table
  // is away.
  void refuse_reading(std::string_view operation, std::string_view subject) const {
    if (away_) raise_away(operation, subject);
  }

 private:
  [[noreturn]] void raise_away(std::string_view operation, std::string_view subject) const;

  std::weak_ptr<const ContextKind> context_;
  ContextKind kind_ = ContextKind::Fork;
  bool away_ = false;
};

// How a branch reading a table away stands to it: `inside` when the branch
// lies in the (open) context holding the table, so that its union comes only
// after the branch is finished; `own` when that context is the branch's own
// (opened directly from the table's object).
struct ReaderStanding {
  bool inside = false;
  bool own = false;
};

// "{subject} has its table in an open fork until ..." or "{subject} lost
// its table: ...", then what to do; for a reader inside the context, how
// it can join the table there.
std::string table_away_text(std::string_view subject, const TableInContext& table,
                            ReaderStanding reader);

// The RuntimeError of `operation` reading the object `subject` whose table
// is away.
[[noreturn]] void raise_table_in_context(std::string_view operation, std::string_view subject,
                                         const TableInContext& table, ReaderStanding reader);

// `finish_branch()` of a branch whose table is away; `own_context` is the
// class of the branch's own context.
[[noreturn]] void raise_finishing_in_context(const TableInContext& table, const char* own_context);

}  // namespace orvik::py
