#include "orvik/api/client_slot.hpp"

#include <utility>

#include "orvik/url/mask_password.hpp"
#include "pending_log.hpp"

namespace orvik::api {

ClientSlot::ClientSlot(ClientEnvironment environment) : environment_(std::move(environment)) {}

Expected<std::shared_ptr<const OrvikApiClient>, Error> ClientSlot::get_or_init(
    const config::OrvikClientConfig& config) {
  PendingLog log;  // written once the slot lock is released
  std::lock_guard lock(mutex_);
  if (poisoned_)
    return Unexpected(
        Error{"Client cache lock poisoned: poisoned lock: another task failed inside"});
  if (client_) return client_;
  poisoned_ = true;  // until the build below returns normally
  auto built = OrvikApiClient::create(config, environment_);
  poisoned_ = false;
  ORVIK_TRY_ASSIGN(client_, std::move(built));
  log.info(creation_log_line(*client_));
  // A file or a variable can switch verification off without the caller
  // seeing it; say so once for this client.
  if (client_->config().tls_no_verify)
    log.warn("TLS certificate verification is disabled for " +
             url::mask_request_url(client_->config().url) +
             ": any server can pose as the engine and read the credentials sent to it");
  return client_;
}

}  // namespace orvik::api
