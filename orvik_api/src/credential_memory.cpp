/*
 * Digests credentials and refused refresh grants with SHA-256, and keeps each context's memory of
 * them under one mutex. That memory is a table binding each credentials digest to the server first
 * seen with it, plus renewed credentials standing in for a record on disk. The table is
 * open-addressed on the digests, and its slots point into a short list of distinct servers. owner
 * both looks up and binds, so the first server with an origin wins for the process's life.
 */
#include "credential_memory.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "orvik/oidc/token_endpoint.hpp"

namespace orvik::api {

namespace {

// Each part with its length in front, so that no two sets run together.
void add_part(std::string& input, std::string_view part) {
  // Example: parts "ab" and "c" give 2:ab1:c, which parts "a" and "bc" (1:a2:bc) cannot produce.
  input += std::to_string(part.size());
  input += ':';
  input += part;
}

// Of `input`, which holds secrets: wiped once digested.
CredentialsDigest digest_wiping(std::string& input) {
  CredentialsDigest digest{};
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::fill(input.begin(), input.end(), '\0');
  return digest;
}

}  // namespace

CredentialsDigest digest_of(const vedovoda::Credentials& credentials) {
  std::string input;
  add_part(input, credentials.access_token);
  // The '+' marks a refresh token, so a set without one digests differently from one with an empty
  // refresh token ("N:tok" against "N:tok+0:").
  if (credentials.refresh_token) {
    input += '+';
    add_part(input, *credentials.refresh_token);
  }
  return digest_wiping(input);
}

CredentialsDigest refusal_digest(const vedovoda::OidcConfig& oidc, std::string_view refresh_token) {
  // Marked apart from a set of credentials, which starts with a length.
  std::string input = "refused ";
  add_part(input, oidc::discovery_url(oidc.issuer));
  add_part(input, oidc.client_id);
  add_part(input, refresh_token);
  return digest_wiping(input);
}

namespace {

std::size_t first_slot(const CredentialsDigest& digest, std::size_t slot_count) {
  std::uint64_t bits;
  std::memcpy(&bits, digest.data(), sizeof bits);
  // slot_count is a power of two (16, doubled by grow), so the mask keeps the low bits of the
  // first eight digest bytes; 16 slots use the low 4 bits.
  return static_cast<std::size_t>(bits) & (slot_count - 1);
}

}  // namespace

const CredentialServer* CredentialBindings::find(const CredentialsDigest& credentials) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = first_slot(credentials, slots_.size());; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.server == 0) return nullptr;
    if (slot.digest == credentials) return &servers_[slot.server - 1];
  }
}

void CredentialBindings::add(const CredentialsDigest& credentials, const CredentialServer& server) {
  // Keeps the table at most three quarters full. Example: adding a 13th entry to 16 slots gives 52
  // > 48, so it doubles to 32 first, while a 12th (48 > 48 fails) fits. The first add grows an
  // empty table to 16.
  if ((size_ + 1) * 4 > slots_.size() * 3) grow();
  const std::uint32_t number = server_number(server);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = first_slot(credentials, slots_.size());
  while (slots_[i].server != 0) i = (i + 1) & mask;
  slots_[i] = Slot{credentials, number};
  ++size_;
}

std::uint32_t CredentialBindings::server_number(const CredentialServer& server) {
  // Few servers, and the latest the likeliest.
  for (std::size_t i = servers_.size(); i-- > 0;)
    if (servers_[i] == server) return static_cast<std::uint32_t>(i + 1);
  servers_.push_back(server);
  return static_cast<std::uint32_t>(servers_.size());
}

void CredentialBindings::grow() {
  std::vector<Slot> old = std::move(slots_);
  // Each entry is placed again, since its first slot depends on the table size.
  slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.server == 0) continue;
    std::size_t i = first_slot(slot.digest, slots_.size());
    while (slots_[i].server != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

std::size_t CredentialBindings::bytes() const noexcept {
  std::size_t total =
      slots_.capacity() * sizeof(Slot) + servers_.capacity() * sizeof(CredentialServer);
  // A server's text as written, and its origin's parts, no longer than it.
  for (const CredentialServer& server : servers_) total += 2 * server.server.value_or("").size();
  return total;
}

CredentialServer CredentialMemory::owner(const CredentialsDigest& credentials,
                                         const CredentialServer& read_with) {
  std::lock_guard lock(mutex_);
  // An existing binding wins over read_with, whatever server the context names now.
  if (const CredentialServer* bound = bindings_.find(credentials)) return *bound;
  // A server without an origin is returned but not bound, so a later call with an origin can still
  // claim these credentials.
  if (read_with.origin) bindings_.add(credentials, read_with);
  return read_with;
}

void CredentialMemory::bind(const CredentialsDigest& credentials, const CredentialServer& server) {
  owner(credentials, server);
}

std::size_t CredentialMemory::binding_bytes() const {
  std::lock_guard lock(mutex_);
  return bindings_.bytes();
}

std::optional<CredentialMemory::Held> CredentialMemory::held(
    const std::optional<CredentialsDigest>& on_disk) const {
  std::lock_guard lock(mutex_);
  // Held credentials count only while the disk still has the record they renew; any other on-disk
  // digest, or a file where there was none, returns nothing.
  if (held_ && held_->replaces == on_disk) return held_;
  return std::nullopt;
}

void CredentialMemory::hold(Held held) {
  std::lock_guard lock(mutex_);
  held_ = std::move(held);
}

void CredentialMemory::release(const std::optional<CredentialsDigest>& on_disk) {
  std::lock_guard lock(mutex_);
  // Only a held set replacing this very record is dropped; one replacing another record stays.
  if (held_ && held_->replaces == on_disk) held_.reset();
}

}  // namespace orvik::api
