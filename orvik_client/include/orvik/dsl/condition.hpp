#pragma once

#include <vector>

#include "orvik/value/condition.hpp"

namespace orvik::dsl::condition {

// A list of conditions (as And and Or hold them) holding exactly `condition`.
std::vector<ConditionPtr> to_list(Condition condition);

}  // namespace orvik::dsl::condition
