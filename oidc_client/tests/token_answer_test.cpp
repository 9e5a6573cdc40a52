/*
 * Checks how read_token_answer turns an HTTP status, an optional Content-Type and a body into a
 * token or a failure. The outcome helper reduces each result to the failure's description, or to
 * "token" on success, so the table of cases compares one string each. The cases cover reading the
 * members, optional members that are missing or null, Content-Type matching, standard error
 * answers with and without description and URI, malformed token members, an empty body and
 * non-JSON content types.
 */
#include "token_answer.hpp"

#include <gtest/gtest.h>

namespace orvik::oidc {
namespace {

constexpr std::string_view kJson = "application/json";

// The failure's description, or "token" when the answer was accepted.
std::string outcome(int status, std::optional<std::string_view> content_type,
                    std::string_view body) {
  auto answer = read_token_answer(status, content_type, body);
  // A failed answer yields its description(), so the cases below compare the exact user-visible
  // text.
  if (!answer) return answer.error().description();
  return "token";
}

TEST(TokenAnswer, ReadsTheMembersOfASuccessfulAnswer) {
  auto answer = read_token_answer(
      200, kJson,
      R"({"access_token":"at","token_type":"Bearer","expires_in":3600,"refresh_token":"rt","scope":"a b"})");
  ASSERT_TRUE(answer.has_value());
  const auto& token = answer.value();
  EXPECT_EQ(token.access_token, "at");
  EXPECT_EQ(token.token_type, "Bearer");
  EXPECT_EQ(token.refresh_token, "rt");
  EXPECT_EQ(token.expires_in, 3600u);
}

TEST(TokenAnswer, OptionalMembersMayBeMissingOrNull) {
  for (std::string_view body : {R"({"access_token":"at","token_type":"mac"})",
                                R"({"access_token":"at","token_type":"x","expires_in":null,
                                    "refresh_token":null})"}) {
    // Mixed case and a charset parameter are still accepted as JSON.
    auto answer = read_token_answer(200, "Application/JSON; charset=utf-8", body);
    ASSERT_TRUE(answer.has_value()) << body;
    // A null expires_in or refresh_token reads as absent, the same as a missing member.
    EXPECT_FALSE(answer.value().expires_in);
    EXPECT_FALSE(answer.value().refresh_token);
  }
  // An answer without Content-Type is read as JSON.
  EXPECT_EQ(outcome(200, std::nullopt, R"({"access_token":"at","token_type":"Bearer"})"), "token");
}

TEST(TokenAnswer, FailureDescriptions) {
  struct Case {
    int status;
    std::optional<std::string_view> content_type;
    std::string_view body;
    std::string description;
  };
  // One text covers every answer that is neither a valid token nor a standard error answer: a
  // wrong status, a non-string error, a missing or mistyped member, an expires_in that is a
  // string, negative or fractional, a non-object, or broken JSON.
  const std::string unreadable = "Failed to parse server response";
  const Case cases[] = {
      // Only 200 carries a token; a token under another status is no error
      // answer either.
      {201, kJson, R"({"access_token":"at","token_type":"Bearer"})", unreadable},
      {400, kJson, R"({"error":"invalid_grant"})", "Server returned error response: invalid_grant"},
      {401, kJson,
       R"({"error":"invalid_client","error_description":"Client authentication failed",
           "error_uri":"https://idp/errors"})",
       "Server returned error response: invalid_client: Client authentication failed / See "
       "https://idp/errors"},
      {500, kJson, R"({"message":"internal"})", unreadable},
      {400, kJson, R"({"error":7})", unreadable},
      {200, kJson, R"({"token_type":"Bearer"})", unreadable},
      {200, kJson, R"({"access_token":"at"})", unreadable},
      {200, kJson, R"({"access_token":1,"token_type":"Bearer"})", unreadable},
      {200, kJson, R"({"access_token":"at","token_type":"Bearer","expires_in":"3600"})",
       unreadable},
      {200, kJson, R"({"access_token":"at","token_type":"Bearer","expires_in":-1})", unreadable},
      {200, kJson, R"({"access_token":"at","token_type":"Bearer","expires_in":1.5})", unreadable},
      {200, kJson, R"(["at"])", unreadable},
      {200, kJson, "{not json", unreadable},
      {200, kJson, "", "Other error: Server returned empty response body"},
      {200, "text/plain", "access_token=at",
       "Other error: Unexpected response Content-Type: \"text/plain\", should be "
       "application/json"},
      {404, "text/html; charset=utf-8", "<html></html>",
       "Other error: Unexpected response Content-Type: \"text/html; charset=utf-8\", should be "
       "application/json"},
  };
  for (const Case& c : cases) {
    // The status and body are streamed into the message so a failing row can be told apart.
    EXPECT_EQ(outcome(c.status, c.content_type, c.body), c.description)
        << c.status << " " << c.body;
  }
}

TEST(TokenAnswer, NoAnswerReadsAsRequestFailed) {
  // NoAnswer, the case where no HTTP answer arrived, has its own fixed text.
  EXPECT_EQ(TokenRequestFailure{TokenRequestFailure::NoAnswer{}}.description(), "Request failed");
}

}  // namespace
}  // namespace orvik::oidc
