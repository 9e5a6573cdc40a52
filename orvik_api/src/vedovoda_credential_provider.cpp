#include "orvik/api/vedovoda_credential_provider.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "credential_set.hpp"
#include "orvik/api/header_value.hpp"
#include "orvik/http/process_local.hpp"
#include "orvik/oidc/token_endpoint.hpp"
#include "orvik/vedovoda/credentials_lock.hpp"
#include "orvik/vedovoda/grants.hpp"
#include "orvik/vedovoda/store.hpp"
#include "pending_log.hpp"

namespace orvik::api {

// The credentials a read stands for and whose they are.
struct Claim {
  // Renewed credentials held in place of the record on disk, if any.
  std::optional<vedovoda::Credentials> held;
  // The record on disk, when nothing is held for it; kept alive by its view.
  const vedovoda::Credentials* on_disk = nullptr;
  CredentialServer owner;
  // The context names another server than the credentials': re-pointed
  // since they were seen, without a new login.
  bool foreign = false;

  const vedovoda::Credentials* record() const { return held ? &*held : on_disk; }
};

namespace {

Error invalid_token() {
  return Error{"Invalid orvikctl token value: " + std::string(kInvalidHeaderValue)};
}

Error load_failure(const vedovoda::ConfigError& error) {
  return Error{"vedovoda token acquisition failed: Failed to load orvikctl credentials: " +
               error.display()};
}

bool usable(const vedovoda::Credentials& record, vedovoda::UtcInstant now) {
  return !record.access_token.empty() && !vedovoda::is_expired(record, now);
}

// Whether two OIDC blocks renew tokens alike: the same client, secret and
// scopes, and an issuer whose discovery goes to the same URL.
bool same_oidc(const std::optional<vedovoda::OidcConfig>& a,
               const std::optional<vedovoda::OidcConfig>& b) {
  if (!a || !b) return !a && !b;
  return a->client_id == b->client_id && a->client_secret == b->client_secret &&
         a->scopes == b->scopes && oidc::discovery_url(a->issuer) == oidc::discovery_url(b->issuer);
}

// What a context means for its credentials: where they go, how they are
// renewed. Its text may change (a "server" respelt) without that.
bool same_meaning(const vedovoda::ContextConfig& now, const StoreView& read) {
  return CredentialServer::of(now.server).same_place_as(read.server) &&
         same_oidc(now.oidc, read.read.context.oidc);
}

Claim claim_of(const StoreView& view, CredentialMemory& memory) {
  Claim claim;
  if (view.read.credentials && *view.read.credentials) {
    claim.on_disk = &**view.read.credentials;
    if (auto held = memory.held(view.digest)) claim.held = std::move(held->credentials);
  }
  const vedovoda::Credentials* record = claim.record();
  if (!record) {
    claim.owner = view.server;
    return claim;
  }
  claim.owner = memory.owner(claim.held ? digest_of(*record) : *view.digest, view.server);
  claim.foreign = !claim.owner.same_place_as(view.server);
  return claim;
}

StoredAuthorization withheld(const std::string& context, const Claim& claim,
                             const StoreView& view) {
  return WithheldCredentials{context, claim.owner,
                             claim.foreign ? std::optional(view.server) : std::nullopt};
}

std::string cached_line(const std::string& context) {
  return "Using cached orvikctl token for context '" + context + "'";
}

// The tool kept changing the context while it was read: a request whose
// origin none of the versions read named, before the change or after it,
// would go without the credentials whichever stood, and does; one that
// would have them cannot be told which, and fails.
Expected<StoredAuthorization, Error> unsettled(const std::string& context,
                                               const vedovoda::ContextReadFailure& failure,
                                               const std::optional<url::Origin>& request_origin) {
  const auto admits = [&](const std::optional<std::string>& server) {
    return CredentialServer::of(server).admits(request_origin);
  };
  if (failure.servers.empty() || std::ranges::any_of(failure.servers, admits))
    return Unexpected(load_failure(failure.error));
  return StoredAuthorization(std::in_place_type<WithheldCredentials>, context,
                             CredentialServer::of(failure.servers.back()), std::nullopt);
}

// Whether a renewal of the store's credentials goes without its lock for
// the first time in the process: said once, not at every renewal.
bool first_without_lock(const std::filesystem::path& store_dir) {
  struct Stores {
    std::mutex mutex;
    std::set<std::string> told;
  };
  // Never destroyed: a daemon thread may still renew while the process
  // exits.
  static Stores* stores = new Stores;
  std::lock_guard lock(stores->mutex);
  return stores->told.insert(store_dir.native()).second;
}

using Note = vedovoda::CredentialsLock::Note;

// Why the refresh token is never sent again, if it is not: as this process
// learnt, or as the lock file notes (learnt from now on).
std::optional<Note> noted_before(CredentialSet& set, const CredentialsDigest& token,
                                 const vedovoda::CredentialsLock* lock) {
  const auto known = std::ranges::find(set.noted, token, &CredentialSet::NotedToken::token);
  if (known != set.noted.end()) return known->why;
  const std::optional<Note> noted = lock ? lock->noted(token) : std::nullopt;
  if (noted) set.noted.push_back({token, *noted});
  return noted;
}

void note(CredentialSet& set, const CredentialsDigest& token, Note why,
          const vedovoda::CredentialsLock* lock) {
  std::erase_if(set.noted, [&](const CredentialSet::NotedToken& known) {
    return known.token == token;
  });
  // A few: the store soon holds another login, and the list is searched.
  if (set.noted.size() == 16) set.noted.erase(set.noted.begin());
  set.noted.push_back({token, why});
  if (lock) lock->note(token, why);
}

std::string skipped_refresh(const std::string& quoted_context, Note why) {
  return "Token refresh skipped for context " + quoted_context +
         (why == Note::Refused ? ": its issuer refused the stored refresh token"
                               : ": the stored refresh token was spent by a renewal whose new "
                                 "credentials could not be saved") +
         "; log in again with vedovoda";
}

// Whether "config" is there again before the bound: an editor saving it has
// renamed it aside, and not yet written the new one.
enum class ConfigWait { Back, Gone, Stopped, Forked };
ConfigWait wait_for_config(const std::filesystem::path& config, const WaitBound& bound,
                           const http::StopCheck& should_stop, std::uint64_t process) {
  std::chrono::milliseconds pause{1};
  for (;;) {
    // The question may fork (a signal handler): the child leaves the
    // renewal to its parent.
    const bool stop = should_stop.should_stop();
    if (http::fork_generation() != process) return ConfigWait::Forked;
    if (stop) return ConfigWait::Stopped;
    const auto now = std::chrono::steady_clock::now();
    // Past the bound, also for a file that keeps coming and going.
    if (now >= bound.deadline) return ConfigWait::Gone;
    if (vedovoda::stamp_of(config).exists) return ConfigWait::Back;
    // Polled: nothing tells of a file made but a watch, which needs a
    // descriptor and a thread's attention for a rare wait.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, bound.deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

// A grant that a redirect to another origin ended would otherwise fall back
// without a word of where it was sent.
void warn_if_refused_redirect(PendingLog& log, const vedovoda::ConfigError& error,
                              const std::string& quoted_context) {
  if (error.refused_other_origin())
    log.warn("A token request for context " + quoted_context + " failed: " + error.display());
}

}  // namespace

CredentialServer CredentialServer::of(std::optional<std::string> server) {
  std::optional<url::Origin> origin;
  if (server) {
    if (auto parsed = url::parse(*server)) origin = parsed->origin();
  }
  return CredentialServer{std::move(server), std::move(origin)};
}

bool CredentialServer::admits(const std::optional<url::Origin>& request) const {
  return !server || (origin && origin == request);
}

bool CredentialServer::same_place_as(const CredentialServer& other) const {
  return server.has_value() == other.server.has_value() && origin == other.origin;
}

VedovodaCredentialProvider::VedovodaCredentialProvider(std::string context,
                                                       std::filesystem::path store_dir,
                                                       http::ClientRef transport, UtcClock now,
                                                       std::chrono::milliseconds lock_wait)
    : transport_(std::move(transport)),
      now_(std::move(now)),
      lock_wait_(lock_wait),
      set_(CredentialSet::of(store_dir, context)) {}

VedovodaCredentialProvider::~VedovodaCredentialProvider() = default;

const std::string& VedovodaCredentialProvider::context() const noexcept {
  return set_->files.context;
}

const std::filesystem::path& VedovodaCredentialProvider::store_dir() const noexcept {
  return set_->files.store_dir;
}

std::optional<std::string> VedovodaCredentialProvider::cached_header(
    const std::optional<url::Origin>& request_origin, const vedovoda::FileStamp* config_now) const {
  vedovoda::UtcInstant now = now_();
  std::shared_ptr<const CachedHeader> cache;
  {
    std::lock_guard lock(set_->cache_mutex);
    cache = set_->cache;
  }
  if (!cache) return std::nullopt;
  vedovoda::UtcInstant usable_until = cache->expires_at;
  usable_until.seconds -= std::chrono::seconds(30);
  if (!(now < usable_until)) return std::nullopt;
  // Another origin misses: the store may name that one by now.
  if (!cache->server.admits(request_origin)) return std::nullopt;
  if (!still_stands(cache, config_now)) return std::nullopt;
  return cache->header;
}

bool VedovodaCredentialProvider::still_stands(const std::shared_ptr<const CachedHeader>& cached,
                                              const vedovoda::FileStamp* config_now) const {
  const vedovoda::ContextFiles& files = set_->files;
  // The tool may have logged in or out since, re-pointed the context, or
  // been writing either file when the value was read: the store decides
  // which login is sent, and where.
  if (const auto& known = cached->known) {
    if (vedovoda::stamp_stands(files.seen(vedovoda::stamp_of(files.credentials)),
                               known->credentials, known->seen_at_ns) &&
        vedovoda::stamp_stands(
            files.seen(config_now ? *config_now : vedovoda::stamp_of(files.config)), known->config,
            known->seen_at_ns))
      return true;
  }
  auto view = current_view();
  // A read that failed tells nothing of the record: the next one may.
  if (!view || !(*view)->read.credentials) return false;
  // The record, and the server "config" makes its owner: a value read while
  // the context named none went to any request, which a context naming one
  // by now ends.
  const bool holds = *(*view)->read.credentials == cached->stands_for &&
                     claim_of(**view, set_->memory).owner.same_place_as(cached->server);
  // Known to hold it from then on: the next look is two stats again once
  // the files' stamps can tell.
  std::shared_ptr<CachedHeader> known;
  if (holds) {
    known = std::make_shared<CachedHeader>(*cached);
    known->known = (*view)->read.versions;
  }
  std::lock_guard lock(set_->cache_mutex);
  if (set_->cache == cached) set_->cache = std::move(known);
  return holds;
}

std::optional<std::string> VedovodaCredentialProvider::cached_token(
    const std::optional<url::Origin>& request_origin, const vedovoda::FileStamp* config_now) const {
  PendingLog log;
  auto header = cached_header(request_origin, config_now);
  if (header) log.debug(cached_line(context()));
  return header;
}

void VedovodaCredentialProvider::cache_credentials(std::string header,
                                                   const vedovoda::Credentials& credentials,
                                                   CredentialServer server,
                                                   const StoreView* read) const {
  std::optional<vedovoda::UtcInstant> expires_at;
  if (credentials.expires_at) expires_at = vedovoda::parse_rfc3339(*credentials.expires_at);
  if (!expires_at) {
    expires_at = now_();
    expires_at->seconds += std::chrono::seconds(3600);
  }
  auto cache = std::make_shared<CachedHeader>(
      CachedHeader{std::move(header), *expires_at, std::move(server), credentials, std::nullopt});
  if (read) {
    // A read that failed never reaches here.
    cache->stands_for = *read->read.credentials;
    cache->known = read->read.versions;
  }
  std::lock_guard lock(set_->cache_mutex);
  set_->cache = std::move(cache);
}

Expected<std::shared_ptr<const StoreView>, vedovoda::ContextReadFailure>
VedovodaCredentialProvider::current_view() const {
  std::shared_ptr<const StoreView> last;
  {
    std::lock_guard lock(set_->view_mutex);
    last = set_->view;
  }
  if (last) {
    if (auto versions = vedovoda::versions_on_disk(last->read, set_->files)) {
      if (*versions == last->read.versions) return last;
      // The same texts: the last read stands, known from now on by these.
      auto seen = std::make_shared<StoreView>(*last);
      seen->read.versions = *versions;
      std::lock_guard lock(set_->view_mutex);
      set_->view = seen;
      return seen;
    }
  }
  auto read = vedovoda::read_context_with_credentials(set_->files);
  if (!read) {
    // The server the context named before the change, too.
    auto& servers = read.error().servers;
    if (last && !servers.empty()) servers.insert(servers.begin(), last->read.context.server);
    return Unexpected(std::move(read).error());
  }
  std::optional<CredentialsDigest> digest;
  if (read->credentials && *read->credentials) digest = digest_of(**read->credentials);
  CredentialServer server = CredentialServer::of(read->context.server);
  auto view = std::make_shared<const StoreView>(
      StoreView{std::move(read).value(), std::move(server), digest});
  std::lock_guard lock(set_->view_mutex);
  set_->view = view;
  return view;
}

Expected<StoredAuthorization, Error> VedovodaCredentialProvider::get_token(
    const std::optional<url::Origin>& request_origin, const http::StopCheck& should_stop,
    std::optional<std::uint64_t> time_limit) const {
  if (auto header = cached_token(request_origin)) return StoredAuthorization(std::move(*header));
  const WaitBound bound = WaitBound::of(time_limit, lock_wait_);
  // Declared first so that its records are written after every lock here
  // has been released.
  PendingLog log;
  // Decided before waiting for anything: a request that goes without the
  // credentials never waits for a refresh made for another.
  {
    auto view = current_view();
    if (!view) return unsettled(context(), view.error(), request_origin);
    const Claim claim = claim_of(**view, set_->memory);
    if (!claim.owner.admits(request_origin)) return withheld(context(), claim, **view);
  }
  for (;;) {
    switch (set_->turn.take(should_stop, bound.deadline)) {
      case RefreshTurn::Outcome::Taken:
        break;
      case RefreshTurn::Outcome::HeldByThisThread:
        return Unexpected(Error{"vedovoda token acquisition failed: the credentials of context '" +
                                context() +
                                "' are being refreshed by a call that this one interrupts"});
      case RefreshTurn::Outcome::Stopped:
        return Unexpected(interrupted_error());
      case RefreshTurn::Outcome::TimedOut:
        return Unexpected(Error{
            "vedovoda token acquisition failed: another call of this process was renewing the "
            "credentials of context '" +
            context() + "'" + bound.ended()});
    }
    const RefreshTurn::Held held(&set_->turn);
    // Whoever had the turn before, in this client or another, may have just
    // stored a fresh value: it is used, never renewed again.
    if (auto header = cached_header(request_origin, nullptr)) {
      log.debug(cached_line(context()));
      return StoredAuthorization(std::move(*header));
    }
    if (auto done = acquire(log, request_origin, should_stop, bound)) return std::move(*done);
    // The stop check's question forked (a signal handler), and this is the
    // child: the turn and the lock are the parent's, whose grant goes on
    // there. It starts over with its own, and reads the store again under
    // them.
  }
}

Expected<StoredAuthorization, Error> VedovodaCredentialProvider::use(
    const vedovoda::Credentials& record, const CredentialServer& server,
    const StoreView* read) const {
  if (!is_valid_header_value(record.access_token)) return Unexpected(invalid_token());
  std::string header = "Bearer " + record.access_token;
  cache_credentials(header, record, server, read);
  return StoredAuthorization(std::move(header));
}

VedovodaCredentialProvider::WriteBack VedovodaCredentialProvider::keep_renewed(
    PendingLog& log, const StoreView& read, const vedovoda::Credentials& renewed,
    std::string_view failure_line, const std::optional<CredentialsDigest>& spent,
    const Renewal& renewal) const {
  const vedovoda::ContextFiles& files = set_->files;
  set_->memory.bind(digest_of(renewed), read.server);
  // Asked once the new file is synced, right before it replaces the old:
  // the tool takes no lock, and may have logged out or in, or re-pointed
  // the context (renewed credentials written under it would go to the new
  // server), while the grant or the disk was slow.
  std::string refused;
  bool login_changed = false;
  bool config_away = false;
  const auto store_as_read = [&] {
    auto on_disk = vedovoda::load_credentials_from(files.store_dir, files.context);
    login_changed = !on_disk || *on_disk != *read.read.credentials;
    if (login_changed) {
      refused = "the credentials of context '" + files.context + "' changed in " +
                files.credentials.string() + " while its token was renewed";
      return false;
    }
    auto config = vedovoda::load_config_from(files.store_dir, /*was_there=*/true);
    if (!config) {
      refused = config.error().display();
      return false;
    }
    const auto found = config->contexts.find(files.context);
    if (found == config->contexts.end() || !same_meaning(found->second, read)) {
      // Read as no contexts at all: still away after the re-reads.
      config_away = !vedovoda::stamp_of(files.config).exists;
      refused = config_away ? files.config.string() + " no longer exists"
                            : "the context '" + files.context + "' changed in " +
                                  files.config.string() + " while its token was renewed";
      return false;
    }
    return true;
  };
  WriteBack kept = WriteBack::Kept;
  for (;;) {
    config_away = false;
    auto saved =
        vedovoda::save_credentials_if(files.store_dir, files.context, renewed, store_as_read);
    if (saved && *saved) {
      set_->memory.release(read.digest);
      return WriteBack::Saved;
    }
    if (!saved) refused = saved.error().display();
    if (!saved || !config_away) break;
    const ConfigWait wait = wait_for_config(files.config, renewal.bound, renewal.should_stop,
                                            renewal.process);
    if (wait == ConfigWait::Forked) return WriteBack::Forked;
    if (wait == ConfigWait::Stopped) kept = WriteBack::Stopped;
    if (wait != ConfigWait::Back) break;
  }
  set_->memory.hold(CredentialMemory::Held{read.digest, renewed, read.server});
  std::string advice;
  if (spent) {
    // Sent again, by another process or after this one, the spent token
    // would make an issuer that detects reuse end the whole login.
    note(*set_, *spent, Note::Spent, renewal.lock);
    if (!login_changed)
      advice = "; the stored refresh token is spent, and only this process has its successor: "
               "log in again with vedovoda";
  }
  log.warn(std::string(failure_line) + refused + advice);
  return kept;
}

std::optional<Expected<StoredAuthorization, Error>> VedovodaCredentialProvider::acquire(
    PendingLog& log, const std::optional<url::Origin>& request_origin,
    const http::StopCheck& should_stop, const WaitBound& bound) const {
  const std::uint64_t process = http::fork_generation();
  // Taken for a grant only, never for credentials that are fresh.
  std::optional<vedovoda::CredentialsLock> lock;
  for (;;) {
    auto current = current_view();
    if (!current) return unsettled(context(), current.error(), request_origin);
    const std::shared_ptr<const StoreView> view = std::move(current).value();
    if (!view->read.credentials) return Unexpected(load_failure(view->read.credentials.error()));
    const Claim claim = claim_of(*view, set_->memory);
    // The store may have changed while this request waited for its turn.
    if (!claim.owner.admits(request_origin)) return withheld(context(), claim, *view);
    const vedovoda::Credentials* first = claim.record();
    if (first && usable(*first, now_())) {
      log.debug("Using fresh orvikctl credentials from disk for context '" + context() + "'");
      return use(*first, claim.owner, view.get());
    }
    const std::optional<vedovoda::OidcConfig>& oidc = view->read.context.oidc;
    const bool refreshes =
        first && first->refresh_token && oidc &&
        !noted_before(*set_, refusal_digest(*oidc, *first->refresh_token), nullptr);
    const bool grants = !claim.foreign && oidc && (refreshes || oidc->client_secret);
    if (lock || !grants)
      return renew(log, *view, claim, request_origin,
                   Renewal{should_stop, bound, lock ? &*lock : nullptr, process});
    // What is left of the call's bound, after its wait for the turn.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        bound.deadline - std::chrono::steady_clock::now());
    auto taken = vedovoda::CredentialsLock::take(
        store_dir(), std::max(left, std::chrono::milliseconds(0)), should_stop);
    if (!taken) {
      if (taken.error() == vedovoda::CredentialsLock::Refusal::Stopped)
        return Unexpected(interrupted_error());
      return Unexpected(Error{
          "vedovoda token acquisition failed: another process kept renewing the credentials of "
          "context '" +
          context() + "': it held " +
          (store_dir() / vedovoda::CredentialsLock::kFileName).string() + bound.ended()});
    }
    // Crossed a fork (the lock waits on as the child's): the turn is the
    // parent's.
    if (http::fork_generation() != process) return std::nullopt;
    lock.emplace(std::move(taken).value());
    if (!lock->held() && first_without_lock(store_dir())) {
      log.warn(
          "Renewing the stored credentials of vedovoda without the lock against other "
          "processes: " +
          lock->unavailable() + "; processes renewing at once may spend one refresh token twice");
    }
    // Read again under the lock: what another process renewed meanwhile, or
    // the tool wrote, is what this request goes on with.
  }
}

std::optional<Expected<StoredAuthorization, Error>> VedovodaCredentialProvider::renew(
    PendingLog& log, const StoreView& view, const Claim& claim,
    const std::optional<url::Origin>& request_origin, const Renewal& renewal) const {
  const http::StopCheck& should_stop = renewal.should_stop;
  const std::uint64_t process = renewal.process;
  const std::string quoted_context = "'" + context() + "'";
  const vedovoda::Credentials* first = claim.record();
  const CredentialServer& server = claim.owner;

  // Credentials of a server the context no longer names are sent to it as
  // they are: the context's OIDC block is the new server's.
  const std::optional<vedovoda::OidcConfig>& oidc = view.read.context.oidc;
  if (!claim.foreign) {
    const std::optional<CredentialsDigest> refreshing =
        first && oidc && first->refresh_token
            ? std::optional(refusal_digest(*oidc, *first->refresh_token))
            : std::nullopt;
    const std::optional<Note> noted =
        refreshing ? noted_before(*set_, *refreshing, renewal.lock) : std::nullopt;
    if (noted) {
      log.warn(skipped_refresh(quoted_context, *noted));
    } else if (refreshing) {
      log.debug("Refreshing expired token via OIDC for context " + quoted_context);
      auto refreshed = vedovoda::refresh_access_token(*oidc, *first->refresh_token, *transport_,
                                                      now_(), should_stop);
      // In the child of a fork made during the grant, which failed there:
      // the parent's grant goes on.
      if (http::fork_generation() != process) return std::nullopt;
      if (!refreshed && refreshed.error().interrupted()) return Unexpected(interrupted_error());
      if (refreshed) {
        // Checked before it is saved: a token that cannot be sent would
        // otherwise be read back and fail every request until it expired.
        if (!is_valid_header_value(refreshed->access_token)) return Unexpected(invalid_token());
        // An answer without a new refresh token leaves the stored one as it
        // was: nothing is spent.
        const bool rotated = refreshed->refresh_token != first->refresh_token;
        const WriteBack kept = keep_renewed(
            log, view, *refreshed, "Failed to save refreshed credentials to disk: ",
            rotated ? refreshing : std::nullopt, renewal);
        if (kept == WriteBack::Forked) return std::nullopt;
        log.info("Token refreshed successfully for context " + quoted_context);
        // Held in memory, it serves this process's next call.
        if (kept == WriteBack::Stopped) return Unexpected(interrupted_error());
        return use(*refreshed, server, kept == WriteBack::Saved ? nullptr : &view);
      }
      // Spent (a process killed while its refresh was answered), expired or
      // revoked: sending it again would only be refused again.
      if (refreshed.error().invalid_grant())
        note(*set_, *refreshing, Note::Refused, renewal.lock);
      log.warn("Token refresh failed for context " + quoted_context + ", trying fallbacks");
      warn_if_refused_redirect(log, refreshed.error(), quoted_context);
    }

    // Another program may have renewed the file in the meantime; a record
    // read after the context changed belongs to another server, or another
    // login, and is passed over.
    std::optional<std::string> stored_refresh_token = first ? first->refresh_token : std::nullopt;
    // The record a grant now renews, and replaces on disk.
    std::shared_ptr<const StoreView> renewing;
    if (auto again = current_view();
        again && (*again)->read.credentials && same_meaning((*again)->read.context, view)) {
      const Claim second = claim_of(**again, set_->memory);
      const vedovoda::Credentials* record = second.record();
      if (record && !second.foreign && second.owner.admits(request_origin)) {
        if (usable(*record, now_())) return use(*record, second.owner, again->get());
        stored_refresh_token = record->refresh_token;
        renewing = *again;
      }
    }

    if (oidc && oidc->client_secret) {
      log.debug("Attempting client_credentials grant for context " + quoted_context);
      auto granted = vedovoda::client_credentials_token(*oidc, *oidc->client_secret, *transport_,
                                                        now_(), should_stop);
      if (http::fork_generation() != process) return std::nullopt;
      if (!granted && granted.error().interrupted()) return Unexpected(interrupted_error());
      if (granted) {
        if (!is_valid_header_value(granted->access_token)) return Unexpected(invalid_token());
        // The grant brings no refresh token; the stored one still serves the
        // user's own login.
        granted->refresh_token = stored_refresh_token;
        const StoreView& renewed_from = renewing ? *renewing : view;
        const WriteBack kept = keep_renewed(
            log, renewed_from, *granted, "Failed to save credentials to disk: ", std::nullopt,
            renewal);
        if (kept == WriteBack::Forked) return std::nullopt;
        log.info("Acquired token via client_credentials for context " + quoted_context);
        if (kept == WriteBack::Stopped) return Unexpected(interrupted_error());
        return use(*granted, server, kept == WriteBack::Saved ? nullptr : &renewed_from);
      }
      warn_if_refused_redirect(log, granted.error(), quoted_context);
    }
  }

  if (first && !first->access_token.empty()) {
    if (!is_valid_header_value(first->access_token)) return Unexpected(invalid_token());
    log.warn("Using expired token for context " + quoted_context + " \u2014 server may reject it");
    return StoredAuthorization("Bearer " + first->access_token);
  }
  return Unexpected(
      Error{"vedovoda token acquisition failed: No orvikctl credentials available for context " +
            quoted_context + " and no way to acquire them"});
}

}  // namespace orvik::api
