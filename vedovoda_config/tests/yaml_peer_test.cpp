/*
 * Checks that credential and config YAML written by this store and by PyYAML cross over both ways
 * with every text unchanged. Each test gets a fresh temporary directory; SetUp skips the test when
 * python3 cannot import yaml, and otherwise writes the peer script there, which run_peer then
 * calls. The first test saves records through the store, has the peer read them back, and compares
 * its output line by line as hex. The second has the peer dump the awkward values in three styles,
 * plus a legacy combined file and a config file, and loads each through the library.
 */
#include <orvik/vedovoda/record_reading.hpp>
#include <orvik/vedovoda/refresh.hpp>
#include <orvik/vedovoda/store.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "awkward_values.hpp"
#include "store_files.hpp"

namespace orvik::vedovoda {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// The tool that shares these files has a YAML reader and writer of its own;
// PyYAML, written by others, stands in for it. Texts cross the process
// boundary as hex so that no quoting rule of ours is involved. Dates and
// date-times are written plain, so PyYAML makes timestamps of them: such a
// value passes as its text only when it is the instant that text names.
constexpr const char* peer_script = R"PY(
import datetime, os, re, sys, yaml

def hexed(value):
    if value is None:
        return "~"
    if not isinstance(value, str):
        return "!" + type(value).__name__
    return value.encode("utf-8").hex() or "-"

def named_instant(text):
    if isinstance(text, str) and re.fullmatch(r"[0-9]{4}-[0-9]{2}-[0-9]{2}", text):
        return datetime.date.fromisoformat(text)
    try:
        return datetime.datetime.fromisoformat(
            re.sub(r"[ \t]+", "", re.sub(r"[ \t]+", "T", text, count=1)))
    except (TypeError, ValueError):
        return None

def checked(value, text):
    if isinstance(value, datetime.date):
        return hexed(text) if named_instant(text) == value else "!timestamp"
    return hexed(value)

def unhexed(text):
    return bytes.fromhex(text).decode("utf-8")

mode, directory = sys.argv[1], sys.argv[2]
if mode == "read":
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as f:
            content = f.read()
        typed = yaml.safe_load(content)
        texts = yaml.load(content, Loader=yaml.BaseLoader)
        print(name, *(checked(typed[k], texts[k])
                      for k in ("accessToken", "refreshToken", "expiresAt")))
else:
    with open(os.path.join(directory, "values")) as f:
        values = [unhexed(line.strip()) for line in f]
    out = os.path.join(directory, "written")
    os.makedirs(out)
    contexts = {}
    for i, value in enumerate(values):
        record = {"accessToken": value, "refreshToken": value, "expiresAt": value}
        contexts["c%d" % i] = record
        for style, dump in (("safe", yaml.safe_dump), ("plain", yaml.dump),
                            ("unicode", lambda d, f: yaml.safe_dump(d, f, allow_unicode=True))):
            with open(os.path.join(out, "%s-%d" % (style, i)), "w", encoding="utf-8") as f:
                dump(record, f)
    with open(os.path.join(out, "legacy"), "w", encoding="utf-8") as f:
        yaml.safe_dump({"contexts": contexts}, f)
    config = {"currentContext": values[1], "contexts": {
        value: {"server": value, "defaultTenant": value,
                "oidc": {"issuer": value, "clientId": value, "scopes": [value, value],
                         "clientSecret": value},
                "auth": {"token": value, "tokenCommand": value}}
        for value in values}}
    with open(os.path.join(out, "config"), "w", encoding="utf-8") as f:
        yaml.safe_dump(config, f)
)PY";

// Encodes each byte as two lowercase digits, high nibble first, so 'A' (0x41) gives "41" and 0xC2
// gives "c2"; empty text gives "-", the same marker the peer's hexed prints for an empty string.
std::string hex(const std::string& text) {
  if (text.empty()) return "-";
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// An absent value gives "~", the peer's mark for a YAML null, so a missing refresh token matches a
// null the peer reads.
std::string hex_or_null(const std::optional<std::string>& text) {
  return text ? hex(*text) : "~";
}

class YamlPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // A nonzero status means python3 is missing or the import failed; the test is skipped rather
    // than failed.
    if (std::system("python3 -c 'import yaml' >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "python3 with PyYAML is not available";
    }
    write_file(dir_.path() / "peer.py", peer_script);
  }

  // Runs the peer; its standard output, or a failure of the test.
  std::string run_peer(const std::string& mode, const fs::path& directory) {
    // The mode is passed unquoted, so callers pass only the plain words "read" or "write".
    const std::string command = "python3 '" + (dir_.path() / "peer.py").string() + "' " + mode +
                                " '" + directory.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void.
    EXPECT_NE(pipe, nullptr);
    if (pipe == nullptr) return {};
    std::string output;
    char buffer[4096];
    while (std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
      output.append(buffer, count);
    // pclose returns the script's exit status, so an exception inside the peer fails the test and
    // reports the command.
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return output;
  }

  TempDir dir_;
};

TEST_F(YamlPeer, ReadsEveryRecordWeWriteAsTheSameTexts) {
  const fs::path store = dir_.path() / "store";
  std::vector<Credentials> records;
  // Each awkward value fills all three fields, expiry included; the peer then passes it as its hex
  // only if PyYAML reads a string, or a timestamp equal to the instant the text names.
  for (const auto& value : testing::awkward_values()) records.push_back({value, value, value});
  records.push_back({"plain-token", std::nullopt, std::nullopt});
  records.push_back({"eyJ0eXAi.eyJzdWIi.c2ln", "refresh", expires_at_from(3600)});
  records.push_back({"t", std::nullopt, expires_at_from(0, UtcInstant::now())});

  std::ostringstream expected;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Zero-padded so that the peer's sorted listing keeps this order.
    char name[32];
    // Index 7 gives "c007"; unpadded, "c10" would sort before "c2".
    std::snprintf(name, sizeof name, "c%03zu", i);
    ASSERT_TRUE(save_credentials_to(store, name, records[i]).has_value()) << i;
    expected << name << ' ' << hex(records[i].access_token) << ' '
             << hex_or_null(records[i].refresh_token) << ' ' << hex_or_null(records[i].expires_at)
             << '\n';
  }
  // The peer lists this directory and prints each file's name, so every record is expected as a
  // file named after its context.
  const std::string seen = run_peer("read", store / "credentials");
  std::istringstream expected_lines(expected.str()), seen_lines(seen);
  std::string want, got;
  while (std::getline(expected_lines, want)) {
    ASSERT_TRUE(std::getline(seen_lines, got)) << "the peer read fewer files";
    EXPECT_EQ(got, want);
  }
  // Any line the peer printed beyond the saved records fails here.
  EXPECT_FALSE(std::getline(seen_lines, got)) << got;
}

TEST_F(YamlPeer, WeReadWhatItWritesInItsDefaultStyles) {
  const auto values = testing::awkward_values();
  std::string listing;
  // Empty values go as blank lines, which the peer's unhexed turns back into empty strings; hex
  // would give "-", which bytes.fromhex rejects.
  for (const auto& value : values) listing += (value.empty() ? "" : hex(value)) + "\n";
  write_file(dir_.path() / "values", listing);
  run_peer("write", dir_.path());
  const fs::path written = dir_.path() / "written";

  for (std::size_t i = 0; i < values.size(); ++i) {
    const Credentials expected{values[i], values[i], values[i]};
    // The styles are safe_dump, dump, and safe_dump with allow_unicode.
    for (const std::string style : {"safe", "plain", "unicode"}) {
      // With allow_unicode PyYAML writes NEL bare inside quotes, where YAML
      // 1.1 readers, PyYAML among them, fold it as a line break.
      if (style == "unicode" && values[i].find("\xC2\x85") != std::string::npos) continue;
      const auto path = written / (style + "-" + std::to_string(i));
      auto read = read_credentials(read_file(path));
      ASSERT_TRUE(read.has_value()) << path << ": " << read.error().display() << "\n"
                                    << read_file(path);
      EXPECT_EQ(*read, expected) << read_file(path);
    }
  }

  // The older single file, converted through the store.
  const fs::path store = dir_.path() / "store";
  fs::create_directories(store);
  // The legacy file holds every record under the key "c" plus its unpadded index, so it is looked
  // up with the same names.
  fs::copy_file(written / "legacy", store / "credentials");
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto loaded = load_credentials_from(store, "c" + std::to_string(i));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
    EXPECT_EQ(*loaded, (Credentials{values[i], values[i], values[i]}));
  }

  // The tool's config file, whose keys are the awkward values too.
  fs::copy_file(written / "config", store / "config");
  auto config = load_config_from(store);
  ASSERT_TRUE(config.has_value()) << config.error().display();
  // The peer sets the current context to the second value, so this test needs at least two awkward
  // values.
  EXPECT_EQ(config->current_context, values[1]);
  // The peer keys contexts by value, so this count holds only while the awkward values are all
  // distinct.
  ASSERT_EQ(config->contexts.size(), values.size());
  for (const auto& value : values) {
    const ContextConfig& context = config->contexts.at(value);
    EXPECT_EQ(context.server, value);
    EXPECT_EQ(context.default_tenant, value);
    ASSERT_TRUE(context.oidc.has_value());
    EXPECT_EQ(context.oidc->issuer, value);
    // Two copies of the same scope check that the reader keeps duplicate list entries.
    EXPECT_EQ(context.oidc->scopes, (std::vector<std::string>{value, value}));
    EXPECT_EQ(context.oidc->client_secret, value);
    // The peer sets token and tokenCommand to the same value.
    EXPECT_EQ(context.auth, (AuthConfig{value, value}));
  }
}

}  // namespace
}  // namespace orvik::vedovoda
