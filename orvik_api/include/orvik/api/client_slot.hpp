#pragma once

#include <memory>
#include <mutex>

#include "orvik/api/orvik_api_client.hpp"
#include "orvik/config/client_config.hpp"
#include "orvik/support/error.hpp"

namespace orvik::api {

// The engine client of one configuration and of all its copies (they share
// the slot through a shared_ptr). Filled by the first successful call and
// never emptied, so a configuration keeps the provider chosen on first use.
class ClientSlot {
 public:
  explicit ClientSlot(ClientEnvironment environment = {});

  // The slot's client, built from `config` under the slot lock when the slot
  // is empty; concurrent first calls build one client. A failed build leaves
  // the slot empty for the next call. Logs the creation (and a warning when
  // certificate verification is off) once, after the lock is released.
  // A build that threw leaves the slot failing every later call with
  // "Client cache lock poisoned: poisoned lock: another task failed inside".
  Expected<std::shared_ptr<const OrvikApiClient>, Error> get_or_init(
      const config::OrvikClientConfig& config);

 private:
  ClientEnvironment environment_;
  std::mutex mutex_;
  std::shared_ptr<const OrvikApiClient> client_;
  bool poisoned_ = false;
};

}  // namespace orvik::api
