/*
 * Keeps a process-wide map from node type names to constructor functions, guarded by a shared
 * mutex. insert goes through with_write_lock, while construct and names take a shared lock so
 * readers can run at the same time. construct looks the name up and hands the JSON content to the
 * matching constructor, or else builds an error that lists every registered name. The registry
 * itself lives for the whole process behind the handle's get.
 */
#include "orvik/graph/registry.hpp"

#include <mutex>
#include <utility>

namespace orvik {

bool GenericNodeRegistry::insert(std::string name, GenericNodeConstructor constructor) {
  // insert_or_assign means registering a name that is already present replaces its constructor
  // instead of failing.
  return with_write_lock(
      [&](Map& constructors) { constructors.insert_or_assign(std::move(name), constructor); });
}

Expected<std::unique_ptr<GenericNodeSpec>, Error> GenericNodeRegistry::construct(
    std::string_view type_name, json::Value&& content) const {
  std::shared_lock lock(mutex_);
  // The poison check runs after the shared lock is held, so once the registry is poisoned every
  // construct call fails.
  if (poisoned()) {
    return Unexpected(
        Error{"Failed to acquire read lock on generic node registry: poisoned lock: another task "
              "failed inside"});
  }
  auto found = constructors_.find(std::string(type_name));
  if (found != constructors_.end()) return found->second(std::move(content));

  std::string message = "Node type variant '";
  message += type_name;
  message += "' has not been registered. Registered types are [";
  // The first flag puts separators only between names: with "a" and "b" registered the tail reads
  // "[a, b]", in map iteration order.
  bool first = true;
  for (const auto& entry : constructors_) {
    if (!first) message += ", ";
    first = false;
    message += entry.first;
  }
  message += ']';
  return Unexpected(Error{std::move(message)});
}

std::vector<std::string> GenericNodeRegistry::names() const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> out;
  out.reserve(constructors_.size());
  for (const auto& entry : constructors_) out.push_back(entry.first);
  return out;
}

// Every handle returns the same registry, and the function-local static is initialized only once,
// even when several threads make the first call together.
GenericNodeRegistry& GenericNodeRegistryHandle::get() const {
  // Deliberately leaked: static destructors elsewhere may still decode.
  static GenericNodeRegistry* const registry = new GenericNodeRegistry();
  return *registry;
}

}  // namespace orvik
