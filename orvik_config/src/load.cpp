#include "orvik/config/load.hpp"

#include "config_file.hpp"
#include "environment_layer.hpp"
#include "layer_value.hpp"
#include "orvik/config/orvik_config.hpp"
#include "record_reader.hpp"

namespace orvik::config {

Expected<OrvikClientConfig, ConfigError> load(const std::optional<std::string>& config_path,
                                              const Environment& environment) {
  ORVIK_TRY_ASSIGN(const std::optional<std::filesystem::path> file,
                   detail::choose_config_file(config_path, environment));

  detail::LayerTable layers;
  if (file) {
    ORVIK_TRY_ASSIGN(layers, detail::read_config_file(*file));
  }
  detail::merge_into(layers, detail::environment_layer(environment.variables));

  const detail::LayerValue* engine = detail::find(layers, "engine");
  ORVIK_TRY_ASSIGN(OrvikClientConfig config, detail::read_record(engine));

  // A record that read without error holds a text wherever "engine.url" is
  // set, so a missing key is the only case left for the tool's server.
  const bool url_configured =
      engine != nullptr && (engine->table() == nullptr || detail::find(*engine->table(), "url"));
  if (!url_configured && environment.current_server) {
    if (auto server = environment.current_server()) {
      ORVIK_TRY(
          check_url_scheme(*server, "engine.url (from the current vedovoda context's server)"));
      config.url = std::move(*server);
    }
  }
  return config;
}

}  // namespace orvik::config
