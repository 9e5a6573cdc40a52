#include "process_transport.hpp"

#include <memory>

namespace orvik::http {

ProcessTransport::~ProcessTransport() {
  Transport* transport = transport_.load(std::memory_order_acquire);
  // One inherited from the parent is left as found (see the class).
  if (transport != nullptr && transport->generation == fork_generation()) delete transport;
}

Transport* ProcessTransport::replace(Transport* found) {
  auto fresh = std::make_unique<Transport>(fork_generation(), found);
  if (!fresh->share.ok()) return nullptr;
  // Other threads of this process may be making one as well: the first to
  // put its own in place wins, and the others free theirs, never used.
  if (transport_.compare_exchange_strong(found, fresh.get(), std::memory_order_acq_rel,
                                         std::memory_order_acquire))
    return fresh.release();
  return found;
}

}  // namespace orvik::http
