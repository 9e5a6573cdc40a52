/*
 * Resolves host names on detached threads, so a caller can give up at a deadline or a stop check
 * while the system lookup runs on. A shared ResolverState holds the lookup function, the lookups
 * in flight keyed by host and the kept answers with their expiry; resolve serves a kept answer,
 * joins a lookup already in flight for the host, or starts one, then waits on the condition
 * variable. run_lookup stores the answer, keeps a non-empty success, removes the in-flight entry
 * and wakes all waiters. The remaining helpers shape host text for lookups and for libcurl's
 * resolve entries.
 */
#include "resolver.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "orvik/http/process_local.hpp"
#include "signal_free_thread.hpp"

namespace orvik::http {
namespace {

Expected<Addresses, std::string> system_lookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // SOCK_STREAM leaves out the copies of each address that other socket types would add.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    // EAI_SYSTEM puts the reason in errno rather than in the return code.
    return Unexpected(rc == EAI_SYSTEM ? std::generic_category().message(errno)
                                       : std::string(::gai_strerror(rc)));
  }
  Addresses addresses;
  for (const addrinfo* each = found; each != nullptr; each = each->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (each->ai_family == AF_INET)
      raw = &reinterpret_cast<const sockaddr_in*>(each->ai_addr)->sin_addr;
    else if (each->ai_family == AF_INET6)
      raw = &reinterpret_cast<const sockaddr_in6*>(each->ai_addr)->sin6_addr;
    // Entries of another family, or that cannot be formatted, are skipped.
    if (raw == nullptr || ::inet_ntop(each->ai_family, raw, text, sizeof text) == nullptr) continue;
    // Duplicates are dropped and first-seen order is kept.
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
      addresses.emplace_back(text);
  }
  ::freeaddrinfo(found);
  if (addresses.empty()) return Unexpected(std::string("no address of a known family"));
  return addresses;
}

// Past this many kept answers, the expired ones are dropped as the next is
// kept (and all of them, should none have expired).
constexpr std::size_t kMaxKeptAnswers = 256;

}  // namespace

struct ResolverState {
  using Clock = Resolver::Clock;
  struct Lookup {
    bool done = false;
    std::optional<Expected<Addresses, std::string>> answer;
  };
  struct Kept {
    Addresses addresses;
    Clock::time_point until;
  };

  Resolver::LookupFunction lookup;
  Resolver::Limits limits;
  // Fixed when the state is made; resolve compares it with the current generation to notice that
  // it now runs in a forked child.
  const std::uint64_t generation = fork_generation();
  std::mutex mutex;
  std::condition_variable answered;
  std::unordered_map<std::string, std::shared_ptr<Lookup>> in_flight;
  std::unordered_map<std::string, Kept> kept;

  void keep_locked(const std::string& host, const Addresses& addresses, Clock::time_point now) {
    if (kept.size() >= kMaxKeptAnswers) {
      std::erase_if(kept, [&](const auto& entry) { return entry.second.until <= now; });
      if (kept.size() >= kMaxKeptAnswers) kept.clear();
    }
    kept[host] = Kept{addresses, now + limits.keep_answers};
  }
};

namespace {

struct LookupTask {
  std::shared_ptr<ResolverState> state;
  std::string host;
  std::shared_ptr<ResolverState::Lookup> lookup;
};

// Runs on the lookup's own thread: nothing of a caller's is touched, only
// the state it shares with them.
void* run_lookup(void* raw) {
  // Takes ownership of the task that resolve released to this thread; its shared pointer keeps the
  // state alive even after the Resolver is gone.
  std::unique_ptr<LookupTask> task(static_cast<LookupTask*>(raw));
  ResolverState& state = *task->state;
  // Runs without the mutex, so other callers can read kept answers and join lookups meanwhile.
  auto answer = state.lookup(task->host);
  {
    const std::lock_guard guard(state.mutex);
    // Failures and empty answers are not kept, so the next resolve for that host looks it up
    // again.
    if (answer && !answer->empty()) state.keep_locked(task->host, *answer, Resolver::Clock::now());
    task->lookup->answer = std::move(answer);
    task->lookup->done = true;
    // Erased before waking, so a later resolve for the host finds the kept answer or starts a new
    // lookup, never this finished one.
    state.in_flight.erase(task->host);
  }
  // Every waiter wakes, whatever its host, and rechecks its own lookup's done flag.
  state.answered.notify_all();
  return nullptr;
}

}  // namespace

Resolver::Resolver() : Resolver(&system_lookup, Limits{}) {}

Resolver::Resolver(LookupFunction lookup, Limits limits)
    : state_(std::make_shared<ResolverState>()) {
  state_->lookup = std::move(lookup);
  state_->limits = limits;
}

Resolver::~Resolver() = default;

std::size_t Resolver::in_flight() const {
  const std::lock_guard guard(state_->mutex);
  return state_->in_flight.size();
}

const Resolver& Resolver::of_this_process() {
  static ProcessLocal<Resolver> resolver;
  return resolver.get();
}

Expected<Addresses, LookupFailure> Resolver::resolve(const std::string& host,
                                                     std::optional<Clock::time_point> deadline,
                                                     const StopCheck& check) const {
  ResolverState& state = *state_;
  std::shared_ptr<ResolverState::Lookup> lookup;
  bool start = false;
  {
    const std::lock_guard guard(state.mutex);
    // An expired answer is removed as it is found, and the host is then looked up anew.
    if (const auto found = state.kept.find(host); found != state.kept.end()) {
      if (Clock::now() < found->second.until) return found->second.addresses;
      state.kept.erase(found);
    }
    if (const auto found = state.in_flight.find(host); found != state.in_flight.end()) {
      lookup = found->second;
    } else if (state.in_flight.size() >= state.limits.max_in_flight) {
      return Unexpected(LookupFailure{
          LookupFailure::Kind::Busy,
          std::to_string(state.in_flight.size()) +
              " lookups of this process are still waiting for the system's resolver"});
    } else {
      lookup = std::make_shared<ResolverState::Lookup>();
      state.in_flight.emplace(host, lookup);
      start = true;
    }
  }
  if (start) {
    // The task carries a copy of state_, so the detached thread never refers to this Resolver.
    auto task = std::make_unique<LookupTask>(LookupTask{state_, host, lookup});
    // Detached: it may outlive the call that started it.
    const int rc = start_signal_free_thread(&run_lookup, task.get(), /*joinable=*/false);
    // rc is used as an errno value: 0 means the thread started and now owns the task.
    if (rc == 0) {
      (void)task.release();
    } else {
      const std::lock_guard guard(state.mutex);
      state.in_flight.erase(host);
      return Unexpected(LookupFailure{LookupFailure::Kind::NotFound,
                                      "could not start a thread for the lookup: " +
                                          std::generic_category().message(rc)});
    }
  }

  // Each pass waits until the earlier of the deadline and the check's next question time, or
  // without limit when neither exists; with a deadline in 5 s and a question due in 1 s, it wakes
  // at 1 s, asks, and waits again.
  const StopCheck* asked = check ? &check : nullptr;
  for (;;) {
    {
      std::unique_lock lock(state.mutex);
      std::optional<Clock::time_point> wake = deadline;
      if (const auto next = asked != nullptr ? asked->next_question() : std::nullopt)
        wake = wake ? std::min(*wake, *next) : *next;
      const auto done = [&] { return lookup->done; };
      if (wake)
        state.answered.wait_until(lock, *wake, done);
      else
        state.answered.wait(lock, done);
      if (lookup->done) {
        // Each waiter gets its own copy of the addresses; a failed lookup's message is passed on
        // as NotFound.
        if (*lookup->answer) return **lookup->answer;
        return Unexpected(LookupFailure{LookupFailure::Kind::NotFound, lookup->answer->error()});
      }
      // Only the deadline gives TimedOut; waking for a question time just goes on to the check.
      if (deadline && Clock::now() >= *deadline)
        return Unexpected(LookupFailure{LookupFailure::Kind::TimedOut, {}});
    }
    // Asked with no lock held: the question may take its time, and may fork.
    if (asked != nullptr) {
      const bool stop = asked->should_stop();
      // Checked after the question, which may fork: in a child the lookup's thread does not exist,
      // so its answer would never arrive.
      if (fork_generation() != state.generation)
        return Unexpected(LookupFailure{LookupFailure::Kind::Forked, {}});
      if (stop) return Unexpected(LookupFailure{LookupFailure::Kind::Stopped, {}});
    }
  }
}

bool needs_no_lookup(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return true;
  std::string text(host);
  // Sized for an IPv6 address, which is also large enough for an IPv4 one.
  unsigned char raw[sizeof(in6_addr)];
  if (::inet_pton(AF_INET, text.c_str(), raw) == 1 || ::inet_pton(AF_INET6, text.c_str(), raw) == 1)
    return true;
  // libcurl answers these itself, as RFC 6761 has it.
  const std::string name = lookup_name(text);
  // A trailing dot is kept by lookup_name, so "localhost." is not answered here.
  return name == "localhost" || name.ends_with(".localhost");
}

// Strips IPv6 brackets and lowers only A to Z: "[::1]" gives "::1", "Example.COM" gives
// "example.com".
std::string lookup_name(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  std::string name(host);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return name;
}

std::string resolve_entry(std::string_view name, long port, const Addresses& addresses) {
  std::string entry(name);
  entry += ':';
  entry += std::to_string(port);
  entry += ':';
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) entry += ',';
    // A colon marks an IPv6 address, which the entry needs in brackets.
    const bool v6 = addresses[i].find(':') != std::string::npos;
    if (v6) entry += '[';
    entry += addresses[i];
    if (v6) entry += ']';
  }
  return entry;
}

}  // namespace orvik::http
