#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvik/graph/generic_node.hpp"
#include "orvik/json/value.hpp"
#include "orvik/support/error.hpp"

namespace orvik {

// Reads one generic node kind from the members of its spec object (without
// "type"), consuming them.
using GenericNodeConstructor =
    Expected<std::unique_ptr<GenericNodeSpec>, Error> (*)(json::Value&& content);

// The node kinds outside the built-in set, by type name, behind a
// read-write lock: written at load time, read by the node decoder from any
// number of threads at once.
//
// The lock is marked damaged when a writer fails (throws) while holding it,
// since the map may then be half-changed; it stays damaged, and every later
// use reports it instead of trusting the map.
class GenericNodeRegistry {
 public:
  GenericNodeRegistry() = default;
  GenericNodeRegistry(const GenericNodeRegistry&) = delete;
  GenericNodeRegistry& operator=(const GenericNodeRegistry&) = delete;

  // Adds `name`, or replaces the constructor it had. On a damaged lock the
  // map is left alone and false is returned.
  bool insert(std::string name, GenericNodeConstructor constructor);

  // Runs the constructor registered under `type_name` with `content`, under
  // the read lock. Failures:
  //   a damaged lock: "Failed to acquire read lock on generic node registry:
  //     poisoned lock: another task failed inside";
  //   an unknown name: "Node type variant '{}' has not been registered.
  //     Registered types are [{}]" (the names joined by ", ", in the map's
  //     own order);
  //   the constructor's failure, unchanged.
  Expected<std::unique_ptr<GenericNodeSpec>, Error> construct(std::string_view type_name,
                                                              json::Value&& content) const;

  // The registered names, in the map's own order.
  std::vector<std::string> names() const;

  bool poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }

  // Runs `change` on the map under the write lock; if it throws, the lock
  // is marked damaged and the exception goes on. For insert, and for tests
  // of the damaged state.
  template <class F>
  bool with_write_lock(F&& change) {
    std::unique_lock lock(mutex_);
    if (poisoned()) return false;
    try {
      change(constructors_);
    } catch (...) {
      poisoned_.store(true, std::memory_order_release);
      throw;
    }
    return true;
  }

  using Map = std::unordered_map<std::string, GenericNodeConstructor>;

 private:
  mutable std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  Map constructors_;
};

// The process-wide registry: made, empty, on its first use (concurrent
// first users wait for it) and never destroyed, so it stays usable from
// other static destructors. `REGISTRY->construct(...)`.
struct GenericNodeRegistryHandle {
  GenericNodeRegistry& get() const;
  GenericNodeRegistry* operator->() const { return &get(); }
  GenericNodeRegistry& operator*() const { return get(); }
};
inline constexpr GenericNodeRegistryHandle REGISTRY{};

}  // namespace orvik
