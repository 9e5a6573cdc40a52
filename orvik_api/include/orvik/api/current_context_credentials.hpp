#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "orvik/api/vedovoda_credential_provider.hpp"
#include "orvik/vedovoda/context_read.hpp"

namespace orvik::api {

// The stored credentials of whichever context the tool makes current at
// each request, through that context's `VedovodaCredentialProvider`. A
// client built while the tool's file was missing, empty, half written or
// without a current context gets them as soon as the file holds one.
//
// A request first looks at "config" (one stat): while it is the version
// last read (by the racily-clean rule of `vedovoda::stamp_stands`), the
// cache of the context found then is asked, the same stamp telling it that
// the context still means what it meant (a fresh token costs two stats,
// one lock and one copy); otherwise "config" is read again, and the context
// it names now answers: a switch reaches every client at its next request,
// whatever the last context had cached. When it cannot be read,
// or stays empty, a context found before keeps serving (its provider reads
// the store and says what failed); with none found before, the request goes
// without stored credentials (`NoStoredCredentials::unreadable`). A file
// found before and missing now is looked for again, as an empty one is (an
// editor saves it by renaming it aside, then writing the new one); one that
// stays missing is no store: that request goes without stored credentials,
// saying why, and the next ones without a word.
class CurrentContextCredentials {
 public:
  // `first_read`: the store's current context as read when the client was
  // built, if it could be read. `seen_as`: what every stamp of "config" is
  // taken as, as `vedovoda::ContextFiles::seen_as` (a test's coarse
  // timestamps).
  CurrentContextCredentials(std::filesystem::path store_dir, http::ClientRef transport,
                            UtcClock now, std::chrono::milliseconds lock_wait,
                            std::optional<vedovoda::CurrentContextRead> first_read,
                            std::function<vedovoda::FileStamp(vedovoda::FileStamp)> seen_as = {});

  Expected<StoredAuthorization, Error> get_token(
      const std::optional<url::Origin>& request_origin, const http::StopCheck& should_stop = {},
      std::optional<std::uint64_t> time_limit = {}) const;

  // The provider of the current context as last read; none until a read
  // found one, or when the last read found none.
  std::shared_ptr<const VedovodaCredentialProvider> provider() const;
  const std::filesystem::path& store_dir() const noexcept { return store_dir_; }

 private:
  struct Resolution {
    vedovoda::CurrentContextRead read;
    std::shared_ptr<const VedovodaCredentialProvider> provider;
  };
  std::shared_ptr<const Resolution> resolve(std::shared_ptr<const Resolution> last,
                                            vedovoda::CurrentContextRead read) const;
  vedovoda::FileStamp seen(vedovoda::FileStamp stamp) const {
    return seen_as_ ? seen_as_(stamp) : stamp;
  }

  std::filesystem::path store_dir_;
  // Its "config", worked out once.
  std::filesystem::path config_;
  http::ClientRef transport_;
  UtcClock now_;
  std::chrono::milliseconds lock_wait_;
  std::function<vedovoda::FileStamp(vedovoda::FileStamp)> seen_as_;
  mutable std::mutex last_mutex_;
  mutable std::shared_ptr<const Resolution> last_;
};

}  // namespace orvik::api
