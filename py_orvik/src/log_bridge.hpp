#pragma once

#include "binding/object_ref.hpp"

namespace orvik::py {

// Installs the bridge that carries the process's log records into Python's
// `logging` (idempotent: a second call keeps the installed bridge, so an
// import that failed later can be retried) and sets the ceiling to debug.
void install_log_bridge(PyObject* logging_module);

// Drops every cached logger and level; the next record of each target looks
// its logger up again.
void reset_log_cache() noexcept;

}  // namespace orvik::py
