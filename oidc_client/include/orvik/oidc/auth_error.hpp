#pragma once

#include <string>
#include <variant>

#include "orvik/expected.hpp"

namespace orvik::oidc {

// Why a token could not be had: a closed set of kinds, each with its own
// display text. Messages never carry a token, a refresh token or a secret.
struct AuthError {
  struct Message {
    std::string message;
  };
  struct TokenRequest {
    std::string message;
  };
  struct Discovery {
    std::string message;
  };
  struct NoTokenEndpoint {};
  // The caller's stop check ended a request: no failure of the grant,
  // passed on unchanged.
  struct Interrupted {};
  using Kind = std::variant<Message, TokenRequest, Discovery, NoTokenEndpoint, Interrupted>;

  Kind kind;
  // A discovery or token request was redirected to another origin and
  // refused to follow: the text names both origins.
  bool refused_other_origin = false;
  // The token endpoint answered "invalid_grant": the grant it was given (a
  // refresh token) is invalid, expired or revoked, and will be refused again.
  bool invalid_grant = false;

  bool interrupted() const noexcept { return std::holds_alternative<Interrupted>(kind); }

  std::string display() const {
    struct Visitor {
      std::string operator()(const Message& e) const { return e.message; }
      std::string operator()(const TokenRequest& e) const {
        return "Failed fetching token: " + e.message;
      }
      std::string operator()(const Discovery& e) const {
        return "OIDC discovery failed: " + e.message;
      }
      std::string operator()(const NoTokenEndpoint&) const {
        return "No token endpoint configured: set token_endpoint, issuer, or authorize_endpoint";
      }
      std::string operator()(const Interrupted&) const { return "request interrupted"; }
    };
    return std::visit(Visitor{}, kind);
  }
};

}  // namespace orvik::oidc
