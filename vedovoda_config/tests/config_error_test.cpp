/*
 * Checks how ConfigError renders itself and where the configuration directory is found. Each error
 * kind displays its context message, then ": " and the cause, with " at line L column C" added
 * only when the YAML mark is present. The directory is taken from the given home, then from the
 * password database when home is null or empty. With neither it is a Message error, and
 * config_dir() reads home from the environment.
 */
#include <orvik/vedovoda/config_error.hpp>
#include <orvik/vedovoda/store.hpp>

#include <gtest/gtest.h>

#include <pwd.h>

#include <cerrno>

namespace orvik::vedovoda {
namespace {

// In the second io case the IoError's own text replaces the code's message, and the auth cases
// show the AuthError's text after the context.
TEST(ConfigErrorDisplay, MessageAndSourceExceptForMessage) {
  // Built from a real errno, so the expected text uses the code's own message rather than a
  // literal.
  const IoError not_found = IoError::from_errno(ENOENT);
  struct Case {
    ConfigError error;
    std::string text;
  };
  for (const Case& c : {
           Case{ConfigError::message("cannot determine home directory"),
                "cannot determine home directory"},
           Case{ConfigError::io("failed to read /s/config", not_found),
                "failed to read /s/config: " + not_found.code.message()},
           Case{ConfigError::io("failed to create temp file in /s",
                                IoError{std::make_error_code(std::errc::file_exists),
                                        "too many temporary files exist"}),
                "failed to create temp file in /s: too many temporary files exist"},
           Case{ConfigError::parse("failed to parse /s/config",
                                   YamlError{"duplicate key 'a'", YamlMark{2, 1}}),
                "failed to parse /s/config: duplicate key 'a' at line 2 column 1"},
           Case{ConfigError::serialize("failed to serialize credentials",
                                       YamlError{"invalid UTF-8", std::nullopt}),
                "failed to serialize credentials: invalid UTF-8"},
           Case{ConfigError::auth("token refresh failed",
                                  oidc::AuthError{oidc::AuthError::TokenRequest{"Request failed"}}),
                "token refresh failed: Failed fetching token: Request failed"},
           Case{ConfigError::auth("client credentials token exchange failed",
                                  oidc::AuthError{oidc::AuthError::NoTokenEndpoint{}}),
                "client credentials token exchange failed: No token endpoint configured: set "
                "token_endpoint, issuer, or authorize_endpoint"},
       }) {
    EXPECT_EQ(c.error.display(), c.text);
  }
}

TEST(ConfigErrorDisplay, RecordsWhereItWasMadeWithoutShowingIt) {
  const auto error = ConfigError::message("cannot determine home directory");
  // file_name may be a full path, so only its ending is compared.
  EXPECT_TRUE(std::string_view(error.where().file_name()).ends_with("config_error_test.cpp"));
  EXPECT_GT(error.where().line(), 0u);
  // The recorded location is kept out of what display() shows.
  EXPECT_EQ(error.display().find("config_error_test"), std::string::npos);
}

TEST(ConfigDir, IsDotVedovodaInTheHomeDirectory) {
  auto from_home = config_dir_from("/home/someone", 12345);
  ASSERT_TRUE(from_home.has_value());
  EXPECT_EQ(*from_home, std::filesystem::path("/home/someone/.vedovoda"));
}

TEST(ConfigDir, FallsBackToThePasswordDatabase) {
  const passwd* me = ::getpwuid(::getuid());
  // The expectation is built from this entry, so a user without one skips rather than fails.
  if (me == nullptr || me->pw_dir == nullptr || *me->pw_dir == '\0') {
    GTEST_SKIP() << "this user has no entry in the password database";
  }
  // A null pointer and an empty string both count as no home and must reach the password database
  // for the same uid.
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    auto dir = config_dir_from(home, ::getuid());
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(*dir, std::filesystem::path(me->pw_dir) / ".vedovoda");
  }
}

TEST(ConfigDir, NoHomeAnywhereIsAMessageError) {
  // A user id that no password database holds.
  const uid_t nobody_known = 0x7FFFFFF0;
  // Guards the premise: if this id resolved, the fallback branch would be tested instead.
  ASSERT_EQ(::getpwuid(nobody_known), nullptr);
  auto dir = config_dir_from(nullptr, nobody_known);
  ASSERT_FALSE(dir.has_value());
  EXPECT_TRUE(dir.error().is<ConfigError::Message>());
  EXPECT_EQ(dir.error().display(), "cannot determine home directory");
}

TEST(ConfigDir, ReadsHomeFromTheEnvironment) {
  const char* home = std::getenv("HOME");
  // The expected path is built from HOME, so the test skips when HOME is unset or empty.
  if (home == nullptr || *home == '\0') GTEST_SKIP() << "HOME is not set";
  auto dir = config_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, std::filesystem::path(home) / ".vedovoda");
}

}  // namespace
}  // namespace orvik::vedovoda
