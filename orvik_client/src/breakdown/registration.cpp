// "Breakdown" enters the generic node registry when the library is loaded,
// before any caller can decode a node document. The core is linked as an
// object library, so this object (which nothing references) is never
// dropped by the linker.
#include "orvik/breakdown/breakdown_node.hpp"

namespace {

[[maybe_unused]] const bool kBreakdownRegistered = (orvik::breakdown_node_registration(), true);

}  // namespace
