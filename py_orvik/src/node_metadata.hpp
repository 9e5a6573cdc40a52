/*
 * Declares the accessor for the Python `NodeMetadata` type object.
 */
#pragma once

#include "binding/python.hpp"

namespace orvik::py {

PyTypeObject* node_metadata_type();

}  // namespace orvik::py
