#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "credential_memory.hpp"
#include "orvik/api/vedovoda_credential_provider.hpp"
#include "orvik/vedovoda/context_read.hpp"
#include "orvik/vedovoda/credentials_lock.hpp"
#include "refresh_turn.hpp"

namespace orvik::api {

// One read of the store, the context's entry and its credentials as they
// stood on disk together.
struct StoreView {
  vedovoda::ContextRead read;
  // The server the context names.
  CredentialServer server;
  // Of the record on disk; none without one.
  std::optional<CredentialsDigest> digest;
};

// Everything the process keeps of one context's stored credentials, shared
// by every client of the process that uses them: a refresh is made once
// whichever client asks, and what one client learnt of the store holds for
// the others. One per store directory and context, for the process's life.
struct CredentialSet {
  static std::shared_ptr<CredentialSet> of(const std::filesystem::path& store_dir,
                                           const std::string& context);

  explicit CredentialSet(vedovoda::ContextFiles files) : files(std::move(files)) {}

  // Never changed once in use; a test may set its `seen_as` before.
  vedovoda::ContextFiles files;

  // Replaced whole, never changed in place.
  std::mutex cache_mutex;
  std::shared_ptr<const CachedHeader> cache;

  // The last read of the store; the next read is skipped while both files
  // are these versions.
  std::mutex view_mutex;
  std::shared_ptr<const StoreView> view;

  // Held from the store read through the grants and the write-back.
  RefreshTurn turn;

  CredentialMemory memory;

  // Refresh tokens never sent again, by `refusal_digest`: refused by their
  // issuer ("invalid_grant"), or spent by a renewal whose credentials could
  // not be saved. Read and changed by the turn's holder only.
  struct NotedToken {
    CredentialsDigest token;
    vedovoda::CredentialsLock::Note why;
  };
  std::vector<NotedToken> noted;
};

}  // namespace orvik::api
