#pragma once

#include <memory>

#include <orvik/api/client_slot.hpp>
#include <orvik/config/client_config.hpp>

#include "binding/object_ref.hpp"

namespace orvik::py {

// The object behind a Python `OrvikConfig`: the resolved settings and the
// engine client slot. Copies share the slot, never the settings, so every
// copy uses the one client built by whichever of them asks first.
struct PyOrvikConfig {
  config::OrvikClientConfig config;
  std::shared_ptr<api::ClientSlot> cached_client;

  PyOrvikConfig copy() const { return {config, cached_client}; }

  // The slot's client, built on first use; RuntimeError
  // "Failed to create API client: {}" when it cannot be built.
  std::shared_ptr<const api::OrvikApiClient> get_or_init_client() const;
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
