#include "orvik/config/orvik_config.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "config_fixture.hpp"

namespace orvik::config {
namespace {

using testing_support::ConfigFixture;

class Resolve : public ConfigFixture {
 protected:
  Expected<OrvikClientConfig, ConfigError> resolve_with(const ConfigOptions& options) {
    return resolve(options, environment());
  }
};

TEST_F(Resolve, ArgumentsReplaceLoadedFieldsAndAbsentOnesKeepThem) {
  copy_fixture("valid/full.toml", local_file());
  set_variable("ORVIK_API_TENANT", "env-tenant");
  ConfigOptions options;
  options.timeout_seconds = 5;
  options.tls_no_verify = false;
  options.oauth_scopes = std::vector<std::string>{"one"};
  options.auth_token = "argument-token";
  const auto result = resolve_with(options);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->timeout_seconds, 5u);
  EXPECT_FALSE(result->tls_no_verify);
  EXPECT_EQ(result->oauth_scopes, std::vector<std::string>{"one"});
  EXPECT_EQ(result->auth_token, "argument-token");
  // Left out: the loaded value stays; there is no way to clear it.
  EXPECT_EQ(result->tenant, "env-tenant");
  EXPECT_EQ(result->oauth_client_secret, "file-secret");
}

TEST_F(Resolve, ConfigPathChoosesTheFile) {
  copy_fixture("valid/tenant_only.toml", work_ / "conf" / "engine.toml");
  ConfigOptions options;
  options.config_path = "conf/engine.toml";
  const auto result = resolve_with(options);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->tenant, "acme");
  options.config_path = "conf/missing.toml";
  EXPECT_EQ(resolve_with(options).error().kind, ConfigErrorKind::FileNotFound);
}

TEST_F(Resolve, FinalUrlIsCheckedButKeptAsWritten) {
  ConfigOptions options;
  options.url = "  HTTPS://Engine.Example.COM:443/base/../x  ";
  const auto result = resolve_with(options);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->url, "  HTTPS://Engine.Example.COM:443/base/../x  ");

  options.url = "engine.example.com/api";
  const auto relative = resolve_with(options);
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error(), (ConfigError{ConfigErrorKind::InvalidUrl,
                                           "Invalid API URL: relative URL without a base"}));
}

TEST_F(Resolve, InvalidUrlFromTheEnvironmentFailsOnlyTheExplicitConfiguration) {
  set_variable("ORVIK_API_URL", "https://exa mple.com");
  EXPECT_TRUE(load_config().has_value());
  EXPECT_EQ(resolve_with({}).error().message, "Invalid API URL: invalid domain character");
  ConfigOptions options;
  options.url = "https://fixed.example.com";
  EXPECT_TRUE(resolve_with(options).has_value());
}

// No request can go to a URL of another scheme, and its reading may hold no
// password where the writer meant one ("u:pw@host" is the scheme "u"): it is
// refused where it is set, that place named, and shown with all its possible
// user info hidden. Every source refuses it, the defaults' road (`load`)
// too; a text that does not parse is kept for the URL check.
TEST_F(Resolve, AUrlOfAnotherSchemeIsRefusedWhereItIsSet) {
  const std::string file = local_file().string();
  struct Case {
    const char* what;
    std::vector<EnvironmentVariable> variables;
    std::string file_text;
    std::optional<std::string> server;
    ConfigOptions options;
    std::string message;  // after "Invalid API URL: "; empty: accepted
  };
  ConfigOptions url_argument;
  url_argument.url = "u:s3cret@127.0.0.1:9";
  ConfigOptions authorize_argument;
  authorize_argument.oauth_authorize_endpoint = "FILE:u:s3cret@idp/authorize";
  ConfigOptions accepted;
  accepted.url = "HTTP:u:s3cret@127.0.0.1:9";
  accepted.oauth_issuer = "https://idp.example";
  const Case cases[] = {
      {"variable",
       {{"ORVIK_API_URL", "u:s3cret@127.0.0.1:9"}},
       "",
       std::nullopt,
       {},
       "engine.url (from ORVIK_API_URL) must be an http or https URL, not 'u:***@127.0.0.1:9'"},
      {"schemeless host and port",
       {{"orvik_api_oauth_issuer", "localhost:8080"}},
       "",
       std::nullopt,
       {},
       "engine.oauth_issuer (from orvik_api_oauth_issuer) must be an http or https URL, not "
       "'localhost:8080'"},
      {"file key",
       {},
       "[engine]\noauth_token_endpoint = 'ftp://u:s3cret@idp/token'\n",
       std::nullopt,
       {},
       "engine.oauth_token_endpoint (from " + file +
           ", line 2) must be an http or https URL, not 'ftp://***@idp/token'"},
      {"the tool's server",
       {},
       "",
       "ws://u:s3cret@tool.example",
       {},
       "engine.url (from the current vedovoda context's server) must be an http or https URL, "
       "not 'ws://***@tool.example'"},
      {"argument",
       {},
       "",
       std::nullopt,
       url_argument,
       "the argument url must be an http or https URL, not 'u:***@127.0.0.1:9'"},
      {"OAuth argument",
       {},
       "",
       std::nullopt,
       authorize_argument,
       "the argument oauth_authorize_endpoint must be an http or https URL, not "
       "'FILE:***@idp/authorize'"},
      {"http without slashes",
       {{"ORVIK_API_OAUTH_TOKEN_ENDPOINT", "https:idp/token"}},
       "",
       std::nullopt,
       accepted,
       ""},
      // The argument's URL leaves the tool's server unused.
      {"the tool's server under an argument", {}, "", "ws://u:s3cret@tool.example", accepted, ""},
  };
  for (const auto& c : cases) {
    variables_ = c.variables;
    server_ = c.server;
    std::filesystem::remove(local_file());
    if (!c.file_text.empty()) test_support::write_file(local_file(), c.file_text);
    const auto result = resolve_with(c.options);
    if (c.message.empty()) {
      EXPECT_TRUE(result.has_value()) << c.what << ": " << result.error().message;
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(),
              (ConfigError{ConfigErrorKind::InvalidUrl, "Invalid API URL: " + c.message}))
        << c.what;
    // The load of the default configuration refuses what the sources hold.
    EXPECT_EQ(load_config().has_value(), c.options.url || c.options.oauth_authorize_endpoint)
        << c.what;
  }
}

// The URL Standard strips blanks and control characters around a URL: a
// setting written with them is accepted from every source, kept as
// written (requests go where its reading points), and checked by that
// reading, which sees through them.
TEST_F(Resolve, UrlsWithBlanksAroundThemAreReadAsTheParserReadsThem) {
  const std::string padded = " \t http://127.0.0.1:9/base/ \n\x01";
  const std::string padded_toml = "\" \\t http://127.0.0.1:9/base/ \\n\\u0001\"";
  const std::string other_scheme = " ftp://u:s3cret@idp/ ";
  const char* const keys[] = {"url", "oauth_issuer", "oauth_token_endpoint",
                              "oauth_authorize_endpoint"};
  const auto field = [](const OrvikClientConfig& config,
                        std::string_view key) -> std::optional<std::string> {
    if (key == "oauth_issuer") return config.oauth_issuer;
    if (key == "oauth_token_endpoint") return config.oauth_token_endpoint;
    if (key == "oauth_authorize_endpoint") return config.oauth_authorize_endpoint;
    return config.url;
  };
  const auto option = [](ConfigOptions& options,
                         std::string_view key) -> std::optional<std::string>& {
    if (key == "oauth_issuer") return options.oauth_issuer;
    if (key == "oauth_token_endpoint") return options.oauth_token_endpoint;
    if (key == "oauth_authorize_endpoint") return options.oauth_authorize_endpoint;
    return options.url;
  };
  for (const std::string key : keys) {
    std::string variable = "ORVIK_API_" + key;
    for (char& c : variable) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string file = local_file().string();
    const struct {
      const char* source;
      std::string place;  // where a refused text is named
    } sources[] = {
        {"argument", "the argument " + key},
        {"variable", "engine." + key + " (from " + variable + ")"},
        {"file", "engine." + key + " (from " + file + ", line 2)"},
    };
    for (const auto& source : sources) {
      for (const std::string& value : {padded, other_scheme}) {
        const std::string what = key + " from the " + source.source + ": " + value;
        variables_.clear();
        std::filesystem::remove(local_file());
        ConfigOptions options;
        if (std::string_view(source.source) == "argument") {
          option(options, key) = value;
        } else if (std::string_view(source.source) == "variable") {
          set_variable(variable, value);
        } else {
          test_support::write_file(local_file(),
                                   "[engine]\n" + key + " = " +
                                       (value == padded ? padded_toml : "'" + value + "'") + "\n");
        }
        auto result = resolve_with(options);
        if (value == padded) {
          ASSERT_TRUE(result.has_value()) << what << ": " << result.error().message;
          EXPECT_EQ(field(*result, key), padded) << what;
        } else {
          ASSERT_FALSE(result.has_value()) << what;
          EXPECT_EQ(result.error().message, "Invalid API URL: " + source.place +
                                                " must be an http or https URL, not '***@idp/ '")
              << what;
        }
      }
    }
  }
}

TEST(CheckUrl, GivesTheParserDescriptionAfterTheFixedPrefix) {
  EXPECT_TRUE(check_url("https://engine.example.com"));
  const std::pair<const char*, const char*> cases[] = {
      {"https://", "Invalid API URL: empty host"},
      {"https://x:99999", "Invalid API URL: invalid port number"},
      {"https://1.2.3.999", "Invalid API URL: invalid IPv4 address"},
      {"https://[::g]", "Invalid API URL: invalid IPv6 address"},
      {"https://a<b", "Invalid API URL: invalid domain character"},
      {"https://xn--a.example", "Invalid API URL: invalid international domain name"},
      {"/relative", "Invalid API URL: relative URL without a base"},
  };
  for (const auto& [url, message] : cases) {
    const auto checked = check_url(url);
    ASSERT_FALSE(checked.has_value()) << url;
    EXPECT_EQ(checked.error().message, message);
  }
}

TEST(MaskedRepr, DefaultRecord) {
  EXPECT_EQ(masked_repr(OrvikClientConfig{}),
            "OrvikConfig(url='https://engine.orvik.example.com', timeout_seconds=120, "
            "auth_token=None, tenant=None, tls_no_verify=false, oauth=None)");
}

TEST(MaskedRepr, SecretsNeverShow) {
  OrvikClientConfig config;
  config.url = "https://robot:hunter2@Engine.example.com/x";
  config.auth_token = "tok-123";
  config.tenant = "acme";
  config.tls_no_verify = true;
  config.oauth_client_id = "client";
  config.oauth_client_secret = "client-secret-456";
  const std::string text = masked_repr(config);
  EXPECT_EQ(text,
            "OrvikConfig(url='https://robot:***@Engine.example.com/x', timeout_seconds=120, "
            "auth_token='***', tenant='acme', tls_no_verify=true, oauth=configured)");
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("tok-123"), std::string::npos);
  EXPECT_EQ(text.find("client-secret-456"), std::string::npos);
}

TEST(MaskedRepr, OnlyTheClientIdCountsAsOauth) {
  OrvikClientConfig config;
  config.oauth_client_secret = "s";
  config.oauth_issuer = "https://issuer.example.com";
  config.oauth_token_endpoint = "https://issuer.example.com/token";
  EXPECT_TRUE(masked_repr(config).ends_with(", oauth=None)"));
}

}  // namespace
}  // namespace orvik::config
