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

// Converts each item with `to_string`; used for `oauth_scopes`.
std::vector<std::string> to_string_list(PyObject* value) {
  return to_vector(value, to_string);
}

// Indices 0 to 11 must stay in the same order as the parameters of `kConstructor`. An argument
// left as None stays unset in `options`, so `config::resolve` can fill it from the process
// environment, a file or a default.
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

  // `resolve` receives the explicit options together with the process environment. A failure
  // becomes a ValueError carrying `resolve`'s message.
  orvik::Expected<config::OrvikClientConfig, config::ConfigError> resolved =
      config::resolve(options, config::process_environment());
  // The messages name the key, variable or file at fault, never a value.
  if (!resolved) throw value_error(resolved.error().message);
  // Each construction gets a fresh client slot, so two separately built configs never share a
  // client. Only `copy()` shares a slot.
  PyOrvikConfig made{std::move(resolved).value(), std::make_shared<api::ClientSlot>()};
  return Class::create(std::move(made), reinterpret_cast<PyTypeObject*>(type));
}

// Adding or reordering a parameter here requires the matching index change in `construct`.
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
     "construction. Users who need different settings should create a new `OrvikConfig`.\n"
     "\n"
     "Each setting comes from the first of: its argument here (None counts as not\n"
     "given); its ORVIK_API_* variable (ORVIK_API_URL, ORVIK_API_TIMEOUT_SECONDS, ...,\n"
     "the name in any letter case); its key in the [engine] table of one TOML file;\n"
     "for the URL alone, when neither file nor variable sets one, the server of the\n"
     "current context of the command-line tool vedovoda (~/.vedovoda/config); the\n"
     "defaults, https://engine.orvik.example.com and 120 seconds.\n"
     "\n"
     "The one file read is `config_path` when given (a relative path is looked for in\n"
     "the working directory, then in each parent folder), else orvik.toml in the\n"
     "working directory, else ~/.orvik/config.toml; files are never merged.\n"
     "\n"
     "Args:\n"
     "    url: the engine; requests go to it, trailing \"/\" dropped, followed by\n"
     "        \"/api/v1/calculate/single\". It must be an absolute URL.\n"
     "    timeout_seconds: the time limit of a request, in whole seconds; 0 makes\n"
     "        every request fail at once.\n"
     "    auth_token: sent unchanged as the Authorization header (\"Bearer ...\");\n"
     "        when set, no other authentication is tried.\n"
     "    tenant: sent as the x-tenant-id header.\n"
     "    config_path: the TOML file to read instead of the default ones; a path\n"
     "        found nowhere is an error.\n"
     "    tls_no_verify: True turns certificate checks off.\n"
     "    oauth_client_id: with oauth_client_secret, OAuth 2.0 client credentials,\n"
     "        used when no token is given.\n"
     "    oauth_client_secret: the client's secret.\n"
     "    oauth_issuer: an issuer whose discovery document names the token URL.\n"
     "    oauth_authorize_endpoint: the token URL when neither oauth_token_endpoint\n"
     "        nor oauth_issuer is set.\n"
     "    oauth_token_endpoint: the token URL.\n"
     "    oauth_scopes: a list of scopes (a single str is refused).\n"
     "\n"
     "Raises:\n"
     "    ValueError: the URL is no absolute URL, or the file or a variable holds a\n"
     "        value of the wrong type, or the file cannot be read; the message names\n"
     "        the key, variable or file, never a value.\n"
     "    TypeError: an argument of the wrong type."},
    &construct,
    "OrvikConfig"};

// An unset value becomes Python None.
ObjectRef optional_text(const std::optional<std::string>& text) {
  return text ? to_python(*text) : none();
}

// Goes through `masked_repr` rather than printing the fields.
PyObject* repr_entry(PyObject* self) {
  return guard<PyObject*>(nullptr, [&] {
    // The token, the client secret and a URL password never appear.
    return to_python(config::masked_repr(Class::borrow(self)->config)).release();
  });
}

// `Read` is a captureless lambda type. The getter cannot capture, so it default-constructs
// `Read{}`, and only the argument's type is used. No setter is given.
template <class Read>
PropertyImpl read_only(const char* name, const char* annotation, Read) {
  return PropertyImpl{{name, annotation}, [](PyObject* self) -> ObjectRef {
                        return Read{}(Class::borrow(self)->config);
                      }};
}

}  // namespace

// Uses the same build-once caching as the other types. Only five settings are exposed: url,
// timeout_seconds, auth_token, tenant and tls_no_verify; config_path and the OAuth settings have
// no property.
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
  // Unlike the repr, this getter returns the token unmasked.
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

// The first caller on a shared slot builds the client from its own config, and every later caller
// on that slot gets the same client. A build failure raises RuntimeError with the slot's message.
std::shared_ptr<const api::OrvikApiClient> PyOrvikConfig::get_or_init_client() const {
  auto client = cached_client->get_or_init(config);
  if (!client) throw runtime_error("Failed to create API client: " + client.error().message);
  return std::move(client).value();
}

PyOrvikConfig copy_orvik_config(PyObject* value) {
  // Any object that is not an `OrvikConfig` is refused here before the borrow is taken.
  Class::expect(value, "OrvikConfig");
  return Class::borrow(value)->copy();
}

namespace {

// Loaded once per process; a failed load leaves it empty for the next call.
// Held only with the interpreter lock, so loading never waits on Python.
std::mutex default_mutex;
// Holds the cached default; empty until a load succeeds.
std::optional<PyOrvikConfig> default_config;

}  // namespace

// The lock serialises the first load. The load passes no explicit path. On failure it throws
// before assigning, so `default_config` stays empty and the next call tries again. Every caller
// gets a copy sharing one slot, so all users of the default share one client.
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
  // Wraps a fresh copy of the default in a new Python object, created without an explicit type.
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
    // Compares the slot pointers of two copies, which equal those of the originals. A config
    // compared with its copy gives True, while two separately constructed configs give False.
    return to_python_bool(copy_orvik_config(a).cached_client == copy_orvik_config(b).cached_client)
        .release();
  });
}
