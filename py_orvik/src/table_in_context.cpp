#include "table_in_context.hpp"

#include <algorithm>
#include <string>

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
// union() writes it back, and holds an empty placeholder table meanwhile"
std::string in_context(std::string_view subject, ContextKind kind) {
  std::string text(subject);
  text += " has its table in an open ";
  text += kind_name(kind);
  text += " until that ";
  text += context_class(kind);
  text += "'s union() writes it back, and holds an empty placeholder table meanwhile";
  return text;
}

}  // namespace

void TableInContext::tie(const ContextToken& token) {
  std::erase_if(contexts_, [](const auto& context) { return context.expired(); });
  contexts_.emplace_back(token.kind_);
}

std::optional<ContextKind> TableInContext::open_context() const {
  for (const auto& context : contexts_) {
    if (std::shared_ptr<const ContextKind> kind = context.lock()) return *kind;
  }
  return std::nullopt;
}

bool TableInContext::in(const ContextToken& token) const {
  return token.kind_ != nullptr &&
         std::any_of(contexts_.begin(), contexts_.end(),
                     [&](const auto& context) { return context.lock() == token.kind_; });
}

void TableInContext::refuse_reading(std::string_view operation, std::string_view subject) const {
  if (std::optional<ContextKind> kind = open_context()) {
    raise_table_in_context(operation, subject, *kind, false, false);
  }
}

void raise_table_in_context(std::string_view operation, std::string_view subject, ContextKind kind,
                            bool reader_inside, bool reader_is_its_branch) {
  std::string message(operation);
  message += ": ";
  message += in_context(subject, kind);
  if (!reader_inside) {
    message += ". Finish the ";
    message += kind_name(kind);
    message += "'s branches and call its union() first";
  } else {
    // The union needs the reader finished, so it cannot come first.
    message += ". This branch lies in that ";
    message += kind_name(kind);
    message += " and reads the table through it";
    if (reader_is_its_branch && kind == ContextKind::Fork) {
      message +=
          ": to join the two, finish this branch and a branch that keeps the table as it is "
          "(add_branch().finish_branch() on the ForkContext), then join them with "
          "join_branches() before union()";
    }
  }
  throw runtime_error(message);
}

void raise_finishing_in_context(ContextKind kind, const char* own_context) {
  std::string message = "finish_branch: " + in_context("this branch", kind);
  message += ", which it would hand to its ";
  message += own_context;
  message += ". Finish the ";
  message += kind_name(kind);
  message += "'s branches and call union() on the ";
  message += context_class(kind);
  message += " that this branch's ";
  message += kind_name(kind);
  message += "() returned first";
  throw runtime_error(message);
}

}  // namespace orvik::py
