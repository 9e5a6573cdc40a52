/*
 * Turns a response body into UTF-8 text. charset_of takes the charset parameter from a
 * Content-Type value. decode_to_utf8 maps that label to an iconv name, lets a byte-order mark
 * override it, and converts through iconv. UTF-8, an absent label or one iconv lacks falls back to
 * replacing invalid UTF-8, and bytes iconv rejects become U+FFFD, so decoding never fails.
 */
#include "charset_decoding.hpp"

#include <iconv.h>
#include <cerrno>

#include <algorithm>
#include <array>
#include <string>

#include "orvik/url/utf8.hpp"

namespace orvik::http {
namespace {

// U+FFFD REPLACEMENT CHARACTER encoded as UTF-8, appended for each byte iconv cannot convert.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  // ASCII-only folding that ignores the locale, so labels compare alike everywhere.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); });
  return out;
}

bool one_of(std::string_view label, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), label) != names.end();
}

// The iconv name for a label, following the Encoding Standard where it
// departs from the labels' plain meaning (Latin-1 and ASCII are read as
// windows-1252, a bare "utf-16" as little-endian). Empty means UTF-8.
std::string iconv_name(std::string_view raw_label) {
  const std::string label = lowered(trim(raw_label));
  if (one_of(label, {"utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8",
                     "x-unicode20utf8"}))
    return {};
  if (one_of(label, {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819",
                     "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1",
                     "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"}))
    return "WINDOWS-1252";
  if (one_of(label, {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16",
                     "utf-16le"}))
    return "UTF-16LE";
  if (one_of(label, {"unicodefffe", "utf-16be"})) return "UTF-16BE";
  // Any other label goes to iconv lowered and trimmed; iconv_open decides whether it exists.
  return label;
}

// nullopt when iconv knows no such charset.
std::optional<std::string> iconv_to_utf8(std::string_view bytes, const std::string& from) {
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::array<char, 4096> chunk;
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = chunk.data();
    std::size_t dst_left = chunk.size();
    const std::size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    // Whatever was converted before iconv stopped is kept, whether it finished, filled the chunk
    // or hit a bad byte.
    out.append(chunk.data(), chunk.size() - dst_left);
    if (rc != static_cast<std::size_t>(-1)) continue;
    // E2BIG only means the chunk filled; the loop starts a fresh chunk from where iconv stopped.
    if (errno == E2BIG) continue;
    out += kReplacement;
    if (errno == EINVAL) break;  // truncated sequence at the end
    ++in;                        // EILSEQ: skip the offending byte
    --in_left;
    // Resets the conversion state so the bytes after the skipped one are read afresh.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* dst = chunk.data();
  std::size_t dst_left = chunk.size();
  // Lets iconv write out whatever it still holds for the end of the output before closing.
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(chunk.data(), chunk.size() - dst_left);
  iconv_close(cd);
  return out;
}

}  // namespace

std::optional<std::string> charset_of(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    const std::size_t next = rest.find(';');
    std::string_view param = trim(rest.substr(0, next));
    // pos moves to the next ';' or becomes npos, which ends the loop after this parameter.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
    const std::size_t eq = param.find('=');
    // Only the first charset parameter counts: text/html; Charset="Shift_JIS" gives Shift_JIS,
    // quotes removed and case kept.
    if (eq == std::string_view::npos || lowered(trim(param.substr(0, eq))) != "charset") continue;
    std::string_view value = trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

std::string decode_to_utf8(std::string_view bytes, std::optional<std::string_view> label) {
  std::string from = label ? iconv_name(*label) : std::string();
  // A byte-order mark overrides the label and is stripped: EF BB BF selects UTF-8, FE FF
  // big-endian and FF FE little-endian UTF-16.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
    from.clear();
  } else if (bytes.starts_with("\xFE\xFF")) {
    bytes.remove_prefix(2);
    from = "UTF-16BE";
  } else if (bytes.starts_with("\xFF\xFE")) {
    bytes.remove_prefix(2);
    from = "UTF-16LE";
  }
  if (!from.empty()) {
    if (auto text = iconv_to_utf8(bytes, from)) return std::move(*text);
  }
  // Reached for UTF-8, or when iconv has no converter for the label.
  return url::replace_invalid_utf8(bytes);
}

}  // namespace orvik::http
