#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvik::oidc {

// The OAuth settings of one connection as the user gave them. The token
// endpoint is found from these: given outright, through discovery at the
// issuer, or next to the authorize endpoint.
struct OAuthConfig {
  std::string client_id;
  std::optional<std::string> issuer;
  std::optional<std::string> token_endpoint;
  std::optional<std::string> authorize_endpoint;
  std::optional<std::string> client_secret;
  std::optional<std::vector<std::string>> scopes;
};

}  // namespace orvik::oidc
