/*
 * Shares one condition and returns it as a one-element list.
 */
#include "orvik/dsl/condition.hpp"

#include <utility>

namespace orvik::dsl::condition {

std::vector<ConditionPtr> to_list(Condition condition) {
  std::vector<ConditionPtr> list;
  list.push_back(share(std::move(condition)));
  return list;
}

}  // namespace orvik::dsl::condition
