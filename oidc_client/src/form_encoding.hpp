#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvik::oidc {

using FormField = std::pair<std::string, std::string>;

// Percent-encodes every byte but the unreserved ones (ALPHA, DIGIT, "-", ".",
// "_", "~"). A blank becomes "%20" rather than "+": every form decoder reads
// both as a blank, but servers that take the HTTP Basic credentials apart
// with a plain percent-decoder (authlib among them) read "+" as a plus.
std::string form_urlencode(std::string_view text);

// "name=value" pairs joined by "&", each side form-urlencoded.
std::string form_body(const std::vector<FormField>& fields);

// The "Authorization" value of HTTP Basic client authentication: "Basic "
// and the Base64 form of the form-urlencoded id, ":" and the form-urlencoded
// secret.
std::string basic_authorization(std::string_view client_id, std::string_view client_secret);

}  // namespace orvik::oidc
