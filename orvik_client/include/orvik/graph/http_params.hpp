#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "orvik/json/value.hpp"

namespace orvik {

// The request parameters of an HTTP source, ordered by the byte order of
// their keys (the order in which they are written; an object inside a value
// keeps the order it was given in). Params that differ only in the order of
// such an object's members are equal and hash alike: one request, one
// reading. Immutable once shared:
// copies share one map (copying a source never copies its params), a change
// to a shared map copies it first, and the map's hash is worked out once,
// for all of its copies, as a name's is: every graph a source reaches looks
// it up by what it reads.
class HttpParams {
 public:
  using Map = std::map<std::string, json::Value>;
  using value_type = Map::value_type;
  using const_iterator = Map::const_iterator;

  HttpParams() noexcept = default;
  HttpParams(Map map);
  HttpParams(std::initializer_list<value_type> members) : HttpParams(Map(members)) {}

  const Map& map() const noexcept;
  const_iterator begin() const noexcept { return map().begin(); }
  const_iterator end() const noexcept { return map().end(); }
  std::size_t size() const noexcept { return map().size(); }
  bool empty() const noexcept { return map().empty(); }

  // A key already present takes the new value.
  void insert_or_assign(std::string key, json::Value value);
  // A key already present keeps its value.
  void emplace(std::string key, json::Value value);
  void clear() noexcept { rep_.reset(); }

  // The hash of the keys and values (`json::hash`), worked out once per
  // shared map.
  std::size_t hash() const;

  friend bool operator==(const HttpParams& a, const HttpParams& b);

 private:
  struct Rep {
    explicit Rep(Map members) : map(std::move(members)) {}
    Map map;
    // 0 until first asked (a map whose hash is 0 works it out each time).
    mutable std::atomic<std::size_t> hash{0};
  };
  // The map to change, of this value alone.
  Map& edit();

  // Null for no params.
  std::shared_ptr<Rep> rep_;
};

}  // namespace orvik
