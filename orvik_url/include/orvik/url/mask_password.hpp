#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::url {

// `text` as written, with the password of its user info replaced by "***".
// A text the parser accepts is masked by the parser's reading alone (ends
// trimmed, tabs and newlines dropped; a tab or newline inside the password
// goes with it) and otherwise shown as written. A text it refuses has no
// reading of ours, so all that any reading could take as user info is
// hidden, as by `mask_user_info`. The one mask for every URL the module
// shows, without normalising it.
std::string mask_password(std::string_view text);

// `text` given as the URL of a request, as shown: by `mask_password` when
// the parser reads it as an http or https URL; one it reads with another
// scheme names nothing a request can go to, and may hold a password where
// the parser sees none ("u:pw@host"), so it is shown as a refused text is,
// by `mask_user_info`.
std::string mask_request_url(std::string_view text);

// Where any reading of `text` could find a user info: from just after its
// scheme's "://" (or ":", or the text's start when it has no scheme) up to
// its last "@", whatever lies between. None when it has no "@" past that
// start.
struct UserInfoSpan {
  std::size_t begin;
  std::size_t end;  // the last "@"
};
std::optional<UserInfoSpan> any_user_info(std::string_view text);

// `text` as written with `any_user_info` replaced by "***": for texts that
// others read by rules of their own (a proxy text, which libcurl reads) and
// texts the parser refuses. The host and port after the last "@" stay.
std::string mask_user_info(std::string_view text);

}  // namespace orvik::url
