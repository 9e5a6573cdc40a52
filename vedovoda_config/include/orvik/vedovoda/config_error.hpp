#pragma once

#include <orvik/oidc/auth_error.hpp>
#include <orvik/vedovoda/io_error.hpp>
#include <orvik/vedovoda/yaml_error.hpp>

#include <source_location>
#include <string>
#include <variant>

namespace orvik::vedovoda {

// The failure of every operation on the command-line tool's store. Each kind
// carries a message and, but for `Message`, the lower-level error under it.
// The place where the error was made is kept for diagnostics and never shown.
class ConfigError {
 public:
  struct Io {
    std::string message;
    IoError source;
  };
  struct Message {
    std::string message;
  };
  struct Parse {
    std::string message;
    YamlError source;
  };
  struct Serialize {
    std::string message;
    YamlError source;
  };
  struct Auth {
    std::string message;
    oidc::AuthError source;
  };
  using Kind = std::variant<Io, Message, Parse, Serialize, Auth>;

  static ConfigError io(std::string message, IoError source,
                        std::source_location where = std::source_location::current());
  static ConfigError message(std::string message,
                             std::source_location where = std::source_location::current());
  static ConfigError parse(std::string message, YamlError source,
                           std::source_location where = std::source_location::current());
  static ConfigError serialize(std::string message, YamlError source,
                               std::source_location where = std::source_location::current());
  static ConfigError auth(std::string message, oidc::AuthError source,
                          std::source_location where = std::source_location::current());

  const Kind& kind() const noexcept { return kind_; }
  template <class K>
  bool is() const noexcept {
    return std::holds_alternative<K>(kind_);
  }
  const std::string& message_text() const;
  // A grant that the caller's stop check ended (an Auth error over
  // AuthError::Interrupted): no failure of the store or the grant.
  bool interrupted() const noexcept;
  // A grant whose discovery or token request refused a redirect to another
  // origin (an Auth error so marked); its text names both.
  bool refused_other_origin() const noexcept;
  // A grant the issuer refused as "invalid_grant" (an Auth error so
  // marked): the refresh token sent is spent, expired or revoked.
  bool invalid_grant() const noexcept;
  const std::source_location& where() const noexcept { return where_; }

  // The message alone for `Message`; otherwise the message, ": " and the
  // source's own text.
  std::string display() const;

 private:
  ConfigError(Kind kind, std::source_location where) : kind_(std::move(kind)), where_(where) {}

  Kind kind_;
  std::source_location where_;
};

}  // namespace orvik::vedovoda
