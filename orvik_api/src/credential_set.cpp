#include "credential_set.hpp"

#include <map>
#include <utility>

namespace orvik::api {

std::shared_ptr<CredentialSet> CredentialSet::of(const std::filesystem::path& store_dir,
                                                 const std::string& context) {
  struct Registry {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<CredentialSet>> sets;
  };
  // Never destroyed: a daemon thread may still ask for it while the process
  // exits.
  static Registry* registry = new Registry;
  std::lock_guard lock(registry->mutex);
  auto& set = registry->sets[{store_dir.native(), context}];
  if (!set) set = std::make_shared<CredentialSet>(vedovoda::ContextFiles::of(store_dir, context));
  return set;
}

}  // namespace orvik::api
