#pragma once

#include <variant>

#include "layer_value.hpp"
#include "orvik/config/client_config.hpp"
#include "orvik/config/config_error.hpp"
#include "orvik/expected.hpp"

namespace orvik::config::detail {

// The record from the merged value of "engine" (null: the defaults), read
// strictly: a present field must have its type exactly, with no conversion
// between texts, numbers and booleans. Keys that name no field are ignored.
// "engine" may also be a list of all eleven fields in declaration order.
Expected<OrvikClientConfig, ConfigError> read_record(const LayerValue* engine);

}  // namespace orvik::config::detail
