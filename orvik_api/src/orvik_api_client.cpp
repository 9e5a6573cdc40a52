#include "orvik/api/orvik_api_client.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>
#include <variant>

#include "orvik/api/calculation_request.hpp"
#include "orvik/api/header_value.hpp"
#include "orvik/url/mask_password.hpp"
#include "orvik/url/url.hpp"
#include "orvik/vedovoda/store.hpp"
#include "pending_log.hpp"

namespace orvik::api {
namespace {

// A call for stored credentials waits this long, from its own start, for
// another call's or process's renewal: as long as its holder may
// legitimately hold the store's lock. Under the lock it makes at most four
// requests, each within the time limit T (a day at most): discovery and
// the refresh grant, then, refused, discovery and the client-credentials
// grant; its reads of the store and its write-back (sync, rename, sync) get
// as long as one more. So 5 T, of a holder with the same configuration.
std::chrono::milliseconds lock_wait_of(const config::OrvikClientConfig& config) {
  return 5 * std::chrono::seconds(std::min<std::uint64_t>(config.timeout_seconds, 24 * 3600));
}

// A call for an OAuth token waits this long, from its own start, for
// another call's grant: discovery and the grant, each within the time
// limit T. Nothing else is done under the turn.
std::chrono::milliseconds grant_wait_of(const config::OrvikClientConfig& config) {
  return 2 * std::chrono::seconds(std::min<std::uint64_t>(config.timeout_seconds, 24 * 3600));
}

// An origin as shown; a text without one, with all its possible user info
// hidden.
std::string shown_origin(std::string_view text, const std::optional<url::Origin>& origin) {
  return origin ? origin->serialize() : url::mask_user_info(text);
}

std::string shown_server(const CredentialServer& server) {
  return shown_origin(server.server.value_or(""), server.origin);
}

std::string withheld_warning(std::string_view base, const std::optional<url::Origin>& request,
                             const WithheldCredentials& withheld) {
  const std::string owner = shown_server(withheld.server);
  const std::string start = "Not sending the stored credentials of vedovoda context '" +
                            withheld.context + "' to " + shown_origin(base, request) + ": they ";
  if (withheld.context_server) {
    const std::string named = shown_server(*withheld.context_server);
    return start + "were read with its server " + owner + ", and it was re-pointed to " + named +
           " since, without a new login; log in to " + named +
           " with vedovoda, or authenticate with auth_token (or ORVIK_API_AUTH_TOKEN)";
  }
  return start + "belong to its server " + owner +
         "; authenticate with auth_token (or ORVIK_API_AUTH_TOKEN), or point url at " + owner;
}

oidc::OAuthConfig oauth_config_of(const config::OrvikClientConfig& config) {
  oidc::OAuthConfig oauth;
  oauth.client_id = *config.oauth_client_id;
  oauth.issuer = config.oauth_issuer;
  oauth.token_endpoint = config.oauth_token_endpoint;
  oauth.authorize_endpoint = config.oauth_authorize_endpoint;
  oauth.client_secret = config.oauth_client_secret;
  oauth.scopes = config.oauth_scopes;
  return oauth;
}

Expected<std::optional<std::string>, Error> verbatim(const std::string& token,
                                                     std::string_view failure) {
  if (!is_valid_header_value(token))
    return Unexpected(Error{std::string(failure) + std::string(kInvalidHeaderValue)});
  return std::optional<std::string>(token);
}

}  // namespace

Expected<std::shared_ptr<const OrvikApiClient>, Error> OrvikApiClient::create(
    config::OrvikClientConfig config, const ClientEnvironment& environment) {
  http::ClientSettings settings;
  settings.timeout_seconds = config.timeout_seconds;
  settings.tls_no_verify = config.tls_no_verify;
  auto transport = http::Client::create(std::move(settings));
  if (!transport)
    return Unexpected(Error{"Failed to create HTTP client: " + transport.error().display()});

  std::shared_ptr<OrvikApiClient> client(new OrvikApiClient());
  client->transport_ = std::move(transport).value();
  if (config.auth_token) {
    // Sent by resolve_auth_header; no provider.
  } else if (config.oauth_client_id) {
    client->oauth_provider_ = std::make_unique<const CachedTokenProvider>(
        oauth_config_of(config), client->transport_, environment.monotonic_now,
        grant_wait_of(config));
  } else if (auto store_dir =
                 environment.store_dir ? environment.store_dir() : vedovoda::config_dir()) {
    std::optional<vedovoda::CurrentContextRead> first_read;
    if (auto read = vedovoda::read_current_context(*store_dir)) first_read = std::move(*read);
    client->stored_context_at_creation_ = first_read && first_read->name;
    client->stored_credentials_ = std::make_unique<const CurrentContextCredentials>(
        std::move(store_dir).value(), client->transport_, environment.utc_now, lock_wait_of(config),
        std::move(first_read));
  }
  client->configured_target_ = calculation_target(config.url);
  client->config_ = std::move(config);
  return std::shared_ptr<const OrvikApiClient>(std::move(client));
}

std::string_view OrvikApiClient::auth_label() const noexcept {
  if (config_.auth_token) return "static token";
  if (oauth_provider_) return "OAuth";
  if (stored_context_at_creation_) return "vedovoda credentials";
  return "none";
}

std::optional<url::Origin> OrvikApiClient::request_origin(const RequestOverrides& overrides) const {
  if (overrides.url) return calculation_target(*overrides.url).origin;
  return configured_target_.origin;
}

std::string creation_log_line(const OrvikApiClient& client) {
  const auto& config = client.config();
  return "Orvik API client created \u2014 server=" + url::mask_request_url(config.url) +
         ", timeout=" + std::to_string(config.timeout_seconds) +
         "s, auth=" + std::string(client.auth_label()) +
         ", tls_verify=" + (config.tls_no_verify ? "false" : "true");
}

Expected<std::optional<std::string>, Error> resolve_auth_header(
    const OrvikApiClient& client, const RequestOverrides& overrides,
    const http::StopCheck& should_stop) {
  return resolve_auth_header(
      client, overrides,
      client.stored_credentials() ? client.request_origin(overrides) : std::nullopt, should_stop);
}

Expected<std::optional<std::string>, Error> resolve_auth_header(
    const OrvikApiClient& client, const RequestOverrides& overrides,
    const std::optional<url::Origin>& request_origin, const http::StopCheck& should_stop) {
  if (overrides.api_token) return verbatim(*overrides.api_token, "Invalid auth token override: ");
  if (client.config().auth_token)
    return verbatim(*client.config().auth_token, "Invalid auth token: ");
  if (const auto* oauth = client.oauth_provider()) {
    ORVIK_TRY_ASSIGN(const std::string token,
                     oauth->get_token(should_stop, overrides.timeout_seconds));
    return std::optional<std::string>("Bearer " + token);
  }
  if (const auto* stored = client.stored_credentials()) {
    ORVIK_TRY_ASSIGN(StoredAuthorization authorization,
                     stored->get_token(request_origin, should_stop, overrides.timeout_seconds));
    if (const auto* withheld = std::get_if<WithheldCredentials>(&authorization)) {
      log::warn(kLogTarget, withheld_warning(overrides.url.value_or(client.config().url),
                                             request_origin, *withheld));
      return std::optional<std::string>();
    }
    if (const auto* none = std::get_if<NoStoredCredentials>(&authorization)) {
      if (none->unreadable) {
        log::warn(kLogTarget,
                  "Sending no stored credentials of vedovoda: its store could not be "
                  "read (" +
                      *none->unreadable + ")");
      }
      return std::optional<std::string>();
    }
    return std::optional<std::string>(std::get<std::string>(std::move(authorization)));
  }
  return std::optional<std::string>();
}

}  // namespace orvik::api
