#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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
// names before, so nothing is allocated; from 8 names on an open-addressing
// table of the names takes over, keyed on each name's own hash (worked out
// once per text), with one allocation as it grows.
class RepeatFinder {
 public:
  RepeatFinder() = default;
  // Room for `expected` names at once, so the table is never rebuilt.
  explicit RepeatFinder(std::size_t expected) {
    if (expected > kInline) reserve(expected);
  }

  // Whether `name` was met before. The names must outlive the finder.
  bool repeats(const ColumnName& name) {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < count_; ++i) {
        if (*inline_[i] == name) return true;
      }
      if (count_ < kInline) {
        inline_[count_++] = &name;
        return false;
      }
      grow();
    }
    return !insert(name);
  }

  // Whether `name` was met, without meeting it.
  bool contains(const ColumnName& name) const;

 private:
  static constexpr std::size_t kInline = 8;

  // Adds `name` to the table; false when a name of its text is there.
  bool insert(const ColumnName& name);
  // Doubles the table (or makes it, from the inline names).
  void grow() { reserve(count_ + 1); }
  // A table of room for `names` (at most half full), holding those met.
  void reserve(std::size_t names);

  const ColumnName* inline_[kInline] = {};
  // The inline names, then the table's.
  std::size_t count_ = 0;
  // A power of two of slots, at most half full; null where empty.
  std::vector<const ColumnName*> slots_;
};

}  // namespace orvik::dsl
