/*
 * Flags, per thread, whether a request is being driven; DrivingScope sets it and restores the
 * earlier value, so scopes nest.
 */
#include "orvik/http/block_on_shared.hpp"

namespace orvik::http {
namespace {
thread_local bool driving_request = false;
}  // namespace

bool is_driving_request() noexcept {
  return driving_request;
}

namespace detail {
DrivingScope::DrivingScope() noexcept : previous_(driving_request) {
  driving_request = true;
}
DrivingScope::~DrivingScope() {
  driving_request = previous_;
}
}  // namespace detail

}  // namespace orvik::http
