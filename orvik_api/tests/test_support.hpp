#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "orvik/api/orvik_api_client.hpp"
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

// A fresh directory removed with its contents at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvik-api-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace orvik::api::testing
