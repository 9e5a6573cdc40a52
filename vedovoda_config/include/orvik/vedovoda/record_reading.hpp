#pragma once

#include <orvik/expected.hpp>
#include <orvik/vedovoda/types.hpp>
#include <orvik/vedovoda/yaml_error.hpp>

#include <string_view>

namespace orvik::vedovoda {

// Readers of the store's YAML files. They share one set of rules: a leading
// UTF-8 byte-order mark is skipped; at most one document, and none reads as
// null; null is an unquoted empty value, "~" or "null" in any letter case;
// null in a record's place is a record without keys; keys are compared
// exactly and undeclared ones are skipped with their values; a key twice in
// one mapping fails; a text member takes any non-null scalar as its text.
// The text must be valid UTF-8 (checked by whoever read the file).

Expected<VedovOdaConfig, YamlError> read_config(std::string_view text);
Expected<Credentials, YamlError> read_credentials(std::string_view text);
Expected<CredentialsStore, YamlError> read_credentials_store(std::string_view text);

}  // namespace orvik::vedovoda
