#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvik::dsl {

// The alphabet of the random part of generated names.
inline constexpr std::string_view kRandIdAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::size_t kRandIdLength = 7;

// `prefix` + "@" + 7 characters drawn uniformly from kRandIdAlphabet.
// Every generated node, table, branch and auxiliary column name comes from
// here, but for the names a meeting gives the nodes it keeps apart and the
// columns it names anew, which take the 7 characters from a hash of what
// they are (meeting.hpp). The generator belongs to the calling thread (no lock) and is seeded
// from the operating system on the thread's first call. A name that goes
// into a graph is drawn through `gen_fresh_id` (or
// `TableBuilder::fresh_name`), which draws again while the graph bears it.
std::string gen_rand_id(std::string_view prefix);

// For tests: while one is alive (one per thread at a time), the calling
// thread's generated names take their random part from `parts`, in order,
// and from the generator again once all are used, so that a test can make
// drawn names meet.
class ScriptedRandIds {
 public:
  explicit ScriptedRandIds(std::vector<std::string> parts);
  ~ScriptedRandIds();
  ScriptedRandIds(const ScriptedRandIds&) = delete;
  ScriptedRandIds& operator=(const ScriptedRandIds&) = delete;

 private:
  std::vector<std::string> parts_;
};

// gen_rand_id(prefix), drawn again while `taken(name)` holds: a generated
// name that meets a graph must not be one the graph bears already.
template <class Name, class Taken>
Name gen_fresh_id(std::string_view prefix, Taken&& taken) {
  for (;;) {
    Name name(gen_rand_id(prefix));
    if (!taken(name)) return name;
  }
}

}  // namespace orvik::dsl
