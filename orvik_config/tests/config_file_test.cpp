/*
 * Checks which configuration file load picks and how errors in that file are reported.
 * ConfigFileSearch covers the search: a local entry, the home file, an explicit config path
 * searched upward from the working directory, and paths that are refused. ConfigFileErrors covers
 * type errors that name the key, file and line, invalid TOML, files that are not UTF-8, and an
 * environment value laid over a bad file value. Both rely on the fixture: loaded() for the record,
 * load_config() for the raw result, and server_ and server_calls_ to see whether the tool's server
 * was asked.
 */
#include <gtest/gtest.h>

#include <string>

#include "config_fixture.hpp"

namespace orvik::config {
namespace {

using testing_support::ConfigFixture;
namespace fs = std::filesystem;

class ConfigFileSearch : public ConfigFixture {
 protected:
  // Sets only engine.tenant, so each test tells files apart by the tenant that comes out.
  void write_engine(const fs::path& path, const std::string& tenant) {
    test_support::write_file(path, "[engine]\ntenant = \"" + tenant + "\"\n");
  }
};

TEST_F(ConfigFileSearch, HomeFileIsReadWhenNothingElseIsThere) {
  write_engine(home_file(), "home");
  EXPECT_EQ(loaded().tenant, "home");
}

// Files are not merged with one another: the home file's timeout of 5 is dropped and the default
// of 120 remains.
TEST_F(ConfigFileSearch, LocalFileHidesTheHomeFileWhole) {
  test_support::write_file(home_file(), "[engine]\ntenant = \"home\"\ntimeout_seconds = 5\n");
  write_engine(local_file(), "local");
  const OrvikClientConfig config = loaded();
  EXPECT_EQ(config.tenant, "local");
  EXPECT_EQ(config.timeout_seconds, 120u);
}

// A directory at the local path does not count as a file. The search then goes upward to work_,
// and that file wins over the home file.
TEST_F(ConfigFileSearch, LocalEntryThatIsNoFileLeadsTheSearchUpwards) {
  fs::create_directories(local_file());
  write_engine(work_ / "orvik.toml", "parent");
  write_engine(home_file(), "home");
  EXPECT_EQ(loaded().tenant, "parent");
}

// A local entry that is no file, with nothing found above it, also keeps the home file from being
// read.
TEST_F(ConfigFileSearch, LocalEntryWithNoFileAboveMeansNoFileAtAll) {
  fs::create_directories(local_file());
  write_engine(home_file(), "home");
  EXPECT_EQ(loaded().tenant, std::nullopt);
}

// Without a local entry, no upward search takes place and the home file is used.
TEST_F(ConfigFileSearch, ParentFileAloneIsNotLookedFor) {
  write_engine(work_ / "orvik.toml", "parent");
  write_engine(home_file(), "home");
  EXPECT_EQ(loaded().tenant, "home");
}

// A directory in the home file's place gives the default record, with no error.
TEST_F(ConfigFileSearch, HomeEntryThatIsNoFileIsIgnored) {
  fs::create_directories(home_file());
  EXPECT_EQ(loaded(), OrvikClientConfig{});
}

// The nearest match walking upward from cwd_ wins, and the local file is ignored. First only work_
// has the file; once cwd_ has one too, that one is read.
TEST_F(ConfigFileSearch, RelativeConfigPathIsSearchedFromTheWorkingDirectoryUp) {
  write_engine(work_ / "settings" / "engine.toml", "parent");
  write_engine(local_file(), "local");
  EXPECT_EQ(loaded("settings/engine.toml").tenant, "parent");
  write_engine(cwd_ / "settings" / "engine.toml", "nearest");
  EXPECT_EQ(loaded("settings/engine.toml").tenant, "nearest");
}

TEST_F(ConfigFileSearch, AbsoluteConfigPathIsUsedWhenItIsAFile) {
  write_engine(root_ / "elsewhere.toml", "absolute");
  EXPECT_EQ(loaded((root_ / "elsewhere.toml").string()).tenant, "absolute");
}

// A missing relative path, a missing absolute path, a directory and the empty string each fail
// with FileNotFound. The message quotes the path exactly as given.
TEST_F(ConfigFileSearch, ConfigPathFoundNowhereIsAnError) {
  write_engine(local_file(), "local");
  write_engine(home_file(), "home");
  for (const std::string& path : {std::string("missing.toml"), (root_ / "missing.toml").string(),
                                  root_.string(), std::string("")}) {
    const auto result = load_config(path);
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_EQ(result.error().kind, ConfigErrorKind::FileNotFound);
    EXPECT_NE(result.error().message.find("configuration file not found: " + path),
              std::string::npos)
        << result.error().message;
  }
}

// The system would read the path only up to the NUL and find the file named
// before it.
TEST_F(ConfigFileSearch, ConfigPathHoldingANulIsRefusedBeforeAnythingIsRead) {
  write_engine(cwd_ / "other.toml", "cut short");
  write_engine(root_ / "other.toml", "cut short");
  // The explicit length of 10 keeps the NUL inside the string instead of ending it there.
  const std::string tail("\0-not-this", 10);
  for (const std::string& path : {"other.toml" + tail, (root_ / "other.toml").string() + tail}) {
    const auto result = load_config(path);
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_EQ(result.error(), (ConfigError{ConfigErrorKind::InvalidPath,
                                           "invalid config_path: embedded null byte"}));
  }
  // The path is refused before the tool's server is asked.
  EXPECT_EQ(server_calls_, 0);
}

// server_ is set so that a call to the tool would happen if the file error came late; the count
// stays 0.
TEST_F(ConfigFileSearch, ConfigPathErrorComesBeforeTheToolIsAsked) {
  server_ = "https://tool.example.com";
  EXPECT_FALSE(load_config("missing.toml").has_value());
  EXPECT_EQ(server_calls_, 0);
}

class ConfigFileErrors : public ConfigFixture {};

// Each fixture is valid TOML with one value of the wrong type. {file} becomes the local file's
// path, and the line is the one where the value was set.
TEST_F(ConfigFileErrors, WrongValuesNameKeyFileAndLine) {
  struct Case {
    std::string fixture;
    std::string message_tail;
  };
  const Case cases[] = {
      {"valid/timeout_text.toml",
       "engine.timeout_seconds (from {file}, line 3) must be a "
       "non-negative integer, not a text"},
      {"valid/timeout_negative.toml",
       "engine.timeout_seconds (from {file}, line 2) must be a "
       "non-negative integer, not a negative integer"},
      {"valid/timeout_fraction.toml",
       "engine.timeout_seconds (from {file}, line 2) must be a "
       "non-negative integer, not a fractional number"},
      {"valid/tls_integer.toml",
       "engine.tls_no_verify (from {file}, line 2) must be true or false, not an integer"},
      {"valid/url_date.toml",
       "engine.url (from {file}, line 2) must be a text, not a date or time"},
      {"valid/secret_integer.toml",
       "engine.oauth_client_secret (from {file}, line 2) must be a text, not an integer"},
      {"valid/engine_scalar.toml", "engine (from {file}, line 1) must be a table, not a text"},
      {"valid/scopes_mixed.toml",
       "engine.oauth_scopes[1] (from {file}, line 2) must be a text, not an integer"},
      {"valid/short_list.toml",
       "engine (from {file}, line 1) written as a list must hold all 11 "
       "fields in order, not 2"},
  };
  for (const auto& c : cases) {
    copy_fixture(c.fixture, local_file());
    const auto result = load_config();
    ASSERT_FALSE(result.has_value()) << c.fixture;
    EXPECT_EQ(result.error().kind, ConfigErrorKind::WrongType);
    std::string expected = "invalid configuration: " + c.message_tail;
    expected.replace(expected.find("{file}"), 6, local_file().string());
    EXPECT_EQ(result.error().message, expected);
    // The value itself never shows.
    EXPECT_EQ(result.error().message.find("918273645"), std::string::npos);
  }
}

TEST_F(ConfigFileErrors, WrongValueFailsEvenWhenTheUrlCameFromTheFile) {
  // Once this gave the default record silently, and with it the default
  // engine, no tenant and no token.
  copy_fixture("valid/timeout_text.toml", local_file());
  // With a server available, the type error in the file still fails the whole load instead of
  // giving a default record.
  server_ = "https://tool.example.com";
  EXPECT_FALSE(load_config().has_value());
}

// For each fixture, the message starts with the file name and a line, and shows neither the secret
// text nor a single quote. A valid URL in the environment does not rescue a file that is not valid
// TOML.
TEST_F(ConfigFileErrors, InvalidTomlNamesFileAndPositionButNoContent) {
  const std::string fixtures[] = {"invalid/unterminated_secret.toml", "invalid/bare_secret.toml",
                                  "invalid/duplicate_key.toml", "invalid/bad_escape.toml"};
  for (const auto& fixture : fixtures) {
    copy_fixture(fixture, local_file());
    set_variable("ORVIK_API_URL", "https://env.example.com");
    const auto result = load_config();
    ASSERT_FALSE(result.has_value()) << fixture;
    EXPECT_EQ(result.error().kind, ConfigErrorKind::InvalidToml);
    const std::string& message = result.error().message;
    EXPECT_EQ(message.rfind(
                  "configuration file " + local_file().string() + " is not valid TOML (line ", 0),
              0u)
        << message;
    EXPECT_EQ(message.find("s3cr3t"), std::string::npos) << message;
    EXPECT_EQ(message.find('\''), std::string::npos) << message;
  }
}

// An undecodable byte is reported as FileUnreadable, not InvalidToml, with no line given.
TEST_F(ConfigFileErrors, FileThatIsNotUtf8IsUnreadable) {
  test_support::write_file(home_file(), "[engine]\ntenant = \"\xFF\"\n");
  const auto result = load_config();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ConfigErrorKind::FileUnreadable);
  EXPECT_EQ(result.error().message,
            "cannot read configuration file " + home_file().string() + ": not UTF-8 text");
}

// The environment layer is merged over the file before the record is read, so its "45", read as an
// integer, replaces the bad text and no error remains.
TEST_F(ConfigFileErrors, EnvironmentValueOverAWrongFileValueRepairsIt) {
  copy_fixture("valid/timeout_text.toml", local_file());
  set_variable("ORVIK_API_TIMEOUT_SECONDS", "45");
  EXPECT_EQ(loaded().timeout_seconds, 45u);
}

}  // namespace
}  // namespace orvik::config
