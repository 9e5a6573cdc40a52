#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvik/api/wait_bound.hpp"
#include "orvik/http/client.hpp"
#include "orvik/support/error.hpp"
#include "orvik/url/url.hpp"
#include "orvik/vedovoda/context_read.hpp"
#include "orvik/vedovoda/file_stamp.hpp"
#include "orvik/vedovoda/rfc3339.hpp"
#include "orvik/vedovoda/types.hpp"

namespace orvik::vedovoda {
class CredentialsLock;
}

namespace orvik::api {

class PendingLog;

using UtcClock = std::function<vedovoda::UtcInstant()>;

// The SHA-256 digest of a set of stored credentials (the access and the
// refresh token as stored): enough to know them again, nothing to use them
// with.
using CredentialsDigest = std::array<unsigned char, 32>;

// The server that a set of stored credentials belongs to: the one the
// context named when they were first seen, or obtained.
struct CredentialServer {
  // As written in the tool's file; none when the context names no server,
  // and its credentials then go to any request.
  std::optional<std::string> server;
  // None also when the server is no http(s) URL: then no request has it.
  std::optional<url::Origin> origin;

  static CredentialServer of(std::optional<std::string> server);
  // Whether a request of that origin may carry the credentials.
  bool admits(const std::optional<url::Origin>& request) const;
  // Whether both send credentials to the same requests: the same origin,
  // and a server named or not alike (a trailing "/" or the letter case of
  // the host makes no difference).
  bool same_place_as(const CredentialServer& other) const;
  friend bool operator==(const CredentialServer&, const CredentialServer&) = default;
};

// A complete Authorization value, the stated expiry of its token and the
// server it was read with; used while the current time is more than 30
// seconds before that expiry, only for a request that server admits, and
// only while the context's credential file holds the record it stands for
// and "config" still makes that server its owner.
struct CachedHeader {
  std::string header;
  vedovoda::UtcInstant expires_at;
  CredentialServer server;
  // The record it was read from; for credentials renewed here, the renewed
  // record once written back, else the record they renew. None: no file.
  std::optional<vedovoda::Credentials> stands_for;
  // Versions of both files known to say so, and the wall clock before that
  // was known: their stamps alone tell while the files show them and were
  // written well before then.
  std::optional<vedovoda::ReadVersions> known;
};

// Why a request goes without the stored credentials of `context`: they
// belong to `server`, of another origin than the request's, and nothing was
// read again or renewed for the request. When the context names another
// server by now (re-pointed without a new login), that one is
// `context_server`.
struct WithheldCredentials {
  std::string context;
  CredentialServer server;
  std::optional<CredentialServer> context_server;
};

// The tool's store names no current context, or could not be read
// (`unreadable` says why): there are no stored credentials to send.
struct NoStoredCredentials {
  std::optional<std::string> unreadable;
};

// "Bearer {token}", or why the request goes without it.
using StoredAuthorization = std::variant<std::string, WithheldCredentials, NoStoredCredentials>;

struct CredentialSet;
struct StoreView;
struct Claim;

// The Authorization value of one context of the command-line tool, from its
// stored credentials: used while fresh, refreshed through the context's
// OIDC block when expired, else a client-credentials grant when the block
// has a secret, else the expired token itself. New credentials are written
// back to the store.
//
// Stored credentials go only to the server they belong to. The tool may
// re-point the context to another server and log in there while a program
// runs, and its credential file records no server: each read takes the
// context's entry and the credentials as they stood on disk together, and
// credentials are bound to the server they were first seen with (for the
// process's life, `CredentialMemory`); new ones, from a login or a renewal,
// to the server the context names when they are read or obtained. A request
// of another origin goes without them, decided before waiting for anything
// (while the files are as last read, two stats tell so); credentials the
// context names another server for are sent only to their own, as they
// are, never renewed nor cached for another.
//
// What the process knows of a context (the cache, the last read, the
// bindings, the turn) is one `CredentialSet`, shared by every provider of
// that context and store. The store decides which login is sent, and
// where: the cached value serves only while the context's credential file
// holds the record it stands for (the record read; for credentials renewed
// here, the renewed record once written back, else the record they renew)
// and "config" still makes the server it was cached for their owner (a
// context read naming no server sends them to any request, and binds them
// to none), which two stats tell while both files show versions known to
// say so, written well before that was known (otherwise the store is
// read); another record (another refresh token too) is a
// new login, used at once, and none a logout. Requests that need the
// credentials and miss the cache take turns, across every client of the
// process, and a later one first looks at the cache again (as the file
// stands): requests that find the credentials
// expired together make one refresh, not one each (providers that rotate
// refresh tokens revoke the whole login when one is reused). Other
// processes of this module are kept out by the store's `CredentialsLock`,
// taken only for a grant (never for fresh credentials), after which the
// store is read again: credentials another process renewed meanwhile are
// used, not renewed again. A store where no lock can be had is renewed with
// the turn alone, which a warning says once for the process. A refresh
// token an issuer refused ("invalid_grant") is not sent again to that
// issuer for that client, by this process or, through a note in the lock
// file, by another; another issuer or client still gets it. A request
// waits for the turn and the lock together as long as another may
// legitimately renew (`lock_wait`) from its own start, or to its call's own
// time limit when that comes first (`WaitBound`). Renewed credentials are
// written back as a
// compare-and-swap: once the new file is synced, right before it replaces
// the old one, the credential file must still hold the record renewed and
// the context mean what it meant (its server's origin, its OIDC block as
// parsed); otherwise nothing is written (a logout stays one, a new login
// stays) and they are kept in memory in place of the record they renew, so
// the spent refresh token is never sent again by this process; nor, through
// a note in the lock file, by another, and the warning says to log in
// again. A "config" missing at the write-back (an editor renames it aside
// to save it) is waited for within the call's bound, asking its stop
// check, and the write-back tried again. Log records are written
// only after every lock is released. The grants' stop check may run code (a
// signal handler) that asks for a token again on the thread that holds the
// turn: a request that needs the turn fails at once, since waiting would
// never end and refreshing again would spend the refresh token twice; one
// that goes without the credentials goes on. One that forks, from a wait
// or a grant, leaves the renewal to the parent: the child starts over with
// a turn and a lock of its own, and reads the store again under them.
class VedovodaCredentialProvider {
 public:
  // `lock_wait`: how long a request waits for another's renewal, in this
  // process or another (as long as a renewal may take), counted from its
  // own start; when it passes, the request fails.
  VedovodaCredentialProvider(std::string context, std::filesystem::path store_dir,
                             http::ClientRef transport, UtcClock now = vedovoda::UtcInstant::now,
                             std::chrono::milliseconds lock_wait = std::chrono::seconds(120));
  ~VedovodaCredentialProvider();

  // For a request of `request_origin` (none: its URL has none). Failures
  // are final texts: "vedovoda token acquisition failed: {}" with "Failed
  // to load orvikctl credentials: {}" (also when the context has left the
  // tool's file), "No orvikctl credentials available for context '{}' and
  // no way to acquire them", or that another call or process kept renewing
  // them for the whole `lock_wait` or past `time_limit` (the call's, in
  // whole seconds); and "Invalid orvikctl token value: failed to parse
  // header value" for a token that cannot be sent (never cached, never
  // saved when it came from a grant). A grant that `should_stop` ended, and
  // a wait it ended, end the call with interrupted_error(), trying no
  // fallback.
  Expected<StoredAuthorization, Error> get_token(
      const std::optional<url::Origin>& request_origin, const http::StopCheck& should_stop = {},
      std::optional<std::uint64_t> time_limit = {}) const;

  // The cached value for a request of that origin, if any (and its debug
  // record): what `get_token` answers first. `config_now`: the stamp of
  // "config" as a stat just gave it, when the caller has one (spares a
  // stat).
  std::optional<std::string> cached_token(const std::optional<url::Origin>& request_origin,
                                          const vedovoda::FileStamp* config_now = nullptr) const;

  const std::string& context() const noexcept;
  const std::filesystem::path& store_dir() const noexcept;

 private:
  std::optional<std::string> cached_header(const std::optional<url::Origin>& request_origin,
                                           const vedovoda::FileStamp* config_now) const;
  // Whether the credential file still holds the record `cached` stands for,
  // and "config" still makes its server their owner; a value for which
  // either no longer holds is dropped.
  bool still_stands(const std::shared_ptr<const CachedHeader>& cached,
                    const vedovoda::FileStamp* config_now) const;
  // Replaces the cache entry; the expiry is the record's `expiresAt`, or an
  // hour from now when it is absent or not RFC 3339. The value stands for
  // the record on disk that `read` read, or (none) for `credentials`
  // themselves, just written back.
  void cache_credentials(std::string header, const vedovoda::Credentials& credentials,
                         CredentialServer server, const StoreView* read) const;
  // The store as it stands: the last read while both files are unchanged.
  Expected<std::shared_ptr<const StoreView>, vedovoda::ContextReadFailure> current_view() const;
  // With the turn held. None when the stop check's question forked and
  // this is the child: the turn and the lock are the parent's.
  std::optional<Expected<StoredAuthorization, Error>> acquire(
      PendingLog& log, const std::optional<url::Origin>& request_origin,
      const http::StopCheck& should_stop, const WaitBound& bound) const;
  // What a renewal goes by: its call's stop check and bound, the store's
  // lock when one was taken, and the fork generation the turn was taken in.
  struct Renewal {
    const http::StopCheck& should_stop;
    const WaitBound& bound;
    const vedovoda::CredentialsLock* lock;
    std::uint64_t process;
  };
  // The grants and their fallbacks, for credentials that are not fresh.
  // None in a child forked since the turn was taken, as by `acquire`.
  std::optional<Expected<StoredAuthorization, Error>> renew(
      PendingLog& log, const StoreView& view, const Claim& claim,
      const std::optional<url::Origin>& request_origin, const Renewal& renewal) const;
  // Sends `record` and caches it, standing for what `read` read, or (none)
  // for `record` itself, just written back.
  Expected<StoredAuthorization, Error> use(const vedovoda::Credentials& record,
                                           const CredentialServer& server,
                                           const StoreView* read) const;
  enum class WriteBack {
    Saved,
    // Kept in memory: the store changed, or the write failed.
    Kept,
    // Kept in memory: the call's stop check ended its wait for "config".
    Stopped,
    // In a child forked during the wait (its stop check's question):
    // nothing kept, the renewal is the parent's.
    Forked,
  };
  // Writes renewed credentials back while the store holds what `read` read;
  // else keeps them in memory in place of the record on disk. A "config"
  // away (an editor's save under way) is waited for within the call's
  // bound. `spent`: the refresh token the renewal spent, as
  // `refusal_digest` gives it, noted as spent when its successor is not
  // saved.
  WriteBack keep_renewed(PendingLog& log, const StoreView& read,
                         const vedovoda::Credentials& renewed, std::string_view failure_line,
                         const std::optional<CredentialsDigest>& spent,
                         const Renewal& renewal) const;

  http::ClientRef transport_;
  UtcClock now_;
  std::chrono::milliseconds lock_wait_;
  std::shared_ptr<CredentialSet> set_;
};

}  // namespace orvik::api
