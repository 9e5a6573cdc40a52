#include "config_file.hpp"

#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <toml++/toml.h>
#include <orvik/support/stack.hpp>
#include <orvik/vedovoda/text_file.hpp>

#include "toml_nesting.hpp"

namespace orvik::config::detail {
namespace fs = std::filesystem;
namespace {

bool names_regular_file(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

bool entry_exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

// The first regular file named `relative` in `start` or one of its parents.
std::optional<fs::path> search_upwards(const fs::path& relative, const fs::path& start) {
  if (start.empty()) return std::nullopt;
  for (fs::path directory = start;; directory = directory.parent_path()) {
    fs::path candidate = directory / relative;
    if (names_regular_file(candidate)) return candidate;
    if (directory == directory.parent_path()) return std::nullopt;
  }
}

ConfigError unreadable(const fs::path& path, std::string_view reason) {
  return ConfigError{
      ConfigErrorKind::FileUnreadable,
      "cannot read configuration file " + path.string() + ": " + std::string(reason)};
}

// The store's reader refuses in its own words; these are this file's.
std::string reason_for(const vedovoda::IoError& error) {
  if (error.code == std::errc::is_a_directory) return "not a regular file";
  // A failure of the system's own, not a refusal.
  if (error.detail.empty()) return error.code.message();
  if (error.code == std::errc::file_too_large) {
    return "larger than " + std::to_string(kMaxConfigFileBytes >> 20) + " MiB";
  }
  if (error.code == std::errc::illegal_byte_sequence) return "not UTF-8 text";
  return "not a regular file";
}

// Through the store's reading of outside files: the search tested the path
// before, but whatever is there now is what gets read, and only a regular
// file within the limit is (not a FIFO, a device that never ends, nor a huge
// sparse file).
Expected<std::string, ConfigError> read_text(const fs::path& path) {
  auto text = vedovoda::read_text_file(path, kMaxConfigFileBytes);
  if (!text) return Unexpected(unreadable(path, reason_for(text.error())));
  return std::move(text).value();
}

// toml++ sometimes quotes the text it stumbled on ("saw 'x'"), which may be
// part of a secret; the message keeps only what precedes the first quote.
std::string describe(const toml::parse_error& error) {
  std::string description(error.description());
  description = description.substr(0, description.find('\''));
  while (!description.empty() &&
         (description.back() == ' ' || description.back() == ',' || description.back() == ':')) {
    description.pop_back();
  }
  if (description.ends_with(", saw")) description.resize(description.size() - 5);
  if (description.ends_with(" saw")) description.resize(description.size() - 4);
  return description;
}

Origin origin_of(const toml::node& node, const std::string& file) {
  return Origin{file + ", line " + std::to_string(node.source().begin.line)};
}

// The value of `node` with its lists and tables sized but their items still
// placeholders, which `convert_table` fills in afterwards.
LayerValue shallow(const toml::node& node, const std::string& file) {
  Origin origin = origin_of(node, file);
  if (const auto* table = node.as_table()) {
    LayerTable entries;
    entries.reserve(table->size());
    for (const auto& entry : *table) {
      entries.push_back(LayerEntry{std::string(entry.first.str()), LayerValue{false, Origin{}}});
    }
    return {std::move(entries), std::move(origin)};
  }
  if (const auto* array = node.as_array()) {
    LayerList items;
    items.reserve(array->size());
    for (std::size_t i = 0; i < array->size(); ++i) items.push_back(LayerValue{false, Origin{}});
    return {std::move(items), std::move(origin)};
  }
  if (const auto* text = node.as_string()) return {text->get(), std::move(origin)};
  if (const auto* integer = node.as_integer()) {
    const std::int64_t value = integer->get();
    const Integer converted{value < 0, value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                                 : static_cast<std::uint64_t>(value)};
    return {converted, std::move(origin)};
  }
  if (const auto* fraction = node.as_floating_point()) return {fraction->get(), std::move(origin)};
  if (const auto* boolean = node.as_boolean()) return {boolean->get(), std::move(origin)};
  return {DateTime{}, std::move(origin)};
}

// Level by level through a list of work, not by recursion: the nesting is
// bounded, but a deep tree's frames would still take much of a small stack.
LayerTable convert_table(const toml::table& root, const std::string& file) {
  LayerValue converted{LayerTable{}, Origin{}};
  // Items never move once their container is made, so the places stay valid.
  std::vector<std::pair<const toml::node*, LayerValue*>> pending{{&root, &converted}};
  while (!pending.empty()) {
    const auto [node, target] = pending.back();
    pending.pop_back();
    *target = shallow(*node, file);
    if (const auto* table = node->as_table()) {
      LayerEntry* entry = target->table()->data();
      for (const auto& item : *table) pending.emplace_back(&item.second, &(entry++)->value);
    } else if (const auto* array = node->as_array()) {
      LayerValue* item = std::get<LayerList>(target->data).data();
      for (const auto& value : *array) pending.emplace_back(&value, item++);
    }
  }
  return std::move(*converted.table());
}

Expected<LayerTable, ConfigError> parse_toml(const std::string& text, const std::string& file) {
  try {
    const toml::table table = toml::parse(text, std::string_view(file));
    return convert_table(table, file);
  } catch (const toml::parse_error& error) {
    const auto& begin = error.source().begin;
    return Unexpected(ConfigError{ConfigErrorKind::InvalidToml,
                                  "configuration file " + file + " is not valid TOML (line " +
                                      std::to_string(begin.line) + ", column " +
                                      std::to_string(begin.column) + "): " + describe(error)});
  }
}

}  // namespace

Expected<std::optional<fs::path>, ConfigError> choose_config_file(
    const std::optional<std::string>& config_path, const Environment& environment) {
  if (config_path) {
    // Every system call would read the path only up to a NUL, and so find
    // another file: refused, as Python's open() refuses it.
    if (config_path->find('\0') != std::string::npos) {
      return Unexpected(
          ConfigError{ConfigErrorKind::InvalidPath, "invalid config_path: embedded null byte"});
    }
    const fs::path path(*config_path);
    std::optional<fs::path> found;
    if (path.is_absolute()) {
      if (names_regular_file(path)) found = path;
    } else {
      found = search_upwards(path, environment.working_directory);
    }
    if (!found) {
      return Unexpected(
          ConfigError{ConfigErrorKind::FileNotFound,
                      "configuration file not found: " + *config_path +
                          (path.is_absolute() ? ""
                                              : " (searched from the working directory up "
                                                "to the root)")});
    }
    return found;
  }
  const fs::path local("orvik.toml");
  if (!environment.working_directory.empty() &&
      entry_exists(environment.working_directory / local)) {
    return search_upwards(local, environment.working_directory);
  }
  if (environment.home_directory) {
    fs::path in_home = *environment.home_directory / ".orvik" / "config.toml";
    if (names_regular_file(in_home)) return std::optional<fs::path>(std::move(in_home));
  }
  return std::optional<fs::path>();
}

Expected<LayerTable, ConfigError> read_config_file(const fs::path& path) {
  ORVIK_TRY_ASSIGN(const std::string text, read_text(path));
  const std::string file = path.string();
  if (const auto line = find_nesting_beyond(text, kMaxNesting)) {
    return Unexpected(ConfigError{ConfigErrorKind::InvalidToml,
                                  "configuration file " + file + " nests deeper than " +
                                      std::to_string(kMaxNesting) + " levels (line " +
                                      std::to_string(*line) + ")"});
  }
  // toml++ recurses once per level of the file and frees its tree the same
  // way; on a small thread's stack that runs on a new stack instead.
  try {
    return with_stack(kTomlReadingStack, [&] { return parse_toml(text, file); });
  } catch (const std::runtime_error& error) {
    return Unexpected(unreadable(path, error.what()));
  }
}

}  // namespace orvik::config::detail
