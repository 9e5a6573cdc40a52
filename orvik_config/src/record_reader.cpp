/*
 * Reads the merged "engine" value into an OrvikClientConfig. read_record goes through a fixed
 * table of field names and readers. It looks each name up when engine is a table, or takes the
 * list items by position when engine is a list. Each reader accepts exactly one variant
 * alternative and writes one member. On a mismatch it builds a WrongType error naming the place,
 * the origin and the kind it found, never the value. URL fields also go through check_url_scheme.
 * The first field that fails ends the read.
 */
#include "record_reader.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "orvik/config/orvik_config.hpp"

namespace orvik::config::detail {
namespace {

// Where a value sits, for messages: "engine.tenant" or "engine[3] (tenant)".
std::string describe_place(std::string_view field, std::optional<std::size_t> index) {
  if (!index) return "engine." + std::string(field);
  return "engine[" + std::to_string(*index) + "] (" + std::string(field) + ")";
}

ConfigError wrong_type(std::string_view place, const LayerValue& value, std::string_view expected) {
  std::string message = "invalid configuration: " + std::string(place) + " (from " +
                        value.origin.description + ") must be " + std::string(expected) + ", not " +
                        std::string(value.kind_name());
  // The hint is given only when a text was expected and an environment value read as a boolean or
  // number, such as ORVIK_API_TENANT=123 read as an integer. File values never get it, since
  // quoting there is plain TOML.
  const bool scalar = std::holds_alternative<bool>(value.data) ||
                      std::holds_alternative<Integer>(value.data) ||
                      std::holds_alternative<double>(value.data);
  if (expected == "a text" && scalar && value.origin.environment) {
    message += "; to pass it as text, put the value in double quotes";
  }
  return ConfigError{ConfigErrorKind::WrongType, std::move(message)};
}

Expected<void, ConfigError> read_text(std::string_view place, const LayerValue& value,
                                      std::string& target) {
  const auto* text = std::get_if<std::string>(&value.data);
  // There is no conversion: an integer or boolean is refused, not turned into its text.
  if (text == nullptr) return Unexpected(wrong_type(place, value, "a text"));
  target = *text;
  return {};
}

Expected<void, ConfigError> read_url(std::string_view place, const LayerValue& value,
                                     std::string& target) {
  ORVIK_TRY(read_text(place, value, target));
  return check_url_scheme(target, std::string(place) + " (from " + value.origin.description + ")");
}

// An optional field read as `Read` reads the plain one.
template <Expected<void, ConfigError> (*Read)(std::string_view, const LayerValue&, std::string&)>
Expected<void, ConfigError> read_optional(std::string_view place, const LayerValue& value,
                                          std::optional<std::string>& target) {
  // The value is read into a local, so target is assigned only after the inner reader succeeded.
  std::string text;
  ORVIK_TRY(Read(place, value, text));
  target = std::move(text);
  return {};
}

constexpr auto read_optional_text = read_optional<read_text>;
constexpr auto read_optional_url = read_optional<read_url>;

Expected<void, ConfigError> read_seconds(std::string_view place, const LayerValue& value,
                                         std::uint64_t& target) {
  const auto* integer = std::get_if<Integer>(&value.data);
  // A negative integer is refused with the same message as a text or a fractional number. Any
  // magnitude up to the uint64 maximum is taken as is.
  if (integer == nullptr || integer->negative) {
    return Unexpected(wrong_type(place, value, "a non-negative integer"));
  }
  target = integer->magnitude;
  return {};
}

Expected<void, ConfigError> read_boolean(std::string_view place, const LayerValue& value,
                                         bool& target) {
  const auto* boolean = std::get_if<bool>(&value.data);
  if (boolean == nullptr) return Unexpected(wrong_type(place, value, "true or false"));
  target = *boolean;
  return {};
}

Expected<void, ConfigError> read_scopes(std::string_view place, const LayerValue& value,
                                        std::optional<std::vector<std::string>>& target) {
  // Each item must itself be a text, and its index joins the place, e.g. "engine.oauth_scopes[1]".
  // The first bad item ends the read before target is touched, and an empty list gives an empty
  // vector, not nullopt.
  const auto* items = std::get_if<LayerList>(&value.data);
  if (items == nullptr) return Unexpected(wrong_type(place, value, "a list of texts"));
  std::vector<std::string> scopes;
  for (std::size_t i = 0; i < items->size(); ++i) {
    const std::string item_place = std::string(place) + "[" + std::to_string(i) + "]";
    std::string scope;
    ORVIK_TRY(read_text(item_place, (*items)[i], scope));
    scopes.push_back(std::move(scope));
  }
  target = std::move(scopes);
  return {};
}

using FieldReader = std::function<Expected<void, ConfigError>(
    std::string_view place, const LayerValue&, OrvikClientConfig&)>;

// A key under engine, with the reader that checks its value and stores it in the matching member
// of the record.
struct Field {
  std::string_view name;
  FieldReader read;
};

// Declaration order, which is also the order of the list form.
const std::array<Field, 11>& fields() {
  // Entry i reads list item i, so reordering these entries changes what the list form means. The
  // list error message in read_record states the count 11 as literal text.
  static const std::array<Field, 11> kFields = {{
      {"url", [](auto p, auto& v, auto& c) { return read_url(p, v, c.url); }},
      {"timeout_seconds",
       [](auto p, auto& v, auto& c) { return read_seconds(p, v, c.timeout_seconds); }},
      {"auth_token",
       [](auto p, auto& v, auto& c) { return read_optional_text(p, v, c.auth_token); }},
      {"tenant", [](auto p, auto& v, auto& c) { return read_optional_text(p, v, c.tenant); }},
      {"tls_no_verify",
       [](auto p, auto& v, auto& c) { return read_boolean(p, v, c.tls_no_verify); }},
      {"oauth_issuer",
       [](auto p, auto& v, auto& c) { return read_optional_url(p, v, c.oauth_issuer); }},
      {"oauth_authorize_endpoint",
       [](auto p, auto& v, auto& c) {
         return read_optional_url(p, v, c.oauth_authorize_endpoint);
       }},
      {"oauth_token_endpoint",
       [](auto p, auto& v, auto& c) { return read_optional_url(p, v, c.oauth_token_endpoint); }},
      {"oauth_client_id",
       [](auto p, auto& v, auto& c) { return read_optional_text(p, v, c.oauth_client_id); }},
      {"oauth_client_secret",
       [](auto p, auto& v, auto& c) { return read_optional_text(p, v, c.oauth_client_secret); }},
      {"oauth_scopes", [](auto p, auto& v, auto& c) { return read_scopes(p, v, c.oauth_scopes); }},
  }};
  return kFields;
}

}  // namespace

Expected<OrvikClientConfig, ConfigError> read_record(const LayerValue* engine) {
  OrvikClientConfig config;
  // With no engine value at all, the defaults are returned.
  if (engine == nullptr) return config;
  if (const auto* table = engine->table()) {
    for (const auto& field : fields()) {
      const LayerValue* value = find(*table, field.name);
      // An absent key leaves the default, and keys that match no entry are never visited.
      if (value == nullptr) continue;
      ORVIK_TRY(field.read(describe_place(field.name, std::nullopt), *value, config));
    }
    return config;
  }
  if (const auto* items = std::get_if<LayerList>(&engine->data)) {
    // The length must match exactly. For example, a list of 2 items fails with "not 2" before any
    // item is read.
    if (items->size() != fields().size()) {
      return Unexpected(
          ConfigError{ConfigErrorKind::WrongType,
                      "invalid configuration: engine (from " + engine->origin.description +
                          ") written as a list must hold all 11 fields in order, not " +
                          std::to_string(items->size())});
    }
    for (std::size_t i = 0; i < items->size(); ++i) {
      const Field& field = fields()[i];
      ORVIK_TRY(field.read(describe_place(field.name, i), (*items)[i], config));
    }
    return config;
  }
  // Any other kind, such as a text, number, boolean or date, is refused whole.
  return Unexpected(ConfigError{ConfigErrorKind::WrongType, "invalid configuration: engine (from " +
                                                                engine->origin.description +
                                                                ") must be a table, not " +
                                                                std::string(engine->kind_name())});
}

}  // namespace orvik::config::detail
