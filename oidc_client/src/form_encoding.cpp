#include "form_encoding.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <memory>
#include <new>

namespace orvik::oidc {
namespace {

std::string base64(std::string_view bytes) {
  // EVP_EncodeBlock takes an int length; whole groups of three bytes per
  // call keep any length correct without padding in the middle.
  constexpr std::size_t kChunk = 3 * 1024 * 1024;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::string buffer(kChunk / 3 * 4 + 1, '\0');
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    std::string_view chunk = bytes.substr(at, kChunk);
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(buffer.data()),
                                  reinterpret_cast<const unsigned char*>(chunk.data()),
                                  static_cast<int>(chunk.size()));
    out.append(buffer.data(), static_cast<std::size_t>(written));
  }
  return out;
}

}  // namespace

std::string form_urlencode(std::string_view text) {
  // libcurl ignores the handle argument and takes an int length (0 meaning
  // "up to the NUL"), so the text goes in non-empty pieces it can hold.
  constexpr std::size_t kChunk = 1024 * 1024;
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += kChunk) {
    std::string_view chunk = text.substr(at, kChunk);
    std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(nullptr, chunk.data(), static_cast<int>(chunk.size())), &curl_free);
    if (!escaped) throw std::bad_alloc();
    out += escaped.get();
  }
  return out;
}

std::string form_body(const std::vector<FormField>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += form_urlencode(name);
    body += '=';
    body += form_urlencode(value);
  }
  return body;
}

std::string basic_authorization(std::string_view client_id, std::string_view client_secret) {
  return "Basic " + base64(form_urlencode(client_id) + ":" + form_urlencode(client_secret));
}

}  // namespace orvik::oidc
