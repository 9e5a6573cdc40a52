/*
 * Builds the message that refuses an operation because it would give two columns one name, and
 * looks names up for RepeatFinder. While `slots_` is null, `contains` scans the `count_` names in
 * `inline_`. `make_table` then moves them into a linear-probing table whose size is a power of
 * two, and `grow` doubles that table.
 */
#include "orvik/dsl/repeated_column.hpp"

#include <algorithm>
#include <utility>

#include "orvik/support/quoted_text.hpp"

namespace orvik::dsl {

RepeatedColumn repeated_column(std::string_view operation, const ColumnName& column,
                               std::string_view why, std::string_view remedy) {
  // The message reads: operation, the quoted name, `why` in brackets, the one-column-per-name
  // rule, then `remedy`.
  std::string message(operation);
  message += " would give two columns the name ";
  append_quoted_text(message, column.view());
  message += " (";
  message += why;
  message += "), and a table keeps one column per name. ";
  message += remedy;
  return RepeatedColumn{column, std::move(message)};
}

bool RepeatFinder::contains(const ColumnName& name) const {
  if (slots_ == nullptr) {
    for (std::size_t i = 0; i < count_; ++i) {
      if (same_name(*inline_[i], name)) return true;
    }
    return false;
  }
  // Probing stops at the first empty slot, so the table must always keep one free.
  for (std::size_t i = text_hash(name.view()) & mask_; slots_[i] != nullptr; i = (i + 1) & mask_) {
    if (same_name(*slots_[i], name)) return true;
  }
  return false;
}

void RepeatFinder::make_table() {
  // Room for one more name than counted, so at most half the slots are filled; e.g. 6 names need
  // 12 slots.
  const std::size_t names = std::max(expected_, count_ + 1);
  if (2 * names <= kLocalSlots) {
    use_slots(local_, kLocalSlots);
  } else {
    std::size_t size = 2 * kLocalSlots;
    while (size < 2 * names) size *= 2;
    allocated_ = std::make_unique<const ColumnName*[]>(size);
    use_slots(allocated_.get(), size);
  }
  // Only the first `count_` entries of `inline_` are valid, so the count is saved before `place`
  // rebuilds it.
  const std::size_t compared = count_;
  count_ = 0;
  for (std::size_t i = 0; i < compared; ++i) place(inline_[i]);
}

void RepeatFinder::grow() {
  const ColumnName** const old = slots_;
  const std::size_t old_size = mask_ + 1;
  // Kept alive until its names have moved.
  std::unique_ptr<const ColumnName*[]> old_allocated = std::move(allocated_);
  allocated_ = std::make_unique<const ColumnName*[]>(2 * old_size);
  use_slots(allocated_.get(), 2 * old_size);
  count_ = 0;
  for (std::size_t i = 0; i < old_size; ++i) {
    if (old[i] != nullptr) place(old[i]);
  }
}

void RepeatFinder::use_slots(const ColumnName** slots, std::size_t size) {
  std::fill(slots, slots + size, nullptr);
  slots_ = slots;
  mask_ = size - 1;
}

void RepeatFinder::place(const ColumnName* name) noexcept {
  std::size_t i = text_hash(name->view()) & mask_;
  while (slots_[i] != nullptr) i = (i + 1) & mask_;
  slots_[i] = name;
  ++count_;
}

}  // namespace orvik::dsl
