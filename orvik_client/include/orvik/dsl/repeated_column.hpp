#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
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

// Whether two column names have one text. Names of one table often differ
// only at their end ("c12", "c13"), so the last characters are compared
// before the rest.
inline bool same_name(const ColumnName& a, const ColumnName& b) noexcept {
  if (a.shared_text().shares_buffer_with(b.shared_text())) return true;
  const std::string_view x = a.view(), y = b.view();
  return x.size() == y.size() &&
         (x.empty() || (x.back() == y.back() && std::memcmp(x.data(), y.data(), x.size()) == 0));
}

// Finds the first name met twice in a list of names, read one at a time.
// Short lists (the common case: a handful of columns) are compared with the
// names before; longer ones go into an open-addressing table keyed on a
// hash of each text, held in the finder itself up to 32 names and
// allocated past that, so a check allocates nothing for a table of
// ordinary width. The names are often new texts (a program's aliases), so
// the hash is a short one worked out here rather than the one a name keeps.
class RepeatFinder {
 public:
  RepeatFinder() = default;
  // Room for `expected` names at once, so the table is never rebuilt.
  explicit RepeatFinder(std::size_t expected) : expected_(expected) {}
  RepeatFinder(const RepeatFinder&) = delete;
  RepeatFinder& operator=(const RepeatFinder&) = delete;

  // Whether `name` was met before. The names must outlive the finder.
  bool repeats(const ColumnName& name) {
    if (slots_ == nullptr) {
      if (expected_ <= kInline) {
        for (std::size_t i = 0; i < count_; ++i) {
          if (same_name(*inline_[i], name)) return true;
        }
        if (count_ < kInline) {
          inline_[count_++] = &name;
          return false;
        }
      }
      make_table();
    }
    if (2 * (count_ + 1) > mask_ + 1) grow();
    for (std::size_t i = text_hash(name.view()) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i] == nullptr) {
        slots_[i] = &name;
        ++count_;
        return false;
      }
      if (same_name(*slots_[i], name)) return true;
    }
  }

  // Whether `name` was met, without meeting it.
  bool contains(const ColumnName& name) const;

 private:
  static constexpr std::size_t kInline = 8;
  static constexpr std::size_t kLocalSlots = 64;

  // A multiply-and-shift hash of the bytes, eight at a time.
  static std::size_t text_hash(std::string_view text) noexcept {
    std::uint64_t hash = text.size() * 0x9e3779b97f4a7c15u;
    const char* at = text.data();
    std::size_t left = text.size();
    for (; left >= 8; at += 8, left -= 8) {
      std::uint64_t word;
      std::memcpy(&word, at, 8);
      hash = (hash ^ word) * 0xbf58476d1ce4e5b9u;
      hash ^= hash >> 29;
    }
    // The last 1 to 7 bytes, in two reads that may overlap.
    std::uint64_t tail = 0;
    if (left >= 4) {
      std::uint32_t first, last;
      std::memcpy(&first, at, 4);
      std::memcpy(&last, at + left - 4, 4);
      tail = std::uint64_t{first} << 32 | last;
    } else if (left > 0) {
      tail = std::uint64_t{static_cast<unsigned char>(at[0])} << 16 |
             std::uint64_t{static_cast<unsigned char>(at[left / 2])} << 8 |
             static_cast<unsigned char>(at[left - 1]);
    }
    hash = (hash ^ tail) * 0x94d049bb133111ebu;
    return hash ^ (hash >> 31);
  }

  // The table, of room for the names expected and those met (at most half
  // full), holding the names compared in place.
  void make_table();
  // Doubles the table.
  void grow();
  // `slots` of `size` (a power of two) slots, empty, hold the table.
  void use_slots(const ColumnName** slots, std::size_t size);
  // Puts a name that is not there into the table.
  void place(const ColumnName* name) noexcept;

  const ColumnName* inline_[kInline] = {};
  // The names met: compared in place, then in the table.
  std::size_t count_ = 0;
  std::size_t expected_ = 0;
  // The table: null until made; a power of two of slots, null where empty.
  const ColumnName** slots_ = nullptr;
  std::size_t mask_ = 0;
  const ColumnName* local_[kLocalSlots];
  std::unique_ptr<const ColumnName*[]> allocated_;
};

}  // namespace orvik::dsl
