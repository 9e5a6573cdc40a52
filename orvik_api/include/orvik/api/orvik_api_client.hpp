#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvik/api/cached_token_provider.hpp"
#include "orvik/api/request_overrides.hpp"
#include "orvik/api/vedovoda_credential_provider.hpp"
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
  // the tool's current context gives the stored-credential provider (any
  // failure on the way to it is silent); else none. Fails with
  // "Failed to create HTTP client: {}". Writes no log record: see
  // `creation_log_line`.
  static Expected<std::shared_ptr<const OrvikApiClient>, Error> create(
      config::OrvikClientConfig config, const ClientEnvironment& environment = {});

  const config::OrvikClientConfig& config() const noexcept { return config_; }
  const http::ClientRef& transport() const noexcept { return transport_; }
  const CachedTokenProvider* oauth_provider() const noexcept { return oauth_provider_.get(); }
  const VedovodaCredentialProvider* credential_provider() const noexcept {
    return credential_provider_.get();
  }
  // "static token", "OAuth", "vedovoda credentials" or "none".
  std::string_view auth_label() const noexcept;

  // The tool stores credentials for the server of its context: they go only
  // to that server's origin. For a request whose URL (from the override's
  // base, else the configured one) has another origin, the warning that
  // says so; none when they may go, and when the context names no server.
  std::optional<std::string> stored_credentials_withheld(const RequestOverrides& overrides) const;

 private:
  OrvikApiClient() = default;

  // Where the stored credentials belong.
  struct CredentialHome {
    std::string context;
    std::string server;
    // None: the server is no http(s) URL, and no request has its origin.
    std::optional<url::Origin> origin;
    // The warning for the configured URL, worked out once.
    std::optional<std::string> withheld_from_configured;
  };
  static std::optional<std::string> withheld(const CredentialHome& home, std::string_view base);

  config::OrvikClientConfig config_;
  std::optional<CredentialHome> credential_home_;
  std::unique_ptr<const CachedTokenProvider> oauth_provider_;
  std::unique_ptr<const VedovodaCredentialProvider> credential_provider_;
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
// The stored credentials of a context with a server go only to its origin:
// a request elsewhere goes without them, with a warning record, and nothing
// is read or refreshed for it.
Expected<std::optional<std::string>, Error> resolve_auth_header(
    const OrvikApiClient& client, const RequestOverrides& overrides,
    const http::StopCheck& should_stop = {});

}  // namespace orvik::api
