#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "orvik/api/vedovoda_credential_provider.hpp"
#include "orvik/vedovoda/types.hpp"

namespace orvik::api {

// Of a set of stored credentials.
CredentialsDigest digest_of(const vedovoda::Credentials& credentials);
// A refresh grant as the issuer refused it: the digest of where it was
// sent (the issuer, as its discovery URL reads it, and the client id) and
// the refresh token. A token refused by one issuer or for one client is
// still tried at another; a record that a client-credentials grant
// rewrote, keeping the refresh token, is still known refused.
CredentialsDigest refusal_digest(const vedovoda::OidcConfig& oidc, std::string_view refresh_token);

// Which server each set of credentials belongs to: a table from digest to
// one of few servers, kept for the process's life (a binding forgotten
// would let credentials withheld from a server reach it later), so it is
// compact: 36 bytes a set, and the servers' texts once each.
class CredentialBindings {
 public:
  const CredentialServer* find(const CredentialsDigest& credentials) const;
  // `credentials` must not be bound yet.
  void add(const CredentialsDigest& credentials, const CredentialServer& server);
  std::size_t size() const noexcept { return size_; }
  // The bytes it holds on the heap.
  std::size_t bytes() const noexcept;

 private:
  struct Slot {
    CredentialsDigest digest;
    // One more than its index in `servers_`; 0: a free slot.
    std::uint32_t server = 0;
  };
  std::uint32_t server_number(const CredentialServer& server);
  void grow();

  // Open addressing on the digest's own first bytes (a SHA-256 digest is
  // evenly spread), linear probing, at most three quarters full.
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  std::vector<CredentialServer> servers_;
};

// What this process has learnt of one context's stored credentials. The
// tool's credential file records no server, and a context re-pointed to
// another server keeps the old tokens until the login there: a set of
// credentials seen with one server stays that server's whatever the context
// names later. Renewed credentials that could not be written back (the
// store changed meanwhile, or the write failed) stand in for the record on
// disk they renew, so that a refresh token already spent is never sent
// again. Part of the process-wide state of a context (`CredentialSet`).
class CredentialMemory {
 public:
  struct Held {
    // The record on disk they renew; none when there was no file.
    std::optional<CredentialsDigest> replaces;
    vedovoda::Credentials credentials;
    CredentialServer server;
  };

  // The server these credentials were first seen with, when that one had an
  // origin; when they have none yet and `read_with` has an origin, they are
  // bound to it now and `read_with` is returned.
  CredentialServer owner(const CredentialsDigest& credentials, const CredentialServer& read_with);
  // Binds credentials this process obtained to the server they were
  // obtained for (when it has an origin); a binding made before stays.
  void bind(const CredentialsDigest& credentials, const CredentialServer& server);
  // The bytes its bindings hold.
  std::size_t binding_bytes() const;

  // What stands in for the record on disk, if anything.
  std::optional<Held> held(const std::optional<CredentialsDigest>& on_disk) const;
  void hold(Held held);
  // The record `on_disk` was replaced on disk: nothing stands in for it.
  void release(const std::optional<CredentialsDigest>& on_disk);

 private:
  mutable std::mutex mutex_;
  CredentialBindings bindings_;
  std::optional<Held> held_;
};

}  // namespace orvik::api
