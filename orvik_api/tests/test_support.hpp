#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "orvik/api/api_response.hpp"
#include "orvik/api/json_answer.hpp"
#include "orvik/api/orvik_api_client.hpp"
#include "orvik/expected.hpp"
#include "orvik/http/client.hpp"
#include "orvik/test_support/files.hpp"
#include "orvik/vedovoda/config_error.hpp"

namespace orvik::api::testing {

namespace fs = std::filesystem;

// The secret that the shared OAuth test server expects of "confidential-app".
inline const std::string kConfidentialSecret = "pa:ss%41 w\xc3\xb6rd";

inline http::ClientRef transport() {
  http::ClientSettings settings;
  settings.timeout_seconds = 30;
  return http::Client::create(settings).value();
}

// Building a client never looks at the real home directory in these tests.
inline ClientEnvironment without_store() {
  ClientEnvironment environment;
  environment.store_dir = [] {
    return orvik::Expected<fs::path, vedovoda::ConfigError>(
        orvik::Unexpected(vedovoda::ConfigError::message("no store in this test")));
  };
  return environment;
}

inline ClientEnvironment with_store(const fs::path& store_dir) {
  ClientEnvironment environment;
  environment.store_dir = [store_dir] {
    return orvik::Expected<fs::path, vedovoda::ConfigError>(store_dir);
  };
  return environment;
}

inline std::shared_ptr<const OrvikApiClient> make_client(
    config::OrvikClientConfig config, const ClientEnvironment& environment = without_store()) {
  auto client = OrvikApiClient::create(std::move(config), environment);
  if (!client) {
    ADD_FAILURE() << client.error().message;
    return nullptr;
  }
  return std::move(client).value();
}

// Builds an answer's value as the JSON reader builds values, counting the
// values it is asked to build.
struct ValueBuilder {
  using Value = json::Value;
  using Key = std::string;
  std::size_t reads = 0;
  Expected<Value, Error> read(json::TextReader& reader) {
    ++reads;
    return reader.read_value();
  }
  Value object() { return Value(json::Object()); }
  Key key(std::string_view text) { return std::string(text); }
  void add_member(Value& object, Key key, Value value) {
    object.as_object().insert_or_assign(std::move(key), std::move(value));
  }
};

// The value of a calculation's JSON answer, read as the module reads it.
inline Expected<json::Value, Error> answer_value(const Expected<ApiResponse, Error>& answer) {
  if (!answer) return Unexpected(answer.error());
  const auto* json = std::get_if<JsonAnswer>(&answer.value());
  if (json == nullptr) return Unexpected(Error{"not a JSON answer"});
  ValueBuilder builder;
  return read_json_answer(json->body, builder);
}

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

}  // namespace orvik::api::testing
