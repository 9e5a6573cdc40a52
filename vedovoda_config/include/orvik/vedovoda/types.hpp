#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvik::vedovoda {

// The records of the command-line tool's store. YAML keys are the camelCase
// forms of the field names; maps are ordered by their keys' UTF-8 bytes.

// The tool's own token settings of a context; read, never used here.
struct AuthConfig {
  std::optional<std::string> token;
  std::optional<std::string> token_command;
  friend bool operator==(const AuthConfig&, const AuthConfig&) = default;
};

// How the tokens of a context are renewed.
struct OidcConfig {
  std::string issuer;
  std::string client_id;
  std::optional<std::vector<std::string>> scopes;
  std::optional<std::string> client_secret;
  friend bool operator==(const OidcConfig&, const OidcConfig&) = default;
};

struct ContextConfig {
  std::optional<std::string> server;
  std::optional<std::string> default_tenant;
  std::optional<OidcConfig> oidc;
  std::optional<AuthConfig> auth;
  friend bool operator==(const ContextConfig&, const ContextConfig&) = default;
};

// The tool's file "config". The default value is the empty configuration.
struct VedovOdaConfig {
  std::optional<std::string> current_context;
  std::map<std::string, ContextConfig> contexts;

  // The context named by `current_context`, byte for byte; none when it is
  // absent or names no context.
  const ContextConfig* current() const;

  friend bool operator==(const VedovOdaConfig&, const VedovOdaConfig&) = default;
};

// The stored tokens of one context. `expires_at` is RFC 3339 text, kept as
// written and parsed only where it is used.
struct Credentials {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> expires_at;
  friend bool operator==(const Credentials&, const Credentials&) = default;
};

// The older single-file layout holding every context's tokens; only read.
struct CredentialsStore {
  std::map<std::string, Credentials> contexts;
  friend bool operator==(const CredentialsStore&, const CredentialsStore&) = default;
};

}  // namespace orvik::vedovoda
