#pragma once

#include <atomic>
#include <cstdint>

#include "curl_share.hpp"
#include "easy_handle_pool.hpp"
#include "fork_generation.hpp"

namespace orvik::http {

// What carries one client's requests within one process: DNS answers and
// TLS sessions (the share) and idle handles with their open connections
// (the pool).
struct Transport {
  Transport(std::uint64_t generation, const Transport* inherited)
      : generation(generation), inherited(inherited) {}

  // The fork generation of the process that made it, the only one that
  // may use it.
  const std::uint64_t generation;
  // The parent's transport this one replaced in a child of fork, kept as
  // found and never freed (see ProcessTransport).
  const Transport* const inherited;
  // Declared before the pool: pooled handles refer to it until they close.
  CurlShare share;
  EasyHandlePool pool;
};

// A client's transport, which belongs to the process that made it. The
// child of a fork gets one of its own on first use, and leaves the one it
// inherited exactly as it was: its connections are the parent's (a request
// written into one would interleave with the parent's, and the answers
// cross), and closing them would end the parent's sessions too (a TLS
// close_notify, an HTTP/2 GOAWAY, a shutdown go out on the shared socket),
// so the child never uses, closes or frees them; and another thread of the
// parent may have held the share's or the pool's locks as the process
// forked, a thread the child does not have, so the child never takes them.
// What was inherited stays allocated, once per fork and client: copies of
// the parent's pages, bounded by what the parent had.
class ProcessTransport {
 public:
  ProcessTransport() = default;
  ~ProcessTransport();
  ProcessTransport(const ProcessTransport&) = delete;
  ProcessTransport& operator=(const ProcessTransport&) = delete;

  // The transport of the calling process, made on first use, and made anew
  // in the child of a fork; null only when libcurl cannot set one up (out
  // of memory).
  Transport* current() {
    Transport* transport = transport_.load(std::memory_order_acquire);
    if (transport != nullptr && transport->generation == fork_generation()) [[likely]]
      return transport;
    return replace(transport);
  }

 private:
  Transport* replace(Transport* found);

  std::atomic<Transport*> transport_{nullptr};
};

}  // namespace orvik::http
