#pragma once

#include <orvik/graph/join_mode.hpp>
#include <orvik/value/data_type.hpp>

#include "binding/module_builder.hpp"

namespace orvik::py {

// The empty marker classes that the module exposes by name.
PyTypeObject* py_data_type_type();
PyTypeObject* py_join_mode_type();

// Builds the string enums `DataType` and `JoinMode` and adds them, each
// followed by its marker class.
void register_data_types_module(ModuleBuilder& module);
void register_join_mode_module(ModuleBuilder& module);

// The conversions of every `data_type` and `join_mode` argument.
DataType extract_data_type(PyObject* value);
JoinMode extract_join_mode(PyObject* value);

}  // namespace orvik::py
