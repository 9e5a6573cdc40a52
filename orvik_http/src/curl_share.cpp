#include "curl_share.hpp"

#include <atomic>

namespace orvik::http {

std::variant<std::monostate, std::string> ensure_curl_initialised() {
  static std::mutex mutex;
  static std::atomic<bool> done = false;
  // Once done, read without the lock: in the child of a fork, the lock may
  // be held by a thread of the parent's that the child does not have.
  if (done.load(std::memory_order_acquire)) return std::monostate{};
  std::lock_guard guard(mutex);
  if (done.load(std::memory_order_relaxed)) return std::monostate{};
  const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) return std::string("curl_global_init failed: ") + curl_easy_strerror(rc);
  done.store(true, std::memory_order_release);
  return std::monostate{};
}

CurlShare::CurlShare() {
  share_ = curl_share_init();
  if (share_ == nullptr) return;
  const bool configured =
      curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlShare::lock) == CURLSHE_OK &&
      curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock) == CURLSHE_OK &&
      curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!configured) {
    curl_share_cleanup(share_);
    share_ = nullptr;
  }
}

CurlShare::~CurlShare() {
  if (share_ != nullptr) curl_share_cleanup(share_);
}

void CurlShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<CurlShare*>(self)->locks_[data].lock();
}

void CurlShare::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<CurlShare*>(self)->locks_[data].unlock();
}

}  // namespace orvik::http
