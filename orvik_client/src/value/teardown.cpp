#include "teardown.hpp"

namespace orvik::detail {

void ChildSink::drain() noexcept {
  for (;;) {
    // The popped pointer is released after it has left the vector, so the
    // node's destructor may push its own children meanwhile.
    if (!expressions_.empty()) {
      ExpressionPtr last = std::move(expressions_.back());
      expressions_.pop_back();
    } else if (!conditions_.empty()) {
      ConditionPtr last = std::move(conditions_.back());
      conditions_.pop_back();
    } else {
      return;
    }
  }
}

ChildSink*& current_child_sink() noexcept {
  thread_local ChildSink* current = nullptr;
  return current;
}

}  // namespace orvik::detail
