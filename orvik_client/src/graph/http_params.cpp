/*
 * Keeps HTTP params as a map behind a shared representation. Empty params hold no representation,
 * copies share one until an edit copies it, and each representation caches its hash, with 0
 * meaning not yet worked out. Equality checks sharing, size and hash before it compares entries.
 */
#include "orvik/graph/http_params.hpp"

#include <algorithm>
#include <functional>

#include "orvik/support/hash.hpp"

namespace orvik {

namespace {

// Seeded with the entry count and folded over keys and values in the map's iteration order, so an
// empty map hashes to 0.
std::size_t hash_of(const HttpParams::Map& map) {
  std::size_t hash = map.size();
  for (const auto& [key, value] : map) {
    hash = combine_hash(hash, std::hash<std::string>()(key));
    hash = combine_hash(hash, json::hash(value));
  }
  return hash;
}

}  // namespace

HttpParams::HttpParams(Map map) {
  // An empty map leaves `rep_` null, so every empty HttpParams shares the same null state for `==`
  // and `map()`.
  if (!map.empty()) rep_ = std::make_shared<Rep>(std::move(map));
}

const HttpParams::Map& HttpParams::map() const noexcept {
  // Shared empty map, returned for params that have no representation.
  static const Map kNone;
  return rep_ == nullptr ? kNone : rep_->map;
}

HttpParams::Map& HttpParams::edit() {
  // Editing empty params creates their first representation.
  if (rep_ == nullptr) {
    rep_ = std::make_shared<Rep>(Map());
  } else if (rep_.use_count() > 1) {
    // Another holder shares this map, so it is copied first, and the other holder's params stay as
    // they were.
    rep_ = std::make_shared<Rep>(rep_->map);
  } else {
    // Sole owner: the map is about to change, so the cached hash is cleared to 0.
    rep_->hash.store(0, std::memory_order_relaxed);
  }
  return rep_->map;
}

void HttpParams::insert_or_assign(std::string key, json::Value value) {
  edit().insert_or_assign(std::move(key), std::move(value));
}

void HttpParams::emplace(std::string key, json::Value value) {
  edit().emplace(std::move(key), std::move(value));
}

std::size_t HttpParams::hash() const {
  // There is no representation to cache in, and the empty map's hash is 0 on every call.
  if (rep_ == nullptr) return hash_of(map());
  std::size_t known = rep_->hash.load(std::memory_order_relaxed);
  // 0 stands for "not yet worked out", so a map whose hash really is 0 is hashed again on each
  // call.
  if (known == 0) {
    known = hash_of(rep_->map);
    rep_->hash.store(known, std::memory_order_relaxed);
  }
  return known;
}

bool operator==(const HttpParams& a, const HttpParams& b) {
  // One shared representation, or both empty (both null), means equal.
  if (a.rep_ == b.rep_) return true;
  // The hashes, each worked out once for its map, tell most params apart
  // at once; params written alike (the usual case) compare in order.
  if (a.size() != b.size() || a.hash() != b.hash()) return false;
  if (a.map() == b.map()) return true;
  // Entries are compared pairwise in iteration order: keys exactly, and values with object members
  // in any order.
  return std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
    return x.first == y.first && json::equal_in_any_member_order(x.second, y.second);
  });
}

}  // namespace orvik
