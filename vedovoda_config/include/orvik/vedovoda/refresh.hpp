#pragma once

#include <orvik/oidc/oauth_config.hpp>
#include <orvik/vedovoda/rfc3339.hpp>
#include <orvik/vedovoda/types.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace orvik::vedovoda {

// The expiry text of a token obtained at `now` that lives `lifetime_seconds`
// (3600 when not given): RFC 3339 in UTC with "+00:00". Expiries past the
// year 9999 are written as the last instant of that year.
std::string expires_at_from(std::optional<std::uint64_t> lifetime_seconds, UtcInstant now);
inline std::string expires_at_from(std::optional<std::uint64_t> lifetime_seconds) {
  return expires_at_from(lifetime_seconds, UtcInstant::now());
}

// The OAuth settings of a context's grants: its client id, issuer and
// scopes, no endpoints (the token URL comes from discovery), and the given
// client secret; the block's own `client_secret` is not read here.
oidc::OAuthConfig to_oauth_config(const OidcConfig& oidc,
                                  std::optional<std::string> client_secret = std::nullopt);

}  // namespace orvik::vedovoda
