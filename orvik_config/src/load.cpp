#include "orvik/config/load.hpp"

#include "config_file.hpp"
#include "environment_layer.hpp"
#include "layer_value.hpp"
#include "record_reader.hpp"

namespace orvik::config {

Expected<OrvikClientConfig, ConfigError> load(const std::optional<std::string>& config_path,
                                              const Environment& environment) {
  auto chosen = detail::choose_config_file(config_path, environment);
  if (!chosen) return Unexpected(std::move(chosen).error());

  detail::LayerTable layers;
  if (const auto& file = chosen.value()) {
    auto read = detail::read_config_file(*file);
    if (!read) return Unexpected(std::move(read).error());
    layers = std::move(read.value());
  }
  detail::merge_into(layers, detail::environment_layer(environment.variables));

  const detail::LayerValue* engine = detail::find(layers, "engine");
  auto record = detail::read_record(engine);
  if (!record) return Unexpected(std::move(record).error());
  OrvikClientConfig config = std::move(record.value());

  // A record that read without error holds a text wherever "engine.url" is
  // set, so a missing key is the only case left for the tool's server.
  const bool url_configured =
      engine != nullptr && (engine->table() == nullptr || detail::find(*engine->table(), "url"));
  if (!url_configured && environment.current_server) {
    if (auto server = environment.current_server()) config.url = std::move(*server);
  }
  return config;
}

}  // namespace orvik::config
