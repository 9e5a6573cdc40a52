#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "orvik/http/process_local.hpp"
#include "transport_descriptors.hpp"

namespace orvik::http {

// An easy handle and the multi handle that runs its transfers. The multi
// handle's cache keeps the connections from one transfer to the next, as the
// one curl_easy_perform makes would; driving it ourselves lets a transfer
// stop between waits.
struct CurlHandles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  // The fork generation of the process that made them, the only one that
  // may use or close them (see Transport).
  std::uint64_t generation = fork_generation();
};

struct CurlHandlesDeleter {
  void operator()(CurlHandles* handles) const noexcept {
    // The parent's, in the child of a fork: left as found, connections and
    // all, once per fork (see Transport).
    if (handles->generation != fork_generation()) return;
    // libcurl's order: the easy handle leaves the multi handle before
    // either is closed.
    if (handles->multi != nullptr && handles->easy != nullptr)
      curl_multi_remove_handle(handles->multi, handles->easy);
    if (handles->easy != nullptr) curl_easy_cleanup(handles->easy);
    if (handles->multi != nullptr) curl_multi_cleanup(handles->multi);
    delete handles;
  }
};
using EasyHandle = std::unique_ptr<CurlHandles, CurlHandlesDeleter>;

// Idle easy handles with their open connections. A request takes one (the
// most recently used, whose connections are warmest), so connections are
// reused without sharing a connection cache between threads. Handles idle
// longer than the idle limit are closed.
class EasyHandlePool {
 public:
  static constexpr std::chrono::seconds kIdleLimit{90};
  static constexpr std::size_t kMaxIdle = 64;

  ~EasyHandlePool();

  // An idle handle, or a fresh one (null only when libcurl is out of memory).
  EasyHandle acquire();
  void release(EasyHandle handle);

 private:
  struct Idle {
    EasyHandle handle;
    std::chrono::steady_clock::time_point since;
  };
  // Moves out the handles idle for too long, to be closed without the lock.
  std::vector<Idle> take_expired_locked(std::chrono::steady_clock::time_point now);

  std::mutex mutex_;
  std::vector<Idle> idle_;
};

}  // namespace orvik::http
