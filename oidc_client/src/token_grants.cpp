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

AuthError token_request_failure(const TokenRequestFailure& failure) {
  return AuthError{AuthError::TokenRequest{failure.description()}};
}

// Sends one token request with the grant's own form fields and reads the
// answer. Client authentication is the same for every grant: a confidential
// client must authenticate on refresh as well (RFC 6749 section 6).
AuthResult<TokenAnswer> request_token(const OAuthConfig& config, std::vector<FormField> fields,
                                      const http::Client& client) {
  AuthResult<std::string> endpoint = resolve_token_endpoint(config, client);
  if (auto* error = std::get_if<AuthError>(&endpoint)) return std::move(*error);
  std::string& url = std::get<std::string>(endpoint);
  if (auto fault = url_parse_error(url)) {
    return AuthError{AuthError::Message{"Token endpoint URL is invalid: " + *fault}};
  }

  http::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Accept", "application/json"}};
  if (config.client_secret) {
    request.headers.emplace_back("Authorization",
                                 basic_authorization(config.client_id, *config.client_secret));
  } else {
    fields.emplace_back("client_id", config.client_id);
  }
  request.body = form_body(fields);

  http::SendResult sent = client.send(request);
  if (const auto* error = std::get_if<http::HttpError>(&sent)) {
    if (error->kind == http::ErrorKind::Builder) {
      return token_request_failure({TokenRequestFailure::Other{error->display_with_source()}});
    }
    return token_request_failure({TokenRequestFailure::NoAnswer{}});
  }
  const auto& response = std::get<http::Response>(sent);
  if (response.body_error) return token_request_failure({TokenRequestFailure::NoAnswer{}});

  auto answer = read_token_answer(response.status, response.header("Content-Type"), response.body);
  if (auto* failure = std::get_if<TokenRequestFailure>(&answer)) {
    return token_request_failure(*failure);
  }
  return std::get<TokenAnswer>(std::move(answer));
}

}  // namespace

AuthResult<ClientCredentialsToken> client_credentials_token(const OAuthConfig& config,
                                                            const http::Client& client) {
  std::vector<FormField> fields = {{"grant_type", "client_credentials"}};
  if (config.scopes && !config.scopes->empty()) {
    std::string scope = config.scopes->front();
    for (std::size_t i = 1; i < config.scopes->size(); ++i) scope += ' ' + (*config.scopes)[i];
    fields.emplace_back("scope", std::move(scope));
  }
  AuthResult<TokenAnswer> answer = request_token(config, std::move(fields), client);
  if (auto* error = std::get_if<AuthError>(&answer)) return std::move(*error);
  auto& token = std::get<TokenAnswer>(answer);
  return ClientCredentialsToken{std::move(token.access_token), token.expires_in};
}

AuthResult<RefreshedToken> refresh_token(const OAuthConfig& config, std::string_view refresh_token,
                                         const http::Client& client) {
  std::vector<FormField> fields = {{"grant_type", "refresh_token"},
                                   {"refresh_token", std::string(refresh_token)}};
  AuthResult<TokenAnswer> answer = request_token(config, std::move(fields), client);
  if (auto* error = std::get_if<AuthError>(&answer)) return std::move(*error);
  auto& token = std::get<TokenAnswer>(answer);
  return RefreshedToken{std::move(token.access_token), std::move(token.refresh_token),
                        token.expires_in};
}

}  // namespace orvik::oidc
