#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/expected.hpp"
#include "orvik/http/stop_check.hpp"

namespace orvik::http {

// Numeric addresses as text ("127.0.0.1", "::1"), in the order the lookup
// gave them.
using Addresses = std::vector<std::string>;

// Why a lookup gave the caller no addresses.
struct LookupFailure {
  enum class Kind {
    NotFound,  // the lookup ended without an address; `detail` says why
    TimedOut,  // the caller's deadline came first
    Stopped,   // the caller's stop check said stop
    Forked,    // the stop check's question forked, and this is the child
    Busy,      // too many lookups of this resolver are still under way
  };
  Kind kind = Kind::NotFound;
  std::string detail;
};

struct ResolverState;

// Name lookups that a caller can leave. A system lookup (getaddrinfo) can
// take as long as the network's resolver takes, with no way to cut it
// short; so each runs on a detached thread of its own, and callers wait for
// its answer only as long as their deadline and stop check let them. A
// lookup its callers left finishes on its own and caches its answer; it
// holds no lock meanwhile. Callers of one host share the lookup under way.
// At most `max_in_flight` lookups run at once: past that a new host fails
// at once (Busy), so a resolver that never answers costs a bounded number
// of threads, each blocking every signal. Answers are kept for
// `keep_answers`; failures are not kept.
//
// Its state belongs to the process that made it: the child of a fork uses
// a resolver of its own (of_this_process), and a call whose stop check
// forked leaves at once in the child (Forked), never touching the parent's
// state again.
class Resolver {
 public:
  using Clock = std::chrono::steady_clock;
  // Looks a host up, taking as long as it takes: getaddrinfo, or a test's.
  using LookupFunction = std::function<Expected<Addresses, std::string>(const std::string& host)>;

  struct Limits {
    std::size_t max_in_flight = 8;
    Clock::duration keep_answers = std::chrono::seconds(60);
  };

  // getaddrinfo with the default limits.
  Resolver();
  Resolver(LookupFunction lookup, Limits limits);
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // The addresses of `host` (a name, not an IP literal), waiting until the
  // deadline at the latest and asking `check` between waits as a transfer
  // does. An answer kept from before is given at once.
  Expected<Addresses, LookupFailure> resolve(const std::string& host,
                                             std::optional<Clock::time_point> deadline,
                                             const StopCheck& check) const;

  // Lookups started and not yet ended.
  std::size_t in_flight() const;

  // The calling process's resolver (getaddrinfo). `watch_forks` must have
  // succeeded first.
  static const Resolver& of_this_process();

 private:
  std::shared_ptr<ResolverState> state_;
};

// Whether libcurl reaches `host` (a URL's host as libcurl reads it: an IPv6
// literal in brackets or not) with no lookup: an IP literal, "localhost"
// or a name under it.
bool needs_no_lookup(std::string_view host);

// The host's name as libcurl looks it up and keys its answers: in lower
// case, a trailing dot kept (libcurl looks "name." up as it is).
std::string lookup_name(std::string_view host);

// A CURLOPT_RESOLVE line, "host:port:addr1,addr2", IPv6 addresses in
// brackets.
std::string resolve_entry(std::string_view name, long port, const Addresses& addresses);

}  // namespace orvik::http
