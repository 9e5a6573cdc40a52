#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

#include "orvik/value/names.hpp"

namespace orvik::dsl {

// An operation would leave a table with two columns of one name. A table
// offers one column per name (its output columns are read by name), so the
// second would be out of reach: the operation is refused instead, and the
// builder stays as it was.
struct RepeatedColumn {
  ColumnName column;
  // Names the operation and the column, and says how to get what the
  // program means.
  std::string message;
  friend bool operator==(const RepeatedColumn&, const RepeatedColumn&) = default;
};

// "<operation> would give two columns the name "<column>" (<why>), and a
// table keeps one column per name. <remedy>"
RepeatedColumn repeated_column(std::string_view operation, const ColumnName& column,
                               std::string_view why, std::string_view remedy);

// Finds the first name met twice in a list of names, read one at a time.
// Short lists (the common case: a handful of columns) are compared with the
// names before, so nothing is allocated; from 16 names on a hash set takes
// over.
class RepeatFinder {
 public:
  // Whether `name` was met before.
  bool repeats(const ColumnName& name) {
    if (seen_.empty() && count_ < kInline) {
      for (std::size_t i = 0; i < count_; ++i) {
        if (*inline_[i] == name) return true;
      }
      inline_[count_++] = &name;
      return false;
    }
    if (seen_.empty()) {
      seen_.reserve(2 * kInline);
      for (std::size_t i = 0; i < count_; ++i) seen_.insert(inline_[i]->view());
    }
    return !seen_.insert(name.view()).second;
  }

 private:
  static constexpr std::size_t kInline = 16;
  // The names met, while they are few. The names must outlive the finder.
  const ColumnName* inline_[kInline] = {};
  std::size_t count_ = 0;
  std::unordered_set<std::string_view> seen_;
};

}  // namespace orvik::dsl
