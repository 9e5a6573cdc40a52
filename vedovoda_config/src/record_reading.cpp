/*
 * Turns YAML text into the configuration, a single credentials record or a credentials store,
 * checking the kind of each value as it goes. The text goes through yaml::parse_document to a Node
 * tree. The public readers walk its top mapping and hand each member to a record reader
 * (read_context, read_oidc, read_auth, read_credentials_node), and those readers use the scalar
 * and list helpers. Every failure is a YamlError whose message starts with the dotted path of the
 * value and whose mark points at it. Keys a reader does not know are skipped, and a plain null
 * stands for an absent optional value.
 */
#include <orvik/vedovoda/record_reading.hpp>

#include "yaml_document.hpp"

#include <utility>

namespace orvik::vedovoda {
namespace {

using yaml::Node;

// Where in the document a value sits, for failure texts: "contexts.dev.oidc".
std::string member_path(const std::string& parent, std::string_view key) {
  // At the root the path is empty, so top-level keys show bare: "contexts", not ".contexts".
  return parent.empty() ? std::string(key) : parent + "." + std::string(key);
}

// Prefixes the message with the path when there is one: path "contexts.dev.oidc" and "missing
// field `issuer`" give "contexts.dev.oidc: missing field `issuer`". At the root the message stays
// as it is.
YamlError failure(const std::string& path, std::string message, YamlMark mark) {
  if (!path.empty()) message = path + ": " + message;
  return YamlError{std::move(message), mark};
}

// The found kind comes from kind_name, so a null where a string is needed reads "invalid type:
// null, expected a string".
YamlError wrong_kind(const Node& node, const std::string& path, std::string_view expected) {
  return failure(
      path,
      "invalid type: " + std::string(node.kind_name()) + ", expected " + std::string(expected),
      node.mark);
}

// A key that is not written has no node of its own, so the mark is that of the enclosing record.
YamlError missing(const Node& record, const std::string& path, std::string_view key) {
  return failure(path, "missing field `" + std::string(key) + "`", record.mark);
}

// A record's place: a mapping, or null standing for a mapping without keys.
Expected<void, YamlError> expect_record(const Node& node, const std::string& path) {
  // A null has no entries, so a null record reads as one with every member at its default.
  if (node.kind == Node::Kind::Mapping || node.is_null()) return {};
  return Unexpected(wrong_kind(node, path, "a mapping"));
}

Expected<std::optional<std::string>, YamlError> optional_text(const Node& node,
                                                              const std::string& path) {
  // Only a plain null counts as absent, and a quoted "null" is the string null. Any other scalar
  // keeps its text as written, so 8080 reads as "8080".
  if (node.is_null()) return std::optional<std::string>();
  if (node.kind != Node::Kind::Scalar) return Unexpected(wrong_kind(node, path, "a string"));
  return std::optional<std::string>(node.text);
}

Expected<std::string, YamlError> required_text(const Node& node, const std::string& path) {
  // Null is refused along with sequences and mappings, so a required string must actually be
  // written.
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
  // Each item gets its index in the path, e.g. "contexts.dev.oidc.scopes[1]", and must be a
  // non-null scalar. The first bad item fails the whole list.
  for (std::size_t i = 0; i < node.items.size(); ++i) {
    ORVIK_TRY_ASSIGN(std::string item,
                     required_text(node.items[i], path + "[" + std::to_string(i) + "]"));
    items.push_back(std::move(item));
  }
  return List(std::move(items));
}

Expected<AuthConfig, YamlError> read_auth(const Node& node, const std::string& path) {
  // There is no kind check here, because optional_record_of has already ensured a mapping. Both
  // members may be absent.
  AuthConfig auth;
  for (const auto& entry : node.entries) {
    const std::string at = member_path(path, entry.key);
    if (entry.key == "token") {
      ORVIK_TRY(assign(auth.token, optional_text(entry.value, at)));
    } else if (entry.key == "tokenCommand") {
      ORVIK_TRY(assign(auth.token_command, optional_text(entry.value, at)));
    }
  }
  return auth;
}

Expected<OidcConfig, YamlError> read_oidc(const Node& node, const std::string& path) {
  OidcConfig oidc;
  // Presence is tracked apart from the value: required_text already fails on a written null, and
  // these flags catch a key that is not written at all.
  bool has_issuer = false;
  bool has_client_id = false;
  for (const auto& entry : node.entries) {
    const std::string at = member_path(path, entry.key);
    if (entry.key == "issuer") {
      has_issuer = true;
      ORVIK_TRY(assign(oidc.issuer, required_text(entry.value, at)));
    } else if (entry.key == "clientId") {
      has_client_id = true;
      ORVIK_TRY(assign(oidc.client_id, required_text(entry.value, at)));
    } else if (entry.key == "scopes") {
      ORVIK_TRY(assign(oidc.scopes, optional_text_list(entry.value, at)));
    } else if (entry.key == "clientSecret") {
      ORVIK_TRY(assign(oidc.client_secret, optional_text(entry.value, at)));
    }
  }
  // These checks run after the loop, so a kind error in a written member is reported first.
  if (!has_issuer) return Unexpected(missing(node, path, "issuer"));
  if (!has_client_id) return Unexpected(missing(node, path, "clientId"));
  return oidc;
}

// An optional record member: null makes it absent, a mapping is read.
template <class T, class Reader>
Expected<std::optional<T>, YamlError> optional_record_of(const Node& node, const std::string& path,
                                                         Reader reader) {
  // Unlike expect_record, null here means the member is absent, so the reader runs only on a real
  // mapping.
  if (node.is_null()) return std::optional<T>();
  if (node.kind != Node::Kind::Mapping) return Unexpected(wrong_kind(node, path, "a mapping"));
  ORVIK_TRY_ASSIGN(T read, reader(node, path));
  return std::optional<T>(std::move(read));
}

Expected<ContextConfig, YamlError> read_context(const Node& node, const std::string& path) {
  // This check is needed because read_record_map hands each context's value straight here. A null
  // context yields a ContextConfig with all members absent.
  ORVIK_TRY(expect_record(node, path));
  ContextConfig context;
  for (const auto& entry : node.entries) {
    const std::string at = member_path(path, entry.key);
    if (entry.key == "server") {
      ORVIK_TRY(assign(context.server, optional_text(entry.value, at)));
    } else if (entry.key == "defaultTenant") {
      ORVIK_TRY(assign(context.default_tenant, optional_text(entry.value, at)));
    } else if (entry.key == "oidc") {
      ORVIK_TRY(assign(context.oidc, optional_record_of<OidcConfig>(entry.value, at, read_oidc)));
    } else if (entry.key == "auth") {
      ORVIK_TRY(assign(context.auth, optional_record_of<AuthConfig>(entry.value, at, read_auth)));
    }
  }
  return context;
}

// A map from name to record; null or missing is the empty map.
template <class T, class Reader>
Expected<std::map<std::string, T>, YamlError> read_record_map(const Node& node,
                                                              const std::string& path,
                                                              Reader reader) {
  std::map<std::string, T> records;
  // The result is ordered by name, not by document order. Duplicate names never reach emplace,
  // because the parser already refuses a repeated key within one mapping.
  if (node.is_null()) return records;
  if (node.kind != Node::Kind::Mapping) return Unexpected(wrong_kind(node, path, "a mapping"));
  for (const auto& entry : node.entries) {
    // Each record's path is the path of the map plus its name, e.g. "contexts.dev".
    ORVIK_TRY_ASSIGN(T record, reader(entry.value, member_path(path, entry.key)));
    records.emplace(entry.key, std::move(record));
  }
  return records;
}

Expected<Credentials, YamlError> read_credentials_node(const Node& node, const std::string& path) {
  ORVIK_TRY(expect_record(node, path));
  Credentials credentials;
  bool has_access_token = false;
  for (const auto& entry : node.entries) {
    const std::string at = member_path(path, entry.key);
    if (entry.key == "accessToken") {
      has_access_token = true;
      ORVIK_TRY(assign(credentials.access_token, required_text(entry.value, at)));
    } else if (entry.key == "refreshToken") {
      ORVIK_TRY(assign(credentials.refresh_token, optional_text(entry.value, at)));
    } else if (entry.key == "expiresAt") {
      ORVIK_TRY(assign(credentials.expires_at, optional_text(entry.value, at)));
    }
  }
  // Unlike refreshToken and expiresAt, accessToken must be written and must not be null.
  if (!has_access_token) return Unexpected(missing(node, path, "accessToken"));
  return credentials;
}

}  // namespace

Expected<VedovOdaConfig, YamlError> read_config(std::string_view text) {
  // Empty text parses as a null document, which expect_record accepts. That gives a configuration
  // with no current context and no contexts.
  ORVIK_TRY_ASSIGN(const Node root, yaml::parse_document(text));
  ORVIK_TRY(expect_record(root, ""));
  VedovOdaConfig config;
  for (const auto& entry : root.entries) {
    if (entry.key == "currentContext") {
      // Top-level keys serve as their own paths, so errors read "currentContext: invalid type:
      // ...".
      ORVIK_TRY(assign(config.current_context, optional_text(entry.value, entry.key)));
    } else if (entry.key == "contexts") {
      ORVIK_TRY(assign(config.contexts,
                       read_record_map<ContextConfig>(entry.value, entry.key, read_context)));
    }
  }
  return config;
}

Expected<Credentials, YamlError> read_credentials(std::string_view text) {
  ORVIK_TRY_ASSIGN(const Node document, yaml::parse_document(text));
  // The shape check happens in read_credentials_node, which also reports a missing accessToken at
  // the document root.
  return read_credentials_node(document, "");
}

Expected<CredentialsStore, YamlError> read_credentials_store(std::string_view text) {
  ORVIK_TRY_ASSIGN(const Node root, yaml::parse_document(text));
  ORVIK_TRY(expect_record(root, ""));
  CredentialsStore credentials_store;
  for (const auto& entry : root.entries) {
    // Only the contexts key is read, and any other top-level key is skipped.
    if (entry.key != "contexts") continue;
    ORVIK_TRY_ASSIGN(credentials_store.contexts,
                     read_record_map<Credentials>(entry.value, entry.key, read_credentials_node));
  }
  return credentials_store;
}

}  // namespace orvik::vedovoda
