/*
 * Builds the final client record: resolve gets the file and environment layers from load, lays
 * each command-line option that was given over the loaded field, checks the scheme of every URL
 * given as an argument, and then parses the resulting URL in full. check_url and check_url_scheme
 * turn a parse result into a ConfigError of kind InvalidUrl. check_url_scheme lets text that does
 * not parse go through, so check_url is the step that refuses it. masked_repr renders a record for
 * display with the token hidden, the URL masked and OAuth reduced to whether a client id is set.
 */
#include "orvik/config/orvik_config.hpp"

#include "orvik/url/mask_password.hpp"
#include "orvik/url/url.hpp"

namespace orvik::config {
namespace {

// An absent argument keeps the loaded value and a present one replaces it, so an argument can set
// a field but never unset it.
template <class T>
void lay_over(std::optional<T>& field, const std::optional<T>& argument) {
  if (argument) field = *argument;
}

// The same for fields that always hold a value, such as timeout_seconds and tls_no_verify.
template <class T>
void lay_over(T& field, const std::optional<T>& argument) {
  if (argument) field = *argument;
}

// load only asks the tool's server when current_server is set, so clearing it here keeps that call
// from happening at all.
Environment without_tool(Environment environment) {
  environment.current_server = nullptr;
  return environment;
}

}  // namespace

Expected<OrvikClientConfig, ConfigError> resolve(const ConfigOptions& options,
                                                 const Environment& environment) {
  // A URL given as an argument leaves the tool's server unused: it is not
  // asked, and so cannot fail the configuration.
  auto loaded = options.url ? load(options.config_path, without_tool(environment))
                            : load(options.config_path, environment);
  // On failure no option is applied and the load error is returned as it came.
  if (!loaded) return loaded;
  OrvikClientConfig config = std::move(loaded).value();
  lay_over(config.url, options.url);
  lay_over(config.timeout_seconds, options.timeout_seconds);
  lay_over(config.auth_token, options.auth_token);
  lay_over(config.tenant, options.tenant);
  lay_over(config.tls_no_verify, options.tls_no_verify);
  lay_over(config.oauth_client_id, options.oauth_client_id);
  lay_over(config.oauth_client_secret, options.oauth_client_secret);
  lay_over(config.oauth_issuer, options.oauth_issuer);
  lay_over(config.oauth_authorize_endpoint, options.oauth_authorize_endpoint);
  lay_over(config.oauth_token_endpoint, options.oauth_token_endpoint);
  lay_over(config.oauth_scopes, options.oauth_scopes);
  // Only URLs given as arguments are checked here, named "the argument <name>". URLs from the file
  // or the environment were already checked while the record was read, under their own place.
  const std::pair<const char*, const std::optional<std::string>*> urls[] = {
      {"url", &options.url},
      {"oauth_issuer", &options.oauth_issuer},
      {"oauth_authorize_endpoint", &options.oauth_authorize_endpoint},
      {"oauth_token_endpoint", &options.oauth_token_endpoint},
  };
  for (const auto& [name, given] : urls) {
    if (*given) ORVIK_TRY(check_url_scheme(**given, std::string("the argument ") + name));
  }
  // Parses config.url in full whichever layer set it, including the default. Text that failed to
  // parse got through the scheme checks above and is refused here.
  ORVIK_TRY(check_url(config.url));
  return config;
}

Expected<void, ConfigError> check_url(std::string_view url) {
  const auto parsed = orvik::url::parse(url);
  if (parsed) return {};
  return Unexpected(ConfigError{ConfigErrorKind::InvalidUrl,
                                "Invalid API URL: " + std::string(parsed.error().description())});
}

Expected<void, ConfigError> check_url_scheme(std::string_view url, std::string_view place) {
  const auto parsed = orvik::url::parse(url);
  // A URL that parses with an http or https scheme passes, and so does text that does not parse at
  // all.
  if (!parsed || orvik::url::is_http_scheme(parsed->scheme())) return {};
  return Unexpected(
      ConfigError{ConfigErrorKind::InvalidUrl, "Invalid API URL: " + std::string(place) +
                                                   " must be an http or https URL, not '" +
                                                   orvik::url::mask_user_info(url) + "'"});
}

// For example, a record with a token, no tenant and no client id gives "..., auth_token='***',
// tenant=None, tls_no_verify=false, oauth=None)".
std::string masked_repr(const OrvikClientConfig& config) {
  std::string text = "OrvikConfig(url='" + orvik::url::mask_request_url(config.url) + "'";
  text += ", timeout_seconds=" + std::to_string(config.timeout_seconds);
  text += ", auth_token=";
  text += config.auth_token ? "'***'" : "None";
  text += ", tenant=";
  text += config.tenant ? "'" + *config.tenant + "'" : std::string("None");
  text += ", tls_no_verify=";
  text += config.tls_no_verify ? "true" : "false";
  text += ", oauth=";
  text += config.oauth_client_id ? "configured" : "None";
  text += ")";
  return text;
}

}  // namespace orvik::config
