#pragma once

// A seam of the test builds: a meeting made to break the rule that every
// meeting checks (a table reads each column name from one node), so that the
// check and each caller's handling of a breach can be tested. A correct
// meeting never breaches, so nothing else reaches that code.

#include <string>

#include "orvik/graph/table.hpp"
#include "orvik/value/names.hpp"

namespace orvik::dsl {

// While one is alive (one per thread at a time), each meeting on the
// calling thread that re-points the table named `table` (as the meeting
// leaves it named: an incoming node, or the incoming side's current table)
// makes it read its first column from one more node, just before checking
// it. Defined in builds with the tests (ORVIK_BUILD_TESTS) alone.
class MeetingBreach {
 public:
  explicit MeetingBreach(std::string table);
  ~MeetingBreach();
  MeetingBreach(const MeetingBreach&) = delete;
  MeetingBreach& operator=(const MeetingBreach&) = delete;

 private:
  std::string table_;
};

// What the meeting calls where it re-pointed `read`, named `name`: breaks
// the rule when a MeetingBreach of this thread asks for it.
void breach_if_asked(Table& read, const NodeName& name);

}  // namespace orvik::dsl
