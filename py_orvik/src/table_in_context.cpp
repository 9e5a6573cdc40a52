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

// "{subject} has its table in an open fork until that ForkContext's
// union() writes it back, and holds an empty placeholder table meanwhile",
// or, lost, "{subject} lost its table: it went with a fork dropped before
// its union() (...), and holds an empty placeholder table for good"
std::string where_the_table_is(std::string_view subject, const TableInContext& table) {
  const ContextKind kind = table.kind();
  std::string text(subject);
  if (table.open()) {
    text += " has its table in an open ";
    text += kind_name(kind);
    text += " until that ";
    text += context_class(kind);
    text += "'s union() writes it back, and holds an empty placeholder table meanwhile";
  } else {
    text += " lost its table: it went with a ";
    text += kind_name(kind);
    text += " dropped before its union() (the ";
    text += context_class(kind);
    text += ", or its open branch, discarded), and holds an empty placeholder table for good";
  }
  return text;
}

// The remedy of a lost table: nothing brings it back, so the program must
// keep the context until its union.
std::string keep_the_context(ContextKind kind) {
  std::string text = "Keep the ";
  text += context_class(kind);
  text += " until its union(), which writes the table back into the builder that ";
  text += kind_name(kind);
  text += "() was called on";
  return text;
}

}  // namespace

void TableInContext::enter(const ContextToken& token) {
  context_ = token.kind_;
  kind_ = token.kind();
  away_ = true;
}

bool TableInContext::in(const ContextToken& token) const {
  return away_ && token.kind_ != nullptr && context_.lock() == token.kind_;
}

void TableInContext::raise_away(std::string_view operation, std::string_view subject) const {
  raise_table_in_context(operation, subject, *this, {});
}

std::string table_away_text(std::string_view subject, const TableInContext& table,
                            ReaderStanding reader) {
  const ContextKind kind = table.kind();
  std::string text = where_the_table_is(subject, table) + ". ";
  if (!table.open()) {
    text += keep_the_context(kind);
  } else if (!reader.inside) {
    text += "Finish the ";
    text += kind_name(kind);
    text += "'s branches and call its union() first";
  } else {
    // The union needs the reader finished, so it cannot come first: the two
    // meet within the context, as two of its branches.
    text += "This branch lies in that ";
    text += kind_name(kind);
    text += " and reads the table through it";
    if (reader.own && kind == ContextKind::Fork) {
      text +=
          ": to join the two, finish this branch and a branch that keeps the table as it is "
          "(add_branch().finish_branch() on the ForkContext), then join them with "
          "join_branches() before union()";
    } else if (reader.own) {
      text +=
          ": a partition has no join_branches(), so join the two in a fork opened in its "
          "place: a branch filtered by this branch's condition and a branch that keeps the "
          "table as it is (add_branch().finish_branch() on that ForkContext), joined with "
          "join_branches() before union()";
    }
  }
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
    message += keep_the_context(kind);
  }
  throw runtime_error(message);
}

}  // namespace orvik::py
