#pragma once

#include <memory>

#include <orvik/config/client_config.hpp>

#include "binding/object_ref.hpp"

namespace orvik::py {

// The engine client slot shared by an `OrvikConfig` and all its copies.
struct ClientSlotPlaceholder;

// The object behind a Python `OrvikConfig`: the resolved settings and the
// client slot. Copies share the slot, never the settings.
struct PyOrvikConfig {
  config::OrvikClientConfig config;
  std::shared_ptr<ClientSlotPlaceholder> cached_client;

  PyOrvikConfig copy() const { return {config, cached_client}; }
};

PyTypeObject* orvik_config_type();

// A copy of an `OrvikConfig` argument (sharing its client slot), taken under
// a shared borrow: the binding layer's conversion TypeError for another
// object.
PyOrvikConfig copy_orvik_config(PyObject* value);

// A copy of the process default configuration, loaded on first use. A
// configuration that cannot be loaded raises RuntimeError with the reason and
// leaves the default unset, so the next call loads again.
PyOrvikConfig get_default_config();

}  // namespace orvik::py
