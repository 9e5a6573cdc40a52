#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::config {

inline constexpr std::string_view kDefaultEngineUrl = "https://engine.orvik.example.com";

// The resolved settings of the engine client. A plain value: copies share
// nothing.
struct OrvikClientConfig {
  // Engine base URL, kept exactly as found; requests append their path.
  std::string url{kDefaultEngineUrl};
  std::uint64_t timeout_seconds = 120;
  // Sent unchanged as Authorization; when set no other authentication runs.
  std::optional<std::string> auth_token;
  std::optional<std::string> tenant;
  bool tls_no_verify = false;
  std::optional<std::string> oauth_issuer;
  std::optional<std::string> oauth_authorize_endpoint;
  std::optional<std::string> oauth_token_endpoint;
  // Selects the client-credentials flow when no token is set.
  std::optional<std::string> oauth_client_id;
  std::optional<std::string> oauth_client_secret;
  std::optional<std::vector<std::string>> oauth_scopes;

  friend bool operator==(const OrvikClientConfig&, const OrvikClientConfig&) = default;
};

}  // namespace orvik::config
