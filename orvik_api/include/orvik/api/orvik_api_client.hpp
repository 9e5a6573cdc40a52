#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvik/api/cached_token_provider.hpp"
#include "orvik/api/calculation_request.hpp"
#include "orvik/api/current_context_credentials.hpp"
#include "orvik/api/request_overrides.hpp"
#include "orvik/config/client_config.hpp"
#include "orvik/expected.hpp"
#include "orvik/http/client.hpp"
#include "orvik/support/error.hpp"
#include "orvik/url/url.hpp"
#include "orvik/vedovoda/config_error.hpp"

namespace orvik::api {

using StoreLocator = std::function<orvik::Expected<std::filesystem::path, vedovoda::ConfigError>()>;

// What building a client reads besides its configuration.
struct ClientEnvironment {
  // Where the command-line tool's store is; `config_dir` by default.
  StoreLocator store_dir;
  // The providers' clocks.
  MonotonicClock monotonic_now = std::chrono::steady_clock::now;
  UtcClock utc_now = vedovoda::UtcInstant::now;
};

// The engine client: its own copy of the configuration, the HTTP client
// (shared with its provider) and at most one authentication provider.
// Immutable once built; shared by every request of one configuration.
class OrvikApiClient {
 public:
  // Chooses the provider, first match wins: a configured token (even empty)
  // needs none; an OAuth client id gives the client-credentials provider;
  // a store of the tool gives its stored credentials, of the context it
  // makes current at each request (with no home folder, none); else none.
  // Fails with "Failed to create HTTP client: {}". Writes no log record:
  // see `creation_log_line`.
  static Expected<std::shared_ptr<const OrvikApiClient>, Error> create(
      config::OrvikClientConfig config, const ClientEnvironment& environment = {});

  const config::OrvikClientConfig& config() const noexcept { return config_; }
  const http::ClientRef& transport() const noexcept { return transport_; }
  const CachedTokenProvider* oauth_provider() const noexcept { return oauth_provider_.get(); }
  const CurrentContextCredentials* stored_credentials() const noexcept {
    return stored_credentials_.get();
  }
  // "static token", "OAuth", "vedovoda credentials" or "none"; for stored
  // credentials, by whether the store had a current context when the client
  // was built (a later request looks again).
  std::string_view auth_label() const noexcept;

  // Where the configured URL posts, read once.
  const CalculationTarget& configured_target() const noexcept { return configured_target_; }
  // The origin of the request's URL (from the override's base, else the
  // configured one); none when it has none.
  std::optional<url::Origin> request_origin(const RequestOverrides& overrides) const;

 private:
  OrvikApiClient() = default;

  config::OrvikClientConfig config_;
  // Worked out once: the common case.
  CalculationTarget configured_target_;
  std::unique_ptr<const CachedTokenProvider> oauth_provider_;
  std::unique_ptr<const CurrentContextCredentials> stored_credentials_;
  bool stored_context_at_creation_ = false;
  http::ClientRef transport_;
};

// "Orvik API client created — server={}, timeout={}s, auth={}, tls_verify={}"
// (a password in the URL masked).
std::string creation_log_line(const OrvikApiClient& client);

// The Authorization value of one request, from the first source present:
// the per-call token, the configured token (both sent verbatim), the OAuth
// provider ("Bearer {token}"), the stored-credential provider; no value when
// there is none. A chosen source that fails ends the search with its
// failure text. A provider's requests ask `should_stop` while they wait.
// Stored credentials go only to the origin of the server they belong to
// (see VedovodaCredentialProvider): a request elsewhere goes without them,
// with a warning record, and nothing is refreshed for it; so does a request
// for which the tool's store could not be read.
Expected<std::optional<std::string>, Error> resolve_auth_header(
    const OrvikApiClient& client, const RequestOverrides& overrides,
    const http::StopCheck& should_stop = {});
// The same for a request whose URL has `request_origin`, worked out already.
Expected<std::optional<std::string>, Error> resolve_auth_header(
    const OrvikApiClient& client, const RequestOverrides& overrides,
    const std::optional<url::Origin>& request_origin, const http::StopCheck& should_stop);

}  // namespace orvik::api
