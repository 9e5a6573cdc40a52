#include "credential_memory.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <map>

namespace orvik::api {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<CredentialMemory>> memories;
};

}  // namespace

CredentialsDigest digest_of(const vedovoda::Credentials& credentials) {
  // Each part with its length in front, so that no two sets run together.
  std::string input;
  const auto add = [&input](std::string_view part) {
    input += std::to_string(part.size());
    input += ':';
    input += part;
  };
  add(credentials.access_token);
  if (credentials.refresh_token) {
    input += '+';
    add(*credentials.refresh_token);
  }
  CredentialsDigest digest{};
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::fill(input.begin(), input.end(), '\0');
  return digest;
}

std::shared_ptr<CredentialMemory> CredentialMemory::of(const std::filesystem::path& store_dir,
                                                       const std::string& context) {
  // Never destroyed: a daemon thread may still ask for it while the process
  // exits.
  static Registry* registry = new Registry;
  std::lock_guard lock(registry->mutex);
  auto& memory = registry->memories[{store_dir.native(), context}];
  if (!memory) memory = std::make_shared<CredentialMemory>();
  return memory;
}

CredentialServer CredentialMemory::owner(const CredentialsDigest& credentials,
                                         const CredentialServer& read_with) {
  std::lock_guard lock(mutex_);
  for (const auto& [digest, server] : bindings_)
    if (digest == credentials) return server;
  if (read_with.origin) {
    if (bindings_.size() == kBindings) bindings_.pop_front();
    bindings_.emplace_back(credentials, read_with);
  }
  return read_with;
}

void CredentialMemory::bind(const CredentialsDigest& credentials, const CredentialServer& server) {
  owner(credentials, server);
}

std::optional<CredentialMemory::Held> CredentialMemory::held(
    const std::optional<CredentialsDigest>& on_disk) const {
  std::lock_guard lock(mutex_);
  if (held_ && held_->replaces == on_disk) return held_;
  return std::nullopt;
}

void CredentialMemory::hold(Held held) {
  std::lock_guard lock(mutex_);
  held_ = std::move(held);
}

void CredentialMemory::release(const std::optional<CredentialsDigest>& on_disk) {
  std::lock_guard lock(mutex_);
  if (held_ && held_->replaces == on_disk) held_.reset();
}

}  // namespace orvik::api
