#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/config/client_config.hpp"
#include "orvik/config/config_error.hpp"
#include "orvik/config/environment.hpp"
#include "orvik/config/load.hpp"
#include "orvik/expected.hpp"

namespace orvik::config {

// The arguments of an explicit configuration; an absent one keeps the
// loaded value.
struct ConfigOptions {
  std::optional<std::string> url;
  std::optional<std::uint64_t> timeout_seconds;
  std::optional<std::string> auth_token;
  std::optional<std::string> tenant;
  // Only where to look for the file; not part of the record.
  std::optional<std::string> config_path;
  std::optional<bool> tls_no_verify;
  std::optional<std::string> oauth_client_id;
  std::optional<std::string> oauth_client_secret;
  std::optional<std::string> oauth_issuer;
  std::optional<std::string> oauth_authorize_endpoint;
  std::optional<std::string> oauth_token_endpoint;
  std::optional<std::vector<std::string>> oauth_scopes;
};

// An explicit configuration: `load`, the given options laid over it, and
// the final URL checked. The URL keeps its text as given or loaded.
Expected<OrvikClientConfig, ConfigError> resolve(const ConfigOptions& options,
                                                 const Environment& environment);

// Succeeds when `url` parses as an absolute URL, else the error whose
// message is "Invalid API URL: " and the parser's description of the fault.
Expected<void, ConfigError> check_url(std::string_view url);

// Refuses a URL that the parser reads with a scheme other than http or
// https: no request can go there, and its reading may hold no password
// where the writer meant one ("u:pw@host"). The message names `place` and
// shows the text with all its possible user info hidden. A text that does
// not parse passes: `check_url` or the request names its fault.
Expected<void, ConfigError> check_url_scheme(std::string_view url, std::string_view place);

// "OrvikConfig(url='…', timeout_seconds=…, auth_token=…, tenant=…,
// tls_no_verify=…, oauth=…)" with the token shown as '***', the OAuth
// settings only as whether a client id is set, and the password of the
// URL's user info replaced by "***".
std::string masked_repr(const OrvikClientConfig& config);

}  // namespace orvik::config
