#include "environment_layer.hpp"

#include <charconv>
#include <optional>
#include <utility>

#include "orvik/url/utf8.hpp"

namespace orvik::config::detail {
namespace {

constexpr std::string_view kPrefix = "orvik_api_";

bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) noexcept {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Keys are compared with the record's ASCII field names, and the only
// non-ASCII character whose lower case is ASCII is the Kelvin sign; so this
// matches exactly the names that full Unicode lower-casing would.
std::string lowercase_key(std::string_view text) {
  static constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, kKelvinSign.size()) == kKelvinSign) {
      out += 'k';
      i += kKelvinSign.size() - 1;
    } else {
      out += ascii_lower(text[i]);
    }
  }
  return out;
}

// The prefix is matched ignoring the case of ASCII letters only.
bool starts_with_prefix(std::string_view name) noexcept {
  if (name.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (ascii_lower(name[i]) != kPrefix[i]) return false;
  }
  return true;
}

std::optional<Integer> read_integer(std::string_view word) {
  Integer value;
  if (!word.empty() && word.front() == '-') {
    value.negative = true;
    word.remove_prefix(1);
  }
  if (word.empty()) return std::nullopt;
  const auto [end, error] =
      std::from_chars(word.data(), word.data() + word.size(), value.magnitude);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  if (value.negative && value.magnitude > (std::uint64_t{1} << 63)) return std::nullopt;
  if (value.magnitude == 0) value.negative = false;
  return value;
}

bool is_digits(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<double> read_fraction(std::string_view word) {
  std::string_view unsigned_part = word;
  if (!unsigned_part.empty() && unsigned_part.front() == '-') unsigned_part.remove_prefix(1);
  const std::size_t point = unsigned_part.find('.');
  if (point == std::string_view::npos || !is_digits(unsigned_part.substr(0, point)) ||
      !is_digits(unsigned_part.substr(point + 1))) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// A boolean or number, if the word is one.
std::optional<LayerValue> read_scalar_word(std::string_view word, const Origin& origin) {
  if (word == "true" || word == "false") return LayerValue{word == "true", origin};
  if (auto integer = read_integer(word)) return LayerValue{*integer, origin};
  if (auto fraction = read_fraction(word)) return LayerValue{*fraction, origin};
  return std::nullopt;
}

// Reads the value syntax with an explicit list of the lists and tables still
// open, not by recursion; any failure makes the whole value plain text, and
// so does nesting deeper than kMaxNesting.
class ValueReader {
 public:
  ValueReader(std::string_view text, const Origin& origin) : text_(text), origin_(origin) {}

  std::optional<LayerValue> read_whole() {
    auto value = read_value();
    skip_spaces();
    if (!value || position_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  // A list or table being read; `key` names the table's value being read.
  struct Open {
    LayerValue container;
    std::string key;
  };

  static bool ends_word(char c) noexcept {
    return is_space(c) || c == ',' || c == '[' || c == ']' || c == '{' || c == '}' || c == '=' ||
           c == '"';
  }

  bool at(char c) const noexcept { return position_ < text_.size() && text_[position_] == c; }

  void skip_spaces() noexcept {
    while (position_ < text_.size() && is_space(text_[position_])) ++position_;
  }

  std::optional<std::string> read_quoted() {
    const std::size_t close = text_.find('"', position_ + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string content(text_.substr(position_ + 1, close - position_ - 1));
    position_ = close + 1;
    return content;
  }

  std::string_view read_word() {
    const std::size_t start = position_;
    while (position_ < text_.size() && !ends_word(text_[position_])) ++position_;
    return text_.substr(start, position_ - start);
  }

  // A table's key and its "=".
  bool read_key(std::string& key) {
    skip_spaces();
    if (at('"')) {
      auto quoted = read_quoted();
      if (!quoted) return false;
      key = std::move(*quoted);
    } else {
      key = std::string(read_word());
      if (key.empty()) return false;
    }
    skip_spaces();
    if (!at('=')) return false;
    ++position_;
    return true;
  }

  // A text, a scalar or a word.
  std::optional<LayerValue> read_plain() {
    if (at('"')) {
      auto quoted = read_quoted();
      if (!quoted) return std::nullopt;
      return LayerValue{std::move(*quoted), origin_};
    }
    const std::string_view word = read_word();
    if (word.empty()) return std::nullopt;
    if (auto scalar = read_scalar_word(word, origin_)) return scalar;
    return LayerValue{std::string(word), origin_};
  }

  std::optional<LayerValue> read_value() {
    std::vector<Open> open;
    for (;;) {
      // A value begins here.
      skip_spaces();
      std::optional<LayerValue> value;
      if (at('[') || at('{')) {
        if (open.size() == kMaxNesting) return std::nullopt;
        const bool table = at('{');
        ++position_;
        open.push_back(
            Open{table ? LayerValue{LayerTable{}, origin_} : LayerValue{LayerList{}, origin_}, {}});
        skip_spaces();
        if (!at(table ? '}' : ']')) {
          if (table && !read_key(open.back().key)) return std::nullopt;
          continue;
        }
        ++position_;
        value = std::move(open.back().container);
        open.pop_back();
      } else {
        value = read_plain();
        if (!value) return std::nullopt;
      }
      // A value is complete: it joins its list or table, which may end here too.
      for (;;) {
        if (open.empty()) return value;
        Open& top = open.back();
        LayerTable* table = top.container.table();
        if (table) {
          set(*table, top.key, std::move(*value));
        } else {
          std::get<LayerList>(top.container.data).push_back(std::move(*value));
        }
        skip_spaces();
        if (at(table ? '}' : ']')) {
          ++position_;
          value = std::move(top.container);
          open.pop_back();
          continue;
        }
        if (!at(',')) return std::nullopt;
        ++position_;
        if (table && !read_key(top.key)) return std::nullopt;
        break;
      }
    }
  }

  std::string_view text_;
  const Origin& origin_;
  std::size_t position_ = 0;
};

// Splits "engine.a.b" into its parts; none when a part is empty.
std::optional<std::vector<std::string>> split_key(std::string_view key) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= key.size(); ++i) {
    if (i == key.size() || key[i] == '.') {
      if (i == start) return std::nullopt;
      parts.emplace_back(key.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

void set_path(LayerTable& layer, const std::vector<std::string>& path, LayerValue value) {
  LayerTable* table = &layer;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    LayerValue* next = find(*table, path[i]);
    if (next == nullptr || next->table() == nullptr) {
      set(*table, path[i], LayerValue{LayerTable{}, value.origin});
      next = find(*table, path[i]);
    }
    table = next->table();
  }
  set(*table, path.back(), std::move(value));
}

}  // namespace

LayerValue read_environment_value(std::string_view text, Origin origin) {
  const std::string_view trimmed = trim(text);
  if (!trimmed.empty()) {
    const char first = trimmed.front();
    if (first == '"' || first == '[' || first == '{') {
      if (auto value = ValueReader(trimmed, origin).read_whole()) return std::move(*value);
    } else if (auto scalar = read_scalar_word(trimmed, origin)) {
      return std::move(*scalar);
    }
  }
  return LayerValue{std::string(text), std::move(origin)};
}

LayerTable environment_layer(const std::vector<EnvironmentVariable>& variables) {
  LayerTable layer;
  for (const auto& variable : variables) {
    if (variable.name.empty()) continue;
    const std::string name = orvik::url::replace_invalid_utf8(variable.name);
    const std::string_view trimmed = trim(name);
    if (!starts_with_prefix(trimmed)) continue;
    const std::string key = "engine." + lowercase_key(trimmed.substr(kPrefix.size()));
    auto path = split_key(trim(key));
    // Each part is a table to build, and each table keeps the name for its
    // messages: a name with very many dots would cost its length squared.
    if (!path || path->size() > kMaxNesting) continue;
    set_path(layer, *path,
             read_environment_value(orvik::url::replace_invalid_utf8(variable.value),
                                    Origin{std::string(trimmed), true}));
  }
  return layer;
}

}  // namespace orvik::config::detail
