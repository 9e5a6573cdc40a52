#pragma once

#include <orvik/expected.hpp>
#include <orvik/vedovoda/types.hpp>
#include <orvik/vedovoda/yaml_error.hpp>

#include <string>

namespace orvik::vedovoda {

// The text of a credential file: a block mapping of exactly the three keys
// accessToken, refreshToken and expiresAt, in that order, an absent value as
// plain null. A value is plain when it reads back as the same text in YAML
// 1.1 and 1.2 readers alike, quoted otherwise, and a literal block when it
// holds line breaks. Fails only for values that are not valid UTF-8.
Expected<std::string, YamlError> write_credentials(const Credentials& credentials);

}  // namespace orvik::vedovoda
