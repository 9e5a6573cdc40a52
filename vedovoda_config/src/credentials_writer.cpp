#include <orvik/vedovoda/credentials_writer.hpp>

#include "plain_scalar.hpp"

#include <yaml.h>

#include <limits>
#include <memory>

namespace orvik::vedovoda {
namespace {

int append_output(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

struct EmitterDeleter {
  void operator()(yaml_emitter_t* emitter) const {
    yaml_emitter_delete(emitter);
    delete emitter;
  }
};

// Line breaks other than "\n" do not survive a literal block: readers turn
// "\r\n", "\r" and NEL into "\n". U+2028 and U+2029 are kept, but escaping
// them keeps the file readable.
bool has_other_line_break(std::string_view text) {
  return text.find('\r') != std::string_view::npos ||
         text.find("\xC2\x85") != std::string_view::npos ||
         text.find("\xE2\x80\xA8") != std::string_view::npos ||
         text.find("\xE2\x80\xA9") != std::string_view::npos;
}

class CredentialsEmitter {
 public:
  CredentialsEmitter() : emitter_(new yaml_emitter_t) {
    if (!yaml_emitter_initialize(emitter_.get())) {
      delete emitter_.release();
      return;
    }
    yaml_emitter_set_output(emitter_.get(), append_output, &output_);
    yaml_emitter_set_unicode(emitter_.get(), 1);
    // No folding of long values: a record without line breaks stays three lines.
    yaml_emitter_set_width(emitter_.get(), -1);
    yaml_emitter_set_break(emitter_.get(), YAML_LN_BREAK);
  }

  Expected<std::string, YamlError> write(const Credentials& credentials) {
    if (!emitter_) return Unexpected(YamlError{"cannot initialise the YAML writer", std::nullopt});
    yaml_event_t event;
    bool ok =
        yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING) && emit(event) &&
        yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1) && emit(event) &&
        yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1,
                                            YAML_BLOCK_MAPPING_STYLE) &&
        emit(event) && entry("accessToken", credentials.access_token) &&
        entry("refreshToken", credentials.refresh_token) &&
        entry("expiresAt", credentials.expires_at) && yaml_mapping_end_event_initialize(&event) &&
        emit(event) && yaml_document_end_event_initialize(&event, 1) && emit(event) &&
        yaml_stream_end_event_initialize(&event) && emit(event) &&
        yaml_emitter_flush(emitter_.get());
    if (!ok) {
      const char* problem = emitter_->problem;
      return Unexpected(
          YamlError{problem ? problem : "cannot write the credentials as YAML", std::nullopt});
    }
    return std::move(output_);
  }

 private:
  bool emit(yaml_event_t& event) { return yaml_emitter_emit(emitter_.get(), &event) != 0; }

  bool scalar(std::string_view text, yaml_scalar_style_t style, bool plain_implicit) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    yaml_event_t event;
    return yaml_scalar_event_initialize(
               &event, nullptr, nullptr,
               reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
               static_cast<int>(text.size()), plain_implicit ? 1 : 0, 1, style) &&
           emit(event);
  }

  bool entry(const char* key, const std::optional<std::string>& value) {
    if (!scalar(key, YAML_PLAIN_SCALAR_STYLE, true)) return false;
    if (!value) return scalar("null", YAML_PLAIN_SCALAR_STYLE, true);
    return text_value(*value);
  }

  bool entry(const char* key, const std::string& value) {
    return scalar(key, YAML_PLAIN_SCALAR_STYLE, true) && text_value(value);
  }

  // The emitter falls back to a quoted style by itself wherever the asked-for
  // style would change the text (indicators, leading or trailing spaces).
  bool text_value(const std::string& value) {
    // A literal block keeping several final line breaks ("|+") makes the
    // emitter close the document with "..."; quoting keeps the file plain.
    if (has_other_line_break(value) || value.ends_with("\n\n")) {
      return scalar(value, YAML_DOUBLE_QUOTED_SCALAR_STYLE, false);
    }
    if (value.find('\n') != std::string::npos) {
      return scalar(value, YAML_LITERAL_SCALAR_STYLE, false);
    }
    if (plain_form_is_not_text(value)) return scalar(value, YAML_SINGLE_QUOTED_SCALAR_STYLE, false);
    return scalar(value, YAML_ANY_SCALAR_STYLE, true);
  }

  std::unique_ptr<yaml_emitter_t, EmitterDeleter> emitter_;
  std::string output_;
};

}  // namespace

Expected<std::string, YamlError> write_credentials(const Credentials& credentials) {
  return CredentialsEmitter().write(credentials);
}

}  // namespace orvik::vedovoda
