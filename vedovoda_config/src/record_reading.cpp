#include <orvik/vedovoda/record_reading.hpp>

#include "yaml_document.hpp"

#include <utility>

namespace orvik::vedovoda {
namespace {

using yaml::Node;

// Where in the document a value sits, for failure texts: "contexts.dev.oidc".
std::string member_path(const std::string& parent, std::string_view key) {
  return parent.empty() ? std::string(key) : parent + "." + std::string(key);
}

YamlError failure(const std::string& path, std::string message, YamlMark mark) {
  if (!path.empty()) message = path + ": " + message;
  return YamlError{std::move(message), mark};
}

YamlError wrong_kind(const Node& node, const std::string& path, std::string_view expected) {
  return failure(
      path,
      "invalid type: " + std::string(node.kind_name()) + ", expected " + std::string(expected),
      node.mark);
}

YamlError missing(const Node& record, const std::string& path, std::string_view key) {
  return failure(path, "missing field `" + std::string(key) + "`", record.mark);
}

// A record's place: a mapping, or null standing for a mapping without keys.
Expected<void, YamlError> expect_record(const Node& node, const std::string& path) {
  if (node.kind == Node::Kind::Mapping || node.is_null()) return {};
  return Unexpected(wrong_kind(node, path, "a mapping"));
}

Expected<std::optional<std::string>, YamlError> optional_text(const Node& node,
                                                              const std::string& path) {
  if (node.is_null()) return std::optional<std::string>();
  if (node.kind != Node::Kind::Scalar) return Unexpected(wrong_kind(node, path, "a string"));
  return std::optional<std::string>(node.text);
}

Expected<std::string, YamlError> required_text(const Node& node, const std::string& path) {
  if (node.kind != Node::Kind::Scalar || node.is_null())
    return Unexpected(wrong_kind(node, path, "a string"));
  return node.text;
}

Expected<std::optional<std::vector<std::string>>, YamlError> optional_text_list(
    const Node& node, const std::string& path) {
  using List = std::optional<std::vector<std::string>>;
  if (node.is_null()) return List();
  if (node.kind != Node::Kind::Sequence) return Unexpected(wrong_kind(node, path, "a sequence"));
  std::vector<std::string> items;
  items.reserve(node.items.size());
  for (std::size_t i = 0; i < node.items.size(); ++i) {
    auto item = required_text(node.items[i], path + "[" + std::to_string(i) + "]");
    if (!item) return Unexpected(std::move(item).error());
    items.push_back(std::move(item).value());
  }
  return List(std::move(items));
}

// Stores a read value into `target`, or passes the failure on.
template <class T, class U>
Expected<void, YamlError> store(T& target, Expected<U, YamlError>&& read) {
  if (!read) return Unexpected(std::move(read).error());
  target = std::move(read).value();
  return {};
}

Expected<AuthConfig, YamlError> read_auth(const Node& node, const std::string& path) {
  AuthConfig auth;
  for (const auto& entry : node.entries) {
    const std::string at = member_path(path, entry.key);
    Expected<void, YamlError> read;
    if (entry.key == "token") {
      read = store(auth.token, optional_text(entry.value, at));
    } else if (entry.key == "tokenCommand") {
      read = store(auth.token_command, optional_text(entry.value, at));
    }
    if (!read) return Unexpected(std::move(read).error());
  }
  return auth;
}

Expected<OidcConfig, YamlError> read_oidc(const Node& node, const std::string& path) {
  OidcConfig oidc;
  bool has_issuer = false;
  bool has_client_id = false;
  for (const auto& entry : node.entries) {
    const std::string at = member_path(path, entry.key);
    Expected<void, YamlError> read;
    if (entry.key == "issuer") {
      has_issuer = true;
      read = store(oidc.issuer, required_text(entry.value, at));
    } else if (entry.key == "clientId") {
      has_client_id = true;
      read = store(oidc.client_id, required_text(entry.value, at));
    } else if (entry.key == "scopes") {
      read = store(oidc.scopes, optional_text_list(entry.value, at));
    } else if (entry.key == "clientSecret") {
      read = store(oidc.client_secret, optional_text(entry.value, at));
    }
    if (!read) return Unexpected(std::move(read).error());
  }
  if (!has_issuer) return Unexpected(missing(node, path, "issuer"));
  if (!has_client_id) return Unexpected(missing(node, path, "clientId"));
  return oidc;
}

// An optional record member: null makes it absent, a mapping is read.
template <class T, class Reader>
Expected<std::optional<T>, YamlError> optional_record_of(const Node& node, const std::string& path,
                                                         Reader reader) {
  if (node.is_null()) return std::optional<T>();
  if (node.kind != Node::Kind::Mapping) return Unexpected(wrong_kind(node, path, "a mapping"));
  auto read = reader(node, path);
  if (!read) return Unexpected(std::move(read).error());
  return std::optional<T>(std::move(read).value());
}

Expected<ContextConfig, YamlError> read_context(const Node& node, const std::string& path) {
  if (auto checked = expect_record(node, path); !checked)
    return Unexpected(std::move(checked).error());
  ContextConfig context;
  for (const auto& entry : node.entries) {
    const std::string at = member_path(path, entry.key);
    Expected<void, YamlError> read;
    if (entry.key == "server") {
      read = store(context.server, optional_text(entry.value, at));
    } else if (entry.key == "defaultTenant") {
      read = store(context.default_tenant, optional_text(entry.value, at));
    } else if (entry.key == "oidc") {
      read = store(context.oidc, optional_record_of<OidcConfig>(entry.value, at, read_oidc));
    } else if (entry.key == "auth") {
      read = store(context.auth, optional_record_of<AuthConfig>(entry.value, at, read_auth));
    }
    if (!read) return Unexpected(std::move(read).error());
  }
  return context;
}

// A map from name to record; null or missing is the empty map.
template <class T, class Reader>
Expected<std::map<std::string, T>, YamlError> read_record_map(const Node& node,
                                                              const std::string& path,
                                                              Reader reader) {
  std::map<std::string, T> records;
  if (node.is_null()) return records;
  if (node.kind != Node::Kind::Mapping) return Unexpected(wrong_kind(node, path, "a mapping"));
  for (const auto& entry : node.entries) {
    auto record = reader(entry.value, member_path(path, entry.key));
    if (!record) return Unexpected(std::move(record).error());
    records.emplace(entry.key, std::move(record).value());
  }
  return records;
}

Expected<Credentials, YamlError> read_credentials_node(const Node& node, const std::string& path) {
  if (auto checked = expect_record(node, path); !checked)
    return Unexpected(std::move(checked).error());
  Credentials credentials;
  bool has_access_token = false;
  for (const auto& entry : node.entries) {
    const std::string at = member_path(path, entry.key);
    Expected<void, YamlError> read;
    if (entry.key == "accessToken") {
      has_access_token = true;
      read = store(credentials.access_token, required_text(entry.value, at));
    } else if (entry.key == "refreshToken") {
      read = store(credentials.refresh_token, optional_text(entry.value, at));
    } else if (entry.key == "expiresAt") {
      read = store(credentials.expires_at, optional_text(entry.value, at));
    }
    if (!read) return Unexpected(std::move(read).error());
  }
  if (!has_access_token) return Unexpected(missing(node, path, "accessToken"));
  return credentials;
}

}  // namespace

Expected<VedovOdaConfig, YamlError> read_config(std::string_view text) {
  auto document = yaml::parse_document(text);
  if (!document) return Unexpected(std::move(document).error());
  const Node& root = *document;
  if (auto checked = expect_record(root, ""); !checked)
    return Unexpected(std::move(checked).error());
  VedovOdaConfig config;
  for (const auto& entry : root.entries) {
    Expected<void, YamlError> read;
    if (entry.key == "currentContext") {
      read = store(config.current_context, optional_text(entry.value, entry.key));
    } else if (entry.key == "contexts") {
      read = store(config.contexts,
                   read_record_map<ContextConfig>(entry.value, entry.key, read_context));
    }
    if (!read) return Unexpected(std::move(read).error());
  }
  return config;
}

Expected<Credentials, YamlError> read_credentials(std::string_view text) {
  auto document = yaml::parse_document(text);
  if (!document) return Unexpected(std::move(document).error());
  return read_credentials_node(*document, "");
}

Expected<CredentialsStore, YamlError> read_credentials_store(std::string_view text) {
  auto document = yaml::parse_document(text);
  if (!document) return Unexpected(std::move(document).error());
  const Node& root = *document;
  if (auto checked = expect_record(root, ""); !checked)
    return Unexpected(std::move(checked).error());
  CredentialsStore credentials_store;
  for (const auto& entry : root.entries) {
    if (entry.key != "contexts") continue;
    auto contexts = read_record_map<Credentials>(entry.value, entry.key, read_credentials_node);
    if (!contexts) return Unexpected(std::move(contexts).error());
    credentials_store.contexts = std::move(contexts).value();
  }
  return credentials_store;
}

}  // namespace orvik::vedovoda
