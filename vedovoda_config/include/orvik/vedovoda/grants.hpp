#pragma once

#include <orvik/expected.hpp>
#include <orvik/http/client.hpp>
#include <orvik/vedovoda/config_error.hpp>
#include <orvik/vedovoda/rfc3339.hpp>
#include <orvik/vedovoda/types.hpp>

#include <string_view>

namespace orvik::vedovoda {

// The grants made for a context of the tool, through its OIDC block (client
// id, issuer, scopes; the token URL from discovery at the issuer). Each
// returns the record to store, its expiry from the answer's lifetime (an
// hour when none) counted from `now`. Their requests ask `should_stop` while
// they wait; a grant it ended fails with an Auth error that is
// `interrupted()`.

// The refresh-token grant, authenticated by the block's client secret when
// it has one (HTTP Basic), else with the client id in the form. The answer's
// refresh token replaces the given one; an answer without one keeps it.
// Fails with ConfigError::Auth "token refresh failed".
Expected<Credentials, ConfigError> refresh_access_token(const OidcConfig& oidc,
                                                        std::string_view refresh_token,
                                                        const http::Client& client,
                                                        UtcInstant now = UtcInstant::now(),
                                                        const http::StopCheck& should_stop = {});

// The client-credentials grant with `client_secret`; the record has no
// refresh token. Fails with ConfigError::Auth "client credentials token
// exchange failed".
Expected<Credentials, ConfigError> client_credentials_token(
    const OidcConfig& oidc, std::string_view client_secret, const http::Client& client,
    UtcInstant now = UtcInstant::now(), const http::StopCheck& should_stop = {});

}  // namespace orvik::vedovoda
