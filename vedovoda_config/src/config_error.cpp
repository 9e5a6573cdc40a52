/*
 * Builds and reads the store's error values. IoError is made from an errno value, YamlError
 * renders its message with an optional place, and each ConfigError factory wraps one kind into the
 * variant kind_ together with the caller's source location. The flag queries look only at the Auth
 * kind.
 */
#include <orvik/vedovoda/config_error.hpp>
#include <orvik/vedovoda/io_error.hpp>
#include <orvik/vedovoda/yaml_error.hpp>

#include <cerrno>

namespace orvik::vedovoda {

// Reads errno immediately, so it must be called before anything else can change it.
IoError IoError::last_system_error() {
  return from_errno(errno);
}

IoError IoError::from_errno(int errno_value) {
  return IoError{std::error_code(errno_value, std::system_category()), {}};
}

std::string YamlError::display() const {
  if (!mark) return message;
  return message + " at line " + std::to_string(mark->line) + " column " +
         std::to_string(mark->column);
}

ConfigError ConfigError::io(std::string message, IoError source, std::source_location where) {
  return ConfigError(Io{std::move(message), std::move(source)}, where);
}

ConfigError ConfigError::message(std::string message, std::source_location where) {
  return ConfigError(Message{std::move(message)}, where);
}

ConfigError ConfigError::parse(std::string message, YamlError source, std::source_location where) {
  return ConfigError(Parse{std::move(message), std::move(source)}, where);
}

ConfigError ConfigError::serialize(std::string message, YamlError source,
                                   std::source_location where) {
  return ConfigError(Serialize{std::move(message), std::move(source)}, where);
}

ConfigError ConfigError::auth(std::string message, oidc::AuthError source,
                              std::source_location where) {
  return ConfigError(Auth{std::move(message), std::move(source)}, where);
}

// Every kind has a message member. The reference points into kind_ and stays valid only while this
// error lives.
const std::string& ConfigError::message_text() const {
  return std::visit([](const auto& kind) -> const std::string& { return kind.message; }, kind_);
}

// Any kind other than Auth answers false here and in the two queries below.
bool ConfigError::interrupted() const noexcept {
  const auto* auth = std::get_if<Auth>(&kind_);
  return auth != nullptr && auth->source.interrupted();
}

bool ConfigError::refused_other_origin() const noexcept {
  const auto* auth = std::get_if<Auth>(&kind_);
  return auth != nullptr && auth->source.refused_other_origin;
}

bool ConfigError::invalid_grant() const noexcept {
  const auto* auth = std::get_if<Auth>(&kind_);
  return auth != nullptr && auth->source.invalid_grant;
}

// Message alone has no source, so it is shown bare; every other kind is shown as "message: "
// followed by its source's own display.
std::string ConfigError::display() const {
  struct Visitor {
    std::string operator()(const Io& e) const { return e.message + ": " + e.source.display(); }
    std::string operator()(const Message& e) const { return e.message; }
    std::string operator()(const Parse& e) const { return e.message + ": " + e.source.display(); }
    std::string operator()(const Serialize& e) const {
      return e.message + ": " + e.source.display();
    }
    std::string operator()(const Auth& e) const { return e.message + ": " + e.source.display(); }
  };
  return std::visit(Visitor{}, kind_);
}

}  // namespace orvik::vedovoda
