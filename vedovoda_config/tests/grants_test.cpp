/*
 * Checks that the refresh grant and the client-credentials grant both report a stop requested
 * through the StopCheck as an interrupted error, and an ordinary connection failure as not
 * interrupted. The issuer points at port 1 on the loopback address, so each request fails at once.
 */
#include <orvik/vedovoda/grants.hpp>

#include <gtest/gtest.h>

#include <string>

namespace orvik::vedovoda {
namespace {

// Nothing listens on port 1: a grant that goes out fails at once.
const OidcConfig kContext{"http://127.0.0.1:1", "app", std::nullopt, "secret"};

TEST(StoreGrants, AGrantItsCallStoppedIsInterruptedNotFailed) {
  const http::ClientRef client = http::Client::create({}).value();
  for (const bool stopped : {true, false}) {
    const http::StopCheck check(std::function<bool()>{});
    if (stopped) check.stop();
    const auto refreshed = refresh_access_token(kContext, "rt", *client, UtcInstant::now(), check);
    const auto granted =
        client_credentials_token(kContext, "secret", *client, UtcInstant::now(), check);
    for (const auto* result : {&refreshed, &granted}) {
      ASSERT_FALSE(result->has_value());
      EXPECT_EQ(result->error().interrupted(), stopped) << result->error().display();
    }
  }
}

}  // namespace
}  // namespace orvik::vedovoda
