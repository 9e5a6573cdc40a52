#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <orvik/vedovoda/types.hpp>

#include "orvik/test_support/files.hpp"

namespace orvik::vedovoda::testing {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The names in a directory, sorted; empty when it does not exist.
inline std::vector<std::string> entries_of(const fs::path& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Permission bits, not following a link.
inline unsigned mode_of(const fs::path& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// A configuration whose one context, the current one, has every field.
inline const std::string full_context =
    "contexts:\n"
    "  dev:\n"
    "    server: https://dev.example\n"
    "    defaultTenant: acme\n"
    "    oidc:\n"
    "      issuer: https://id.example\n"
    "      clientId: cli\n"
    "      scopes: [openid, offline_access]\n"
    "      clientSecret: s3\n"
    "    auth:\n"
    "      token: t\n"
    "      tokenCommand: get-token\n"
    "currentContext: dev\n";

// Two contexts' tokens, and the older single file that holds them.
inline const Credentials token_a{"ta", "ra", "2030-01-01T00:00:00+00:00"};
inline const Credentials token_b{"tb", std::nullopt, std::nullopt};

inline const char* const legacy_two_contexts =
    "contexts:\n"
    "  b:\n"
    "    accessToken: tb\n"
    "  a:\n"
    "    accessToken: ta\n"
    "    refreshToken: ra\n"
    "    expiresAt: 2030-01-01T00:00:00+00:00\n";

}  // namespace orvik::vedovoda::testing
