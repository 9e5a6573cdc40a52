#pragma once

#include <string>
#include <string_view>

namespace orvik::url {

// `text` as written, with the password of its user info replaced by "***".
// The password is found in the text the parser reads (ends trimmed, tabs and
// newlines dropped) by the parser's own rules, and also after a plain
// "scheme://"; its place as written is cut, tabs and newlines inside it too.
// Works on any text, parsable or not, so that a configured URL can be shown
// without its secret and without being normalised. The one mask for every
// text the module shows.
std::string mask_password(std::string_view text);

}  // namespace orvik::url
