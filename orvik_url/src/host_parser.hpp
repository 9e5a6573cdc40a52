#pragma once

#include <string_view>
#include <variant>

#include "orvik/expected.hpp"
#include "orvik/url/host.hpp"
#include "orvik/url/url_error.hpp"

namespace orvik::url::detail {

// The host parser of the URL Standard. `opaque` is true for schemes that
// are not special, whose hosts are kept percent-encoded instead of being
// read as domains or IPv4 addresses. `input` is never empty for a domain.
Expected<Host, UrlError> parse_host(std::string_view input, bool opaque);

}  // namespace orvik::url::detail
