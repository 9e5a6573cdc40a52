// OrvikConfig: the explicit engine configuration and the process default.
#include "orvik_config.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <orvik/config/environment.hpp>
#include <orvik/config/load.hpp>
#include <orvik/config/orvik_config.hpp>

#include "binding/convert.hpp"
#include "binding/py_class.hpp"

namespace orvik::py {

namespace {

using Class = PyClass<PyOrvikConfig>;

std::vector<std::string> to_string_list(PyObject* value) {
  return to_vector(value, to_string);
}

ObjectRef construct(PyObject* type, const Args& args) {
  config::ConfigOptions options;
  options.url = args.optional(0, to_string);
  options.timeout_seconds = args.optional(1, to_u64);
  options.auth_token = args.optional(2, to_string);
  options.tenant = args.optional(3, to_string);
  options.config_path = args.optional(4, to_string);
  options.tls_no_verify = args.optional(5, to_bool);
  options.oauth_client_id = args.optional(6, to_string);
  options.oauth_client_secret = args.optional(7, to_string);
  options.oauth_issuer = args.optional(8, to_string);
  options.oauth_authorize_endpoint = args.optional(9, to_string);
  options.oauth_token_endpoint = args.optional(10, to_string);
  options.oauth_scopes = args.optional(11, to_string_list);

  orvik::Expected<config::OrvikClientConfig, config::ConfigError> resolved =
      config::resolve(options, config::process_environment());
  // The messages name the key, variable or file at fault, never a value.
  if (!resolved) throw value_error(resolved.error().message);
  PyOrvikConfig made{std::move(resolved).value(), std::make_shared<api::ClientSlot>()};
  return Class::create(std::move(made), reinterpret_cast<PyTypeObject*>(type));
}

const FunctionDecl kConstructor{
    {"OrvikConfig",
     {{"url", "str | None", "None"},
      {"timeout_seconds", "int | None", "None"},
      {"auth_token", "str | None", "None"},
      {"tenant", "str | None", "None"},
      {"config_path", "str | None", "None"},
      {"tls_no_verify", "bool | None", "None"},
      {"oauth_client_id", "str | None", "None"},
      {"oauth_client_secret", "str | None", "None"},
      {"oauth_issuer", "str | None", "None"},
      {"oauth_authorize_endpoint", "str | None", "None"},
      {"oauth_token_endpoint", "str | None", "None"},
      {"oauth_scopes", "typing.Any | None", "None"}},
     "None",
     "Python wrapper for OrvikClientConfig.\n"
     "\n"
     "The `cached_client` field lazily holds the API client so that the HTTP client,\n"
     "the async runtime and the OAuth token provider are reused across `execute()` calls too.\n"
     "\n"
     "The client slot has three layers:\n"
     "- an outer shared reference, shared across copies of `PyOrvikConfig`;\n"
     "- a lock for lazy one-time initialisation, held only briefly;\n"
     "- an inner shared reference, so that several callers can hold the same client at once.\n"
     "\n"
     "**Note:** The cached client is **not** invalidated if the config is changed after\n"
     "construction. Users who need different settings should create a new `OrvikConfig`."},
    &construct,
    "OrvikConfig"};

ObjectRef optional_text(const std::optional<std::string>& text) {
  return text ? to_python(*text) : none();
}

PyObject* repr_entry(PyObject* self) {
  return guard<PyObject*>(nullptr, [&] {
    // The token, the client secret and a URL password never appear.
    return to_python(config::masked_repr(Class::borrow(self)->config)).release();
  });
}

template <class Read>
PropertyImpl read_only(const char* name, const char* annotation, Read) {
  return PropertyImpl{{name, annotation}, [](PyObject* self) -> ObjectRef {
                        return Read{}(Class::borrow(self)->config);
                      }};
}

}  // namespace

PyTypeObject* orvik_config_type() {
  if (Class::type() != nullptr) return Class::type();
  ClassBuilder builder("OrvikConfig", sizeof(Instance<PyOrvikConfig>), &Class::dealloc);
  add_constructor<&kConstructor>(builder);
  builder.doc(kConstructor.sig.doc);
  builder.slot(Py_tp_repr, reinterpret_cast<void*>(&repr_entry));
  builder.property(
      read_only("url", "str", [](const config::OrvikClientConfig& c) { return to_python(c.url); }));
  builder.property(read_only("timeout_seconds", "int", [](const config::OrvikClientConfig& c) {
    return to_python_u64(c.timeout_seconds);
  }));
  builder.property(read_only("auth_token", "typing.Any", [](const config::OrvikClientConfig& c) {
    return optional_text(c.auth_token);
  }));
  builder.property(read_only("tenant", "typing.Any", [](const config::OrvikClientConfig& c) {
    return optional_text(c.tenant);
  }));
  builder.property(read_only("tls_no_verify", "bool", [](const config::OrvikClientConfig& c) {
    return to_python_bool(c.tls_no_verify);
  }));
  Class::set_type(builder.build());
  return Class::type();
}

std::shared_ptr<const api::OrvikApiClient> PyOrvikConfig::get_or_init_client() const {
  auto client = cached_client->get_or_init(config);
  if (!client) throw runtime_error("Failed to create API client: " + client.error().message);
  return std::move(client).value();
}

PyOrvikConfig copy_orvik_config(PyObject* value) {
  Class::expect(value, "OrvikConfig");
  return Class::borrow(value)->copy();
}

namespace {

// Loaded once per process; a failed load leaves it empty for the next call.
// Held only with the interpreter lock, so loading never waits on Python.
std::mutex default_mutex;
std::optional<PyOrvikConfig> default_config;

}  // namespace

PyOrvikConfig get_default_config() {
  std::lock_guard lock(default_mutex);
  if (!default_config) {
    orvik::Expected<config::OrvikClientConfig, config::ConfigError> loaded =
        config::load(std::nullopt, config::process_environment());
    if (!loaded) throw runtime_error(loaded.error().message);
    default_config = PyOrvikConfig{std::move(loaded).value(), std::make_shared<api::ClientSlot>()};
  }
  return default_config->copy();
}

}  // namespace orvik::py

// Test hooks: the default configuration and the copies the entry points
// take, which Python cannot reach otherwise.
extern "C" __attribute__((visibility("default"))) PyObject* orvik_test_default_config() {
  using namespace orvik::py;
  return guard<PyObject*>(nullptr, [] { return Class::create(get_default_config()).release(); });
}

extern "C" __attribute__((visibility("default"))) PyObject* orvik_test_copy_config(
    PyObject* value) {
  using namespace orvik::py;
  return guard<PyObject*>(nullptr,
                          [&] { return Class::create(copy_orvik_config(value)).release(); });
}

// Whether two configurations share one client slot.
extern "C" __attribute__((visibility("default"))) PyObject* orvik_test_same_client_slot(
    PyObject* a, PyObject* b) {
  using namespace orvik::py;
  return guard<PyObject*>(nullptr, [&] {
    return to_python_bool(copy_orvik_config(a).cached_client == copy_orvik_config(b).cached_client)
        .release();
  });
}
