#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "orvik/api/orvik_api_client.hpp"
#include "orvik/test_support/files.hpp"
#include "orvik/vedovoda/config_error.hpp"

namespace orvik::api::testing {

namespace fs = std::filesystem;

// Building a client never looks at the real home directory in these tests.
inline ClientEnvironment without_store() {
  ClientEnvironment environment;
  environment.store_dir = [] {
    return vedovoda::Expected<fs::path, vedovoda::ConfigError>(
        vedovoda::ConfigError::message("no store in this test"));
  };
  return environment;
}

inline ClientEnvironment with_store(const fs::path& store_dir) {
  ClientEnvironment environment;
  environment.store_dir = [store_dir] {
    return vedovoda::Expected<fs::path, vedovoda::ConfigError>(store_dir);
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

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

}  // namespace orvik::api::testing
