#pragma once

#include <string>
#include <string_view>

namespace orvik::url {

// `text` as written, with the password of its user info (what follows the
// first ":" before the last "@" of the authority) replaced by "***". Works on
// any text, parsable or not, so that a configured URL can be shown without
// its secret and without being normalised.
std::string mask_password(std::string_view text);

}  // namespace orvik::url
