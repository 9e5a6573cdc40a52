#include "orvik/dsl/repeated_column.hpp"

#include <functional>
#include <utility>

#include "orvik/support/quoted_text.hpp"

namespace orvik::dsl {

RepeatedColumn repeated_column(std::string_view operation, const ColumnName& column,
                               std::string_view why, std::string_view remedy) {
  std::string message(operation);
  message += " would give two columns the name ";
  append_quoted_text(message, column.view());
  message += " (";
  message += why;
  message += "), and a table keeps one column per name. ";
  message += remedy;
  return RepeatedColumn{column, std::move(message)};
}

bool RepeatFinder::insert(const ColumnName& name) {
  if (2 * (count_ + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = std::hash<ColumnName>()(name) & mask;; i = (i + 1) & mask) {
    if (slots_[i] == nullptr) {
      slots_[i] = &name;
      ++count_;
      return true;
    }
    if (*slots_[i] == name) return false;
  }
}

bool RepeatFinder::contains(const ColumnName& name) const {
  if (slots_.empty()) {
    for (std::size_t i = 0; i < count_; ++i) {
      if (*inline_[i] == name) return true;
    }
    return false;
  }
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = std::hash<ColumnName>()(name) & mask; slots_[i] != nullptr;
       i = (i + 1) & mask) {
    if (*slots_[i] == name) return true;
  }
  return false;
}

void RepeatFinder::reserve(std::size_t names) {
  std::size_t size = slots_.empty() ? 4 * kInline : 2 * slots_.size();
  while (size < 2 * names) size *= 2;
  std::vector<const ColumnName*> met;
  met.reserve(count_);
  if (slots_.empty()) {
    met.assign(inline_, inline_ + count_);
  } else {
    for (const ColumnName* name : slots_) {
      if (name != nullptr) met.push_back(name);
    }
  }
  slots_.assign(size, nullptr);
  count_ = 0;
  for (const ColumnName* name : met) insert(*name);
}

}  // namespace orvik::dsl
