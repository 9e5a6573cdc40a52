/*
 * Reads the answer of a token endpoint in a fixed order: the media type is checked when a
 * Content-Type header exists, an empty body is refused, and the body is parsed as JSON without
 * exceptions. Then a 200 answer must have the token shape and any other status must have the error
 * shape. Any body that fits neither shape becomes Unreadable. The member readers share one rule: a
 * missing or null member counts as absent, while a member of another type fails the whole read.
 */
#include "token_answer.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace orvik::oidc {
namespace {

using nlohmann::json;

// The media type without parameters, lower-cased and trimmed.
std::string media_type(std::string_view content_type) {
  // With no ';' the find gives npos and the whole header is kept, so "Application/JSON;
  // charset=utf-8" and " application/json" both become "application/json".
  std::string_view type = content_type.substr(0, content_type.find(';'));
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!type.empty() && blank(type.front())) type.remove_prefix(1);
  while (!type.empty() && blank(type.back())) type.remove_suffix(1);
  std::string lowered(type);
  // Each char goes through unsigned char, since std::tolower on a negative char value is
  // undefined.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// A member that must be text when present; null counts as absent.
bool read_optional_text(const json& object, const char* name, std::optional<std::string>& out) {
  auto member = object.find(name);
  if (member == object.end() || member->is_null()) return true;
  if (!member->is_string()) return false;
  out = member->get<std::string>();
  return true;
}

// A required text member: a missing, null or non-string member fails.
bool read_text(const json& object, const char* name, std::string& out) {
  std::optional<std::string> value;
  if (!read_optional_text(object, name, value) || !value) return false;
  out = std::move(*value);
  return true;
}

std::optional<TokenAnswer> token_from(const json& document) {
  if (!document.is_object()) return std::nullopt;
  TokenAnswer answer;
  if (!read_text(document, "access_token", answer.access_token) ||
      !read_text(document, "token_type", answer.token_type) ||
      !read_optional_text(document, "refresh_token", answer.refresh_token)) {
    return std::nullopt;
  }
  auto expires_in = document.find("expires_in");
  if (expires_in != document.end() && !expires_in->is_null()) {
    // Only a non-negative integer passes, so -1 or 3600.5 fails the whole answer rather than just
    // dropping the lifetime.
    if (!expires_in->is_number_unsigned()) return std::nullopt;
    answer.expires_in = expires_in->get<std::uint64_t>();
  }
  return answer;
}

std::optional<TokenRequestFailure::ErrorAnswer> error_from(const json& document) {
  if (!document.is_object()) return std::nullopt;
  TokenRequestFailure::ErrorAnswer answer;
  if (!read_text(document, "error", answer.error) ||
      !read_optional_text(document, "error_description", answer.error_description) ||
      !read_optional_text(document, "error_uri", answer.error_uri)) {
    return std::nullopt;
  }
  return answer;
}

}  // namespace

std::string TokenRequestFailure::description() const {
  struct Visitor {
    std::string operator()(const ErrorAnswer& e) const {
      std::string text = e.error;
      // For example, error "invalid_grant" with description "expired" gives "Server returned error
      // response: invalid_grant: expired".
      if (e.error_description) text += ": " + *e.error_description;
      if (e.error_uri) text += " / See " + *e.error_uri;
      return "Server returned error response: " + text;
    }
    std::string operator()(const NoAnswer&) const { return "Request failed"; }
    std::string operator()(const Unreadable&) const { return "Failed to parse server response"; }
    std::string operator()(const Other& e) const { return "Other error: " + e.message; }
  };
  return std::visit(Visitor{}, kind);
}

Expected<TokenAnswer, TokenRequestFailure> read_token_answer(
    int status, std::optional<std::string_view> content_type, std::string_view body) {
  // An absent header skips this check, so a body sent without Content-Type is still parsed.
  if (content_type && media_type(*content_type) != "application/json") {
    return Unexpected(TokenRequestFailure{
        TokenRequestFailure::Other{"Unexpected response Content-Type: \"" +
                                   std::string(*content_type) + "\", should be application/json"}});
  }
  if (body.empty()) {
    return Unexpected(
        TokenRequestFailure{TokenRequestFailure::Other{"Server returned empty response body"}});
  }
  json document = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded())
    return Unexpected(TokenRequestFailure{TokenRequestFailure::Unreadable{}});
  // A 200 without the token shape, or another status whose body is a token rather than an error
  // answer, falls through to Unreadable.
  if (status == 200) {
    if (auto token = token_from(document)) return std::move(*token);
  } else if (auto error = error_from(document)) {
    return Unexpected(TokenRequestFailure{std::move(*error)});
  }
  return Unexpected(TokenRequestFailure{TokenRequestFailure::Unreadable{}});
}

}  // namespace orvik::oidc
