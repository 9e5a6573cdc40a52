// Loads the client configuration from this process's environment, working
// directory and home directory, as the module will, and prints one JSON
// line: {"config": {...}, "repr": "...", "url_error": ...} or
// {"error": {"kind": "...", "message": "..."}}.
// Usage: orvik_config_case [--config-path PATH]
#include <cstdio>
#include <iostream>
#include <string>

#include "orvik/config/load.hpp"
#include "orvik/config/orvik_config.hpp"

namespace {

std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string optional_text(const std::optional<std::string>& text) {
  return text ? json_text(*text) : "null";
}

std::string kind_name(orvik::config::ConfigErrorKind kind) {
  using orvik::config::ConfigErrorKind;
  switch (kind) {
    case ConfigErrorKind::InvalidPath:
      return "invalid_path";
    case ConfigErrorKind::FileNotFound:
      return "file_not_found";
    case ConfigErrorKind::FileUnreadable:
      return "file_unreadable";
    case ConfigErrorKind::InvalidToml:
      return "invalid_toml";
    case ConfigErrorKind::WrongType:
      return "wrong_type";
    case ConfigErrorKind::InvalidUrl:
      return "invalid_url";
  }
  return "unknown";
}

std::string record_json(const orvik::config::OrvikClientConfig& c) {
  std::string scopes = "null";
  if (c.oauth_scopes) {
    scopes = "[";
    for (std::size_t i = 0; i < c.oauth_scopes->size(); ++i) {
      if (i != 0) scopes += ", ";
      scopes += json_text((*c.oauth_scopes)[i]);
    }
    scopes += "]";
  }
  return "{\"url\": " + json_text(c.url) +
         ", \"timeout_seconds\": " + std::to_string(c.timeout_seconds) +
         ", \"auth_token\": " + optional_text(c.auth_token) +
         ", \"tenant\": " + optional_text(c.tenant) +
         ", \"tls_no_verify\": " + (c.tls_no_verify ? "true" : "false") +
         ", \"oauth_issuer\": " + optional_text(c.oauth_issuer) +
         ", \"oauth_authorize_endpoint\": " + optional_text(c.oauth_authorize_endpoint) +
         ", \"oauth_token_endpoint\": " + optional_text(c.oauth_token_endpoint) +
         ", \"oauth_client_id\": " + optional_text(c.oauth_client_id) +
         ", \"oauth_client_secret\": " + optional_text(c.oauth_client_secret) +
         ", \"oauth_scopes\": " + scopes + "}";
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> config_path;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--config-path" && i + 1 < argc) {
      config_path = argv[++i];
    } else {
      std::cerr << "usage: orvik_config_case [--config-path PATH]\n";
      return 2;
    }
  }
  const auto result = orvik::config::load(config_path, orvik::config::process_environment());
  if (!result) {
    std::cout << "{\"error\": {\"kind\": \"" << kind_name(result.error().kind)
              << "\", \"message\": " << json_text(result.error().message) << "}}\n";
    return 0;
  }
  const auto url_checked = orvik::config::check_url(result->url);
  std::cout << "{\"config\": " << record_json(result.value())
            << ", \"repr\": " << json_text(orvik::config::masked_repr(result.value()))
            << ", \"url_error\": "
            << (url_checked ? "null" : json_text(url_checked.error().message)) << "}\n";
  return 0;
}
