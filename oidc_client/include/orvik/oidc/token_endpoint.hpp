#pragma once

#include <string>
#include <string_view>

#include "orvik/expected.hpp"
#include "orvik/http/client.hpp"
#include "orvik/oidc/auth_error.hpp"
#include "orvik/oidc/oauth_config.hpp"

namespace orvik::oidc {

// "/.well-known/openid-configuration" below the issuer as the URL parser
// reads it (`url::append_path`).
std::string discovery_url(std::string_view issuer);

// The token URL of `config`, first match wins: the token endpoint as given;
// the "token_endpoint" of the issuer's discovery document (fetched anew on
// every call); the authorize endpoint as given. Fails with NoTokenEndpoint
// when none of the three is set. Runs on the calling thread; the discovery
// request asks `should_stop` while it waits (Interrupted when it says stop).
Expected<std::string, AuthError> resolve_token_endpoint(const OAuthConfig& config,
                                                        const http::Client& client,
                                                        const http::StopCheck& should_stop = {});

}  // namespace orvik::oidc
