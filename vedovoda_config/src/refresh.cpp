/*
 * Computes the expiry text stored with fresh credentials, and builds the OAuth settings from a
 * context's OIDC record.
 */
#include <orvik/vedovoda/refresh.hpp>

namespace orvik::vedovoda {

std::string expires_at_from(std::optional<std::uint64_t> lifetime_seconds, UtcInstant now) {
  // Without a lifetime, one hour is assumed, so the expiry is 3600 seconds after now.
  const std::uint64_t lifetime = lifetime_seconds.value_or(3600);
  // Beyond this the sum would overflow; format_rfc3339 caps anything past
  // the year 9999 anyway.
  constexpr std::uint64_t far_enough = std::uint64_t{1} << 40;
  UtcInstant expiry = now;
  expiry.seconds += std::chrono::seconds(
      static_cast<std::int64_t>(lifetime < far_enough ? lifetime : far_enough));
  return format_rfc3339(expiry);
}

oidc::OAuthConfig to_oauth_config(const OidcConfig& oidc,
                                  std::optional<std::string> client_secret) {
  oidc::OAuthConfig config;
  config.client_id = oidc.client_id;
  config.issuer = oidc.issuer;
  // The secret comes from the argument; the record's own client_secret is not copied.
  config.client_secret = std::move(client_secret);
  config.scopes = oidc.scopes;
  return config;
}

}  // namespace orvik::vedovoda
