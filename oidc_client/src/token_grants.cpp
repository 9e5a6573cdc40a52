/*
 * Runs both grants through one request path. Each grant builds its own form fields, then
 * request_token resolves and checks the token URL, adds client authentication, POSTs the form and
 * reads the answer. Every failure becomes an AuthError. A stop becomes Interrupted,
 * request-building and redirect failures carry the HTTP text, other transport failures and body
 * read errors become NoAnswer, and an answer failure keeps its description.
 */
#include "orvik/oidc/token_grants.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "form_encoding.hpp"
#include "orvik/http/http_error.hpp"
#include "orvik/oidc/token_endpoint.hpp"
#include "token_answer.hpp"
#include "url_check.hpp"

namespace orvik::oidc {
namespace {

// The flag is set only for an error answer whose error is exactly "invalid_grant"; NoAnswer,
// Unreadable and Other leave it false.
AuthError token_request_failure(const TokenRequestFailure& failure) {
  AuthError error{AuthError::TokenRequest{failure.description()}};
  const auto* answer = std::get_if<TokenRequestFailure::ErrorAnswer>(&failure.kind);
  error.invalid_grant = answer != nullptr && answer->error == "invalid_grant";
  return error;
}

// Sends one token request with the grant's own form fields and reads the
// answer. Client authentication is the same for every grant: a confidential
// client must authenticate on refresh as well (RFC 6749 section 6).
Expected<TokenAnswer, AuthError> request_token(const OAuthConfig& config,
                                               std::vector<FormField> fields,
                                               const http::Client& client,
                                               const http::StopCheck& should_stop) {
  ORVIK_TRY_ASSIGN(std::string url, resolve_token_endpoint(config, client, should_stop));
  // A configured token or authorize endpoint arrives here unchecked, so "not a url" is refused
  // here before any request is sent.
  if (auto fault = url_parse_error(url)) {
    return Unexpected(AuthError{AuthError::Message{"Token endpoint URL is invalid: " + *fault}});
  }

  http::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Accept", "application/json"}};
  // A client with a secret does not also send client_id in the form. Because fields is taken by
  // value, appending here leaves the caller's vector unchanged.
  if (config.client_secret) {
    request.headers.emplace_back("Authorization",
                                 basic_authorization(config.client_id, *config.client_secret));
  } else {
    fields.emplace_back("client_id", config.client_id);
  }
  request.body = form_body(fields);
  request.should_stop = should_stop;
  // A 307 or 308 would send the grant (a secret or a refresh token) again
  // to wherever it points, and its token would be taken as the issuer's.
  request.redirects = http::Redirects::SameOriginOnly;

  Expected<http::Response, http::HttpError> sent = client.send(request);
  if (!sent) {
    if (sent.error().kind == http::ErrorKind::Interrupted)
      return Unexpected(AuthError{AuthError::Interrupted{}});
    // Only these two kinds keep the HTTP error's text, and only they copy the flag for a refused
    // other origin.
    if (sent.error().kind == http::ErrorKind::Builder ||
        sent.error().kind == http::ErrorKind::Redirect) {
      AuthError failure =
          token_request_failure({TokenRequestFailure::Other{sent.error().display_with_source()}});
      failure.refused_other_origin = sent.error().refused_other_origin;
      return Unexpected(std::move(failure));
    }
    // Other transport failures such as connection, TLS or time limit keep no detail, only "Request
    // failed".
    return Unexpected(token_request_failure({TokenRequestFailure::NoAnswer{}}));
  }
  const http::Response& response = *sent;
  // An answer that arrived but whose body could not be read is treated like no answer at all.
  if (response.body_error)
    return Unexpected(token_request_failure({TokenRequestFailure::NoAnswer{}}));

  auto answer = read_token_answer(response.status, response.header("Content-Type"), response.body);
  if (!answer) return Unexpected(token_request_failure(answer.error()));
  return std::move(answer).value();
}

}  // namespace

Expected<ClientCredentialsToken, AuthError> client_credentials_token(
    const OAuthConfig& config, const http::Client& client, const http::StopCheck& should_stop) {
  std::vector<FormField> fields = {{"grant_type", "client_credentials"}};
  // An unset or empty scope list sends no scope field; {"read", "write"} sends "read write".
  if (config.scopes && !config.scopes->empty()) {
    std::string scope = config.scopes->front();
    for (std::size_t i = 1; i < config.scopes->size(); ++i) scope += ' ' + (*config.scopes)[i];
    fields.emplace_back("scope", std::move(scope));
  }
  ORVIK_TRY_ASSIGN(TokenAnswer token,
                   request_token(config, std::move(fields), client, should_stop));
  // The token_type and any refresh_token of the answer are dropped here.
  return ClientCredentialsToken{std::move(token.access_token), token.expires_in};
}

Expected<RefreshedToken, AuthError> refresh_token(const OAuthConfig& config,
                                                  std::string_view refresh_token,
                                                  const http::Client& client,
                                                  const http::StopCheck& should_stop) {
  std::vector<FormField> fields = {{"grant_type", "refresh_token"},
                                   {"refresh_token", std::string(refresh_token)}};
  ORVIK_TRY_ASSIGN(TokenAnswer token,
                   request_token(config, std::move(fields), client, should_stop));
  // The refresh token is absent when the answer had none or had null.
  return RefreshedToken{std::move(token.access_token), std::move(token.refresh_token),
                        token.expires_in};
}

}  // namespace orvik::oidc
