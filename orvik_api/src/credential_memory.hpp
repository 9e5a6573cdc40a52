#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "orvik/api/vedovoda_credential_provider.hpp"
#include "orvik/vedovoda/types.hpp"

namespace orvik::api {

// The SHA-256 digest of a set of stored credentials (the access and the
// refresh token as stored): enough to know them again, nothing to use them
// with.
using CredentialsDigest = std::array<unsigned char, 32>;
CredentialsDigest digest_of(const vedovoda::Credentials& credentials);

// What this process has learnt of one context's stored credentials. The
// tool's credential file records no server, and a context re-pointed to
// another server keeps the old tokens until the login there: a set of
// credentials seen with one server stays that server's whatever the context
// names later. Renewed credentials that could not be written back (the
// context moved meanwhile, or the write failed) stand in for the record on
// disk they renew, so that a refresh token already spent is never sent
// again. One per context and store for the whole process: every client of
// that context shares it.
class CredentialMemory {
 public:
  struct Held {
    // The record on disk they renew; none when there was no file.
    std::optional<CredentialsDigest> replaces;
    vedovoda::Credentials credentials;
    CredentialServer server;
  };

  static std::shared_ptr<CredentialMemory> of(const std::filesystem::path& store_dir,
                                              const std::string& context);

  // The server these credentials were first seen with, when that one had an
  // origin; when they have none yet and `read_with` has an origin, they are
  // bound to it now and `read_with` is returned.
  CredentialServer owner(const CredentialsDigest& credentials, const CredentialServer& read_with);
  // Binds credentials this process obtained to the server they were
  // obtained for (when it has an origin); a binding made before stays.
  void bind(const CredentialsDigest& credentials, const CredentialServer& server);

  // What stands in for the record on disk, if anything.
  std::optional<Held> held(const std::optional<CredentialsDigest>& on_disk) const;
  void hold(Held held);
  // The record `on_disk` was replaced on disk: nothing stands in for it.
  void release(const std::optional<CredentialsDigest>& on_disk);

 private:
  // The oldest are forgotten first; a context sees few logins in a process.
  static constexpr std::size_t kBindings = 16;

  mutable std::mutex mutex_;
  std::deque<std::pair<CredentialsDigest, CredentialServer>> bindings_;
  std::optional<Held> held_;
};

}  // namespace orvik::api
