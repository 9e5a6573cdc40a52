#pragma once

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <string>
#include <variant>

namespace orvik::http {

// Runs curl_global_init once per process; a failure is returned and tried
// again by the next caller.
std::variant<std::monostate, std::string> ensure_curl_initialised();

// DNS answers and TLS sessions shared by every request of one client in
// one process (see Transport).
// Connections are not put here: libcurl's shared connection cache is not
// safe for concurrent threads, so connections live in pooled easy handles.
class CurlShare {
 public:
  CurlShare();
  ~CurlShare();
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;

  bool ok() const noexcept { return share_ != nullptr; }
  CURLSH* get() const noexcept { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

}  // namespace orvik::http
