/*
 * Finds the token URL from the settings in a fixed order and, for an issuer, fetches the discovery
 * document with a GET that follows only same-origin redirects. Every discovery failure except a
 * stop becomes a Discovery error. Its text shows the URL with the password masked.
 */
#include "orvik/oidc/token_endpoint.hpp"

#include <nlohmann/json.hpp>

#include <utility>
#include <variant>

#include "orvik/http/http_error.hpp"
#include "orvik/url/mask_password.hpp"
#include "orvik/url/url.hpp"

namespace orvik::oidc {
namespace {

using nlohmann::json;

AuthError discovery_failure(std::string message) {
  return AuthError{AuthError::Discovery{std::move(message)}};
}

// The parser's text without the library's "[json.exception...] " tag.
std::string parse_error_text(const json::parse_error& error) {
  // The tag is cut only when the text starts with '[' and contains "] "; any other text is kept
  // whole.
  std::string_view text = error.what();
  if (auto tag_end = text.find("] ");
      !text.empty() && text.front() == '[' && tag_end != std::string_view::npos) {
    text.remove_prefix(tag_end + 2);
  }
  return std::string(text);
}

Expected<std::string, AuthError> discover_token_endpoint(std::string_view issuer,
                                                         const http::Client& client,
                                                         const http::StopCheck& should_stop) {
  const std::string url = discovery_url(issuer);
  // The masked form goes only into failure texts; the request still goes to the full URL.
  const std::string shown = orvik::url::mask_request_url(url);

  http::Request request;
  request.method = "GET";
  request.url = url;
  request.should_stop = should_stop;
  // The document names the token URL that grants go to: only the issuer's
  // origin speaks for it.
  request.redirects = http::Redirects::SameOriginOnly;
  Expected<http::Response, http::HttpError> sent = client.send(request);
  if (!sent) {
    // A stop is checked first so that it is passed on as Interrupted and not reported as a
    // discovery failure.
    if (sent.error().kind == http::ErrorKind::Interrupted)
      return Unexpected(AuthError{AuthError::Interrupted{}});
    AuthError failure = discovery_failure("failed to reach OIDC issuer at " + shown + ": " +
                                          sent.error().display_with_source());
    // The flag is copied from the HTTP error so callers can tell a refused redirect to another
    // origin from other failures.
    failure.refused_other_origin = sent.error().refused_other_origin;
    return Unexpected(std::move(failure));
  }

  // Whatever the status, the body is read as the document: some providers
  // serve it with an odd status.
  auto body = sent->bytes();
  if (!body) {
    return Unexpected(discovery_failure("invalid OIDC discovery response from " + shown + ": " +
                                        body.error().display_with_source()));
  }
  json document;
  try {
    document = json::parse(*body);
  } catch (const json::parse_error& error) {
    return Unexpected(discovery_failure("invalid OIDC discovery response from " + shown + ": " +
                                        http::kind_text(http::ErrorKind::Decode) + ": " +
                                        parse_error_text(error)));
  }

  // A document that is not an object, or whose token_endpoint is a number, an array or missing,
  // gets the same missing-field error.
  if (document.is_object()) {
    auto endpoint = document.find("token_endpoint");
    if (endpoint != document.end() && endpoint->is_string()) return endpoint->get<std::string>();
  }
  return Unexpected(discovery_failure("OIDC discovery document missing 'token_endpoint' field"));
}

}  // namespace

std::string discovery_url(std::string_view issuer) {
  return url::append_path(issuer, "/.well-known/openid-configuration");
}

Expected<std::string, AuthError> resolve_token_endpoint(const OAuthConfig& config,
                                                        const http::Client& client,
                                                        const http::StopCheck& should_stop) {
  // A configured token endpoint is returned as given without any check. An issuer makes any
  // authorize endpoint unused, even when discovery fails.
  if (config.token_endpoint) return *config.token_endpoint;
  if (config.issuer) return discover_token_endpoint(*config.issuer, client, should_stop);
  if (config.authorize_endpoint) return *config.authorize_endpoint;
  return Unexpected(AuthError{AuthError::NoTokenEndpoint{}});
}

}  // namespace orvik::oidc
