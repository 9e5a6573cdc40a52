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
// `breakdown()` and `unpivot_builder()` hand the table over for good to the
// object they return: the same calls (`finish_branch` aside, which hands its
// context the placeholder as ever) name that object and its method giving
// the table (which holds the rows broken down or unpivoted) and a copy
// taken before the move (which holds the table as it was). What the object
// itself does to the placeholder meanwhile (its table operations,
// `build_json`, `execute`) acts on the placeholder, as ever.
//
// The object keeps this state itself. A `ContextToken` rides with the
// context's core (in the context's slot, in its one open branch, back) and
// goes with it, at `union()` or when the core is dropped; the object holds
// the token's trail: away with the token alive is in an open context, away
// with it gone is lost (and the trail tells whether it went with the open
// branch), and the union's write-back brings the table home.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orvik::py {

enum class ContextKind : std::uint8_t { Fork, Partition };

// What a context's token leaves to those watching it: the context's kind,
// whether the token is alive (the context open), and, once it is gone,
// whether it went with the context's open branch, discarded unfinished.
struct ContextTrail {
  ContextKind kind;
  bool open = true;
  bool in_branch = false;

  bool lost_with_branch() const noexcept { return !open && in_branch; }
};

// The token of an open context, held by whoever holds its core builder.
// Moved, never copied: the context is open exactly as long as it lives.
class ContextToken {
 public:
  ContextToken() = default;
  explicit ContextToken(ContextKind kind)
      : trail_(std::make_shared<ContextTrail>(ContextTrail{kind})) {}
  ContextToken(ContextToken&& other) noexcept = default;
  ContextToken& operator=(ContextToken&& other) noexcept {
    if (this != &other) {
      close();
      trail_ = std::move(other.trail_);
    }
    return *this;
  }
  ContextToken(const ContextToken&) = delete;
  ContextToken& operator=(const ContextToken&) = delete;
  ~ContextToken() { close(); }

  // Of a token of an open context.
  ContextKind kind() const { return trail_->kind; }
  std::shared_ptr<const ContextTrail> trail() const { return trail_; }

  // The token moves into the context's open branch, or back into its slot.
  ContextToken into_branch() && { return riding(true); }
  ContextToken into_slot() && { return riding(false); }

 private:
  friend class TableInContext;
  ContextToken riding(bool in_branch) {
    if (trail_) trail_->in_branch = in_branch;
    return std::move(*this);
  }
  void close() noexcept {
    if (trail_) trail_->open = false;
  }
  std::shared_ptr<ContextTrail> trail_;
};

// Where an object's table is: its own; in a context opened here, open or
// lost; or handed over for good to a breakdown or an unpivot builder.
enum class TablePlace : std::uint8_t { Own, Context, Breakdown, Unpivot };

// What the object a table was handed over to shows those who would read the
// table's former holder: whether it is running the program's code while it
// is borrowed (a breakdown's modify_level() calling the modifier), when none
// of its methods can be called.
struct HolderTrail {
  bool running_modifier = false;
};

// In an object holding a table: where the table is (above). One context at
// a time: a table away is not forked or partitioned again.
class TableInContext {
 public:
  // The table went into the context whose token is `token` (the object's
  // own table: the caller refused one away).
  void enter(const ContextToken& token);
  // The context's union wrote the table back.
  void back() noexcept {
    place_ = TablePlace::Own;
    context_.reset();
  }
  // The table went for good to a breakdown or an unpivot builder, from a
  // branch or not, which shows `holder`.
  void hand_over(TablePlace place, bool from_branch,
                 std::shared_ptr<const HolderTrail> holder) noexcept {
    place_ = place;
    from_branch_ = from_branch;
    holder_ = std::move(holder);
  }

  // The table is not the object's own: in a context, open or lost, or
  // handed over.
  bool away() const noexcept { return place_ != TablePlace::Own; }
  TablePlace place() const noexcept { return place_; }
  // Of a table in a context: the kind of its context, whether that is open,
  // and, lost, whether it went with the context's open branch.
  ContextKind kind() const noexcept { return context_->kind; }
  bool open() const noexcept { return context_->open; }
  bool lost_with_branch() const noexcept { return context_->lost_with_branch(); }
  // Of a table handed over: whether a branch handed it (a branch's table has
  // no copy to take), and whether the object holding it now runs the
  // program's code, none of its methods callable meanwhile.
  bool from_branch() const noexcept { return from_branch_; }
  bool holder_running_modifier() const noexcept { return holder_ && holder_->running_modifier; }
  // Whether the table is in the open context whose token is `token`.
  bool in(const ContextToken& token) const;

  // `operation` taking what the object holds elsewhere (another builder's
  // join, a breakdown, a fork), the object named `subject` ("right_table",
  // "table_builders[1]", "this TableBuilder"): RuntimeError while the table
  // is away.
  void refuse_reading(std::string_view operation, std::string_view subject) const {
    if (away()) raise_away(operation, subject);
  }

 private:
  [[noreturn]] void raise_away(std::string_view operation, std::string_view subject) const;

  std::shared_ptr<const ContextTrail> context_;
  std::shared_ptr<const HolderTrail> holder_;
  TablePlace place_ = TablePlace::Own;
  bool from_branch_ = false;
};

// How a branch reading a table away stands to it: `inside` when the branch
// lies in the (open) context holding the table, so that its union comes only
// after the branch is finished; `depth`, then, how many contexts hold the
// branch out to that one (1: that context is the branch's own, opened
// directly from the table's object); and, in a partition, whether the
// partition's branch holding the reader (the reader itself at depth 1) was
// opened by branch_remaining(), with no condition of the program's.
struct ReaderStanding {
  bool inside = false;
  unsigned depth = 0;
  bool remaining = false;
};

// "{subject} has its table in an open fork until ...", "{subject} lost
// its table: ..." or "{subject} handed its table over ...", then what to do;
// for a reader inside the context, how it can join the table there.
std::string table_away_text(std::string_view subject, const TableInContext& table,
                            ReaderStanding reader);

// The RuntimeError of `operation` reading the object `subject` whose table
// is away.
[[noreturn]] void raise_table_in_context(std::string_view operation, std::string_view subject,
                                         const TableInContext& table, ReaderStanding reader);

// What a context whose open branch was discarded unfinished says after its
// own state message: the table went with the branch, and what to do.
std::string branch_discarded_text(ContextKind kind);

// `finish_branch()` of a branch whose table is in a context, open or lost;
// `own_context` is the class of the branch's own context.
[[noreturn]] void raise_finishing_in_context(const TableInContext& table, const char* own_context);

}  // namespace orvik::py
