#pragma once

#include "binding/module_builder.hpp"

namespace orvik::py {

// Adds `sql_column` and then `http_column` to the module.
void add_source_column_functions(ModuleBuilder& module);

}  // namespace orvik::py
