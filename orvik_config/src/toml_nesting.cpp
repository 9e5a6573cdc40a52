#include "toml_nesting.hpp"

#include <vector>

namespace orvik::config::detail {
namespace {

bool is_blank(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\r';
}

// Ends a bare key or a bare value (numbers, booleans, dates).
bool is_structural(char c) noexcept {
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '#':
    case '.':
    case '=':
    case ',':
    case '[':
    case ']':
    case '{':
    case '}':
    case '"':
    case '\'':
      return true;
    default:
      return false;
  }
}

// One pass over the text without building anything. On text that is valid
// up to some place it follows the TOML grammar exactly, so it counts at
// least the levels the reader reaches before it stops there; after a fault
// it only has to go on without looping.
class NestingScan {
 public:
  NestingScan(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {}

  std::optional<std::size_t> run() {
    if (text_.starts_with("\xEF\xBB\xBF")) position_ = 3;
    while (position_ < text_.size()) {
      const char c = text_[position_];
      if (is_blank(c)) {
        ++position_;
      } else if (c == '\n') {
        ++position_;
        ++line_;
        // Only arrays continue over a line end.
        if (open_.empty()) mode_ = Mode::LineStart;
      } else if (c == '#') {
        while (position_ < text_.size() && text_[position_] != '\n') ++position_;
      } else if (!step(c)) {
        return line_;
      }
    }
    return std::nullopt;
  }

 private:
  enum class Mode { LineStart, Key, Value };

  // An array or inline table not yet closed, and the level it sits at.
  struct Open {
    bool table;
    std::size_t level;
  };

  bool at(char c) const noexcept { return position_ < text_.size() && text_[position_] == c; }

  bool at(std::string_view s) const noexcept { return text_.substr(position_).starts_with(s); }

  void skip_blanks() noexcept {
    while (position_ < text_.size() && is_blank(text_[position_])) ++position_;
  }

  // From an opening quote to past the closing one. A single-line string
  // ends early at a line end (a fault the reader reports).
  void skip_string(char quote) noexcept {
    const bool basic = quote == '"';
    const char triple[] = {quote, quote, quote};
    if (at(std::string_view(triple, 3))) {
      position_ += 3;
      while (position_ < text_.size()) {
        const char c = text_[position_];
        if (at(std::string_view(triple, 3))) {
          position_ += 3;
          // Up to two quotes right before the delimiter belong to the text.
          for (int extra = 0; extra < 2 && at(quote); ++extra) ++position_;
          return;
        }
        if (c == '\n') ++line_;
        if (basic && c == '\\' && position_ + 1 < text_.size()) {
          if (text_[position_ + 1] == '\n') ++line_;
          position_ += 2;
          continue;
        }
        ++position_;
      }
      return;
    }
    ++position_;
    while (position_ < text_.size()) {
      const char c = text_[position_];
      if (c == '\n') return;
      ++position_;
      if (c == quote) return;
      if (basic && c == '\\' && position_ < text_.size() && text_[position_] != '\n') {
        ++position_;
      }
    }
  }

  bool read_key_part() noexcept {
    if (at('"') || at('\'')) {
      skip_string(text_[position_]);
      return true;
    }
    const std::size_t start = position_;
    while (position_ < text_.size() && !is_structural(text_[position_])) ++position_;
    return position_ > start;
  }

  // A dotted key below `base`; false when it reaches past the limit.
  // Returns the level of its last part in `level`.
  bool read_key_parts(std::size_t base, std::size_t& level) noexcept {
    level = base;
    for (;;) {
      skip_blanks();
      if (!read_key_part()) return true;
      if (++level > limit_) return false;
      skip_blanks();
      if (!at('.')) return true;
      ++position_;
    }
  }

  bool read_header() noexcept {
    ++position_;
    const bool array = at('[');
    if (array) ++position_;
    std::size_t level = 0;
    if (!read_key_parts(0, level)) return false;
    // The array, then the table that is its new element.
    if (array && ++level > limit_) return false;
    header_level_ = level;
    skip_blanks();
    if (at(']')) {
      ++position_;
      if (array && at(']')) ++position_;
    }
    // Only a comment may follow; anything else is the reader's fault to report.
    mode_ = Mode::Value;
    value_level_ = header_level_;
    return true;
  }

  bool read_key() noexcept {
    std::size_t level = 0;
    if (!read_key_parts(key_base_, level)) return false;
    skip_blanks();
    if (at('=')) ++position_;
    mode_ = Mode::Value;
    value_level_ = level;
    return true;
  }

  bool read_value(char c) {
    switch (c) {
      case '[':
      case '{':
        if (value_level_ > limit_) return false;
        ++position_;
        open_.push_back(Open{c == '{', value_level_});
        if (c == '{') {
          key_base_ = value_level_;
          mode_ = Mode::Key;
        } else {
          ++value_level_;
        }
        return true;
      case ']':
      case '}':
        ++position_;
        if (!open_.empty()) open_.pop_back();
        return true;
      case ',':
        ++position_;
        if (!open_.empty() && open_.back().table) {
          key_base_ = open_.back().level;
          mode_ = Mode::Key;
        } else if (!open_.empty()) {
          value_level_ = open_.back().level + 1;
        }
        return true;
      case '"':
      case '\'':
        if (value_level_ > limit_) return false;
        skip_string(c);
        return true;
      default:
        if (value_level_ > limit_) return false;
        do {
          ++position_;
        } while (position_ < text_.size() && !is_structural(text_[position_]));
        return true;
    }
  }

  bool step(char c) {
    switch (mode_) {
      case Mode::LineStart:
        if (c == '[') return read_header();
        key_base_ = header_level_;
        return read_key();
      case Mode::Key:
        return read_key();
      case Mode::Value:
        return read_value(c);
    }
    return true;
  }

  std::string_view text_;
  std::size_t limit_;
  std::size_t position_ = 0;
  std::size_t line_ = 1;
  Mode mode_ = Mode::LineStart;
  std::size_t header_level_ = 0;
  std::size_t key_base_ = 0;
  std::size_t value_level_ = 0;
  // Never longer than the limit: deeper nesting ends the scan.
  std::vector<Open> open_;
};

}  // namespace

std::optional<std::size_t> find_nesting_beyond(std::string_view text, std::size_t limit) {
  return NestingScan(text, limit).run();
}

}  // namespace orvik::config::detail
