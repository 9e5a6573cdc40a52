#include "table_in_context.hpp"

#include "binding/error.hpp"

namespace orvik::py {
namespace {

const char* kind_name(ContextKind kind) {
  return kind == ContextKind::Fork ? "fork" : "partition";
}

const char* context_class(ContextKind kind) {
  return kind == ContextKind::Fork ? "ForkContext" : "PartitionContext";
}

const char* holder_class(TablePlace place) {
  return place == TablePlace::Breakdown ? "BreakdownBuilder" : "UnpivotBuilder";
}

// "{subject} has its table in an open fork until that ForkContext's
// union() writes it back, and holds an empty placeholder table meanwhile";
// lost, "{subject} lost its table: it went with a fork dropped before its
// union() (...), and holds an empty placeholder table for good" (or with a
// fork whose open branch was discarded); handed over, "{subject} handed its
// table over for good to the BreakdownBuilder that breakdown() returned,
// ..."
std::string where_the_table_is(std::string_view subject, const TableInContext& table) {
  std::string text(subject);
  if (table.place() != TablePlace::Context) {
    const bool breakdown = table.place() == TablePlace::Breakdown;
    text += " handed its table over for good to the ";
    text += holder_class(table.place());
    text += breakdown ? " that breakdown() returned" : " that unpivot_builder() returned";
    text += ", and holds an empty placeholder table";
    return text;
  }
  const ContextKind kind = table.kind();
  if (table.open()) {
    text += " has its table in an open ";
    text += kind_name(kind);
    text += " until that ";
    text += context_class(kind);
    text += "'s union() writes it back, and holds an empty placeholder table meanwhile";
  } else if (table.lost_with_branch()) {
    text += " lost its table: it went with a ";
    text += kind_name(kind);
    text +=
        " whose open branch was discarded before its finish_branch(), and holds an empty "
        "placeholder table for good";
  } else {
    text += " lost its table: it went with a ";
    text += kind_name(kind);
    text += " dropped before its union() (the ";
    text += context_class(kind);
    text += " discarded), and holds an empty placeholder table for good";
  }
  return text;
}

// The remedy of a lost table: nothing brings it back, so the program must
// keep the context until its union, and each branch until it is finished.
std::string keep_the_context(const TableInContext& table) {
  const ContextKind kind = table.kind();
  std::string text;
  if (table.lost_with_branch()) {
    text += "Finish each branch of the ";
    text += context_class(kind);
    text +=
        " before letting it go (a call that raises while a branch is open lets it go), and keep "
        "the ";
  } else {
    text += "Keep the ";
  }
  text += context_class(kind);
  text += " until its union(), which writes the table back into the builder that ";
  text += kind_name(kind);
  text += "() was called on";
  if (table.lost_with_branch()) text += "; the table lost here must be built again";
  return text;
}

// The remedy of a table handed over. The object holding it gives the table
// broken down or unpivoted; the table as it was is read only through what
// was read or copied before the move. Inside the holder's own
// modify_level(), none of its methods can be called.
std::string read_the_holder(const TableInContext& table) {
  const bool breakdown = table.place() == TablePlace::Breakdown;
  const char* gives = breakdown ? "to_table_builder()" : "into_table()";
  const char* rows = breakdown ? "the broken-down rows" : "the unpivoted rows";
  std::string text;
  if (table.holder_running_modifier()) {
    text = "Inside that ";
    text += holder_class(table.place());
    text += "'s modify_level(), its ";
    text += gives;
    text += " cannot be called (and would give ";
    text += rows;
    text += ", not the table as it was): to read the table as it was, read ";
  } else {
    text = "The TableBuilder that its ";
    text += gives;
    text += " returns holds ";
    text += rows;
    text +=
        ", not the table as it was: to read those, use that TableBuilder instead; to read the "
        "table as it was, read ";
  }
  const char* move = breakdown ? "breakdown()" : "unpivot_builder()";
  if (table.from_branch()) {
    text += "the branch before its ";
    text += move;
  } else {
    text += "a copy taken before ";
    text += move;
    text += ": TableBuilder.union([table])";
  }
  return text;
}

// How a branch `depth` contexts down in the context holding the table is
// brought out into that context's own branch holding it ("into" names the
// context's branches: "the fork", as the fork opened in a partition's place).
std::string bringing_out(unsigned depth, const char* into) {
  const unsigned unions = depth - 1;
  std::string text =
      "finish this branch and union() its context, which returns the branch that opened it, "
      "and repeat until that is a branch of ";
  text += into;
  text += ", ";
  text += std::to_string(unions);
  text += unions == 1 ? " union() in all" : " union() calls in all";
  return text;
}

// What the rows of a partition's branch opened by branch_remaining() are
// ("this branch" or the branch holding the reader), as a filter.
std::string remaining_rows(const char* branch) {
  std::string text = "filtered to the rows of ";
  text += branch;
  text +=
      ", those that no branch opened before it took (branch_remaining() gives it no condition "
      "of its own: after two branches of conditions a and b, filter(~a & ~b))";
  return text;
}

// A branch brought out through the contexts in between comes out with the
// rows their other branches hold; one branch of the context holding the
// table, built alike, holds this branch's rows alone.
std::string rows_alone(const char* into) {
  std::string text =
      "; the union() of each context in between brings the rows of its other branches too, "
      "and the join reads them as well: to join this branch's rows alone, build them in one "
      "branch of ";
  text += into;
  text +=
      " instead, repeating there, outermost first, what each branch this one lies in did before "
      "opening the next context, and then this branch's own operations (a partition branch's "
      "rows as a filter(): its condition, or for a branch_remaining() one, the negation of the "
      "conditions of the branches opened before it), and join that branch with one that keeps "
      "the table as it is";
  return text;
}

// The way for a branch inside the context holding the table to join it:
// the two meet within that context, as two of its branches (a partition,
// which cannot join its branches, gives way to a fork).
std::string joining_within(ContextKind kind, ReaderStanding reader) {
  const unsigned depth = reader.depth;
  std::string text = "This branch lies in that ";
  text += kind_name(kind);
  if (depth > 1) {
    text += ", ";
    text += std::to_string(depth);
    text += " levels down,";
  }
  text += " and reads the table through it";
  if (kind == ContextKind::Fork && depth == 1) {
    text +=
        ": to join the two, finish this branch and a branch that keeps the table as it is "
        "(add_branch().finish_branch() on the ForkContext), then join them with join_branches() "
        "before union()";
  } else if (kind == ContextKind::Fork) {
    text += ": to join the two, bring this branch out into the fork's own branch that holds it: ";
    text += bringing_out(depth, "the fork");
    text +=
        "; then finish that branch and a branch that keeps the table as it is "
        "(add_branch().finish_branch() on the ForkContext), and join them with join_branches() "
        "before union()";
    text += rows_alone("the fork");
  } else {
    text +=
        ": a partition has no join_branches(), so join the two in a fork opened in its place: a "
        "branch ";
    if (depth > 1) {
      text += reader.remaining ? remaining_rows("that partition's branch that holds this one")
                               : "filtered by the condition of that partition's branch that "
                                 "holds this one";
      text += ", into which this branch, built as here, is brought out (";
      text += bringing_out(depth, "the fork");
      text += "),";
    } else {
      text +=
          reader.remaining ? remaining_rows("this branch") : "filtered by this branch's condition";
    }
    text +=
        " and a branch that keeps the table as it is (add_branch().finish_branch() on that "
        "ForkContext), joined with join_branches() before union()";
    if (depth > 1) text += rows_alone("that fork");
  }
  return text;
}

}  // namespace

void TableInContext::enter(const ContextToken& token) {
  context_ = token.trail_;
  place_ = TablePlace::Context;
}

bool TableInContext::in(const ContextToken& token) const {
  return place_ == TablePlace::Context && token.trail_ != nullptr && context_ == token.trail_;
}

void TableInContext::raise_away(std::string_view operation, std::string_view subject) const {
  raise_table_in_context(operation, subject, *this, {});
}

std::string table_away_text(std::string_view subject, const TableInContext& table,
                            ReaderStanding reader) {
  std::string text = where_the_table_is(subject, table) + ". ";
  if (table.place() != TablePlace::Context) {
    text += read_the_holder(table);
  } else if (!table.open()) {
    text += keep_the_context(table);
  } else if (!reader.inside) {
    text += "Finish the ";
    text += kind_name(table.kind());
    text += "'s branches and call its union() first";
  } else {
    // The union needs the reader finished, so it cannot come first.
    text += joining_within(table.kind(), reader);
  }
  return text;
}

std::string branch_discarded_text(ContextKind kind) {
  std::string text = "This ";
  text += kind_name(kind);
  text +=
      "'s open branch was discarded before its finish_branch() (let go, or lost with a call that "
      "raised while it was open), and the ";
  text += kind == ContextKind::Fork ? "forked" : "partitioned";
  text += " table went with it: this ";
  text += context_class(kind);
  text += " can no longer be used, and the builder that ";
  text += kind_name(kind);
  text += "() was called on holds an empty placeholder table for good. Build the table again and ";
  text += kind_name(kind);
  text += " it anew, finishing each branch before letting it go";
  return text;
}

void raise_table_in_context(std::string_view operation, std::string_view subject,
                            const TableInContext& table, ReaderStanding reader) {
  std::string message(operation);
  message += ": ";
  message += table_away_text(subject, table, reader);
  throw runtime_error(message);
}

void raise_finishing_in_context(const TableInContext& table, const char* own_context) {
  const ContextKind kind = table.kind();
  std::string message = "finish_branch: " + where_the_table_is("this branch", table);
  message += ", which it would hand to its ";
  message += own_context;
  message += ". ";
  if (table.open()) {
    message += "Finish the ";
    message += kind_name(kind);
    message += "'s branches and call union() on the ";
    message += context_class(kind);
    message += " that this branch's ";
    message += kind_name(kind);
    message += "() returned first";
  } else {
    message += keep_the_context(table);
  }
  throw runtime_error(message);
}

}  // namespace orvik::py
