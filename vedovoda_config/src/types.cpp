/*
 * Looks up the current context by name, returning null when none is set or when no context has
 * that name.
 */
#include <orvik/vedovoda/types.hpp>

namespace orvik::vedovoda {

const ContextConfig* VedovOdaConfig::current() const {
  if (!current_context) return nullptr;
  auto found = contexts.find(*current_context);
  return found == contexts.end() ? nullptr : &found->second;
}

}  // namespace orvik::vedovoda
