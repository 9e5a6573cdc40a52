/*
 * Tests loading against hostile input: nesting far beyond the limit, stacks as small as threads
 * get, special files and oversized files. Each DeepShape produces a TOML text of a chosen depth,
 * so one table of shapes drives the tests at the limit, one level past it and at 100000 levels.
 * DeepConfigFiles writes such a text as the local file and loads it on a small stack. layer_text
 * renders a layer recursively so two readings can be compared. The LayerMerge tests build layers
 * directly, and SpecialConfigFiles uses FIFOs, symlinks and sparse files to probe what gets read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config_file.hpp"
#include "config_fixture.hpp"
#include "environment_layer.hpp"
#include "layer_value.hpp"
#include "orvik/test_support/deep_input.hpp"

namespace orvik::config {
namespace {

using test_support::repeated;
using test_support::run_on_small_stack;
using testing_support::ConfigFixture;
namespace fs = std::filesystem;

constexpr std::size_t kDeep = 100'000;
// The message test below expects this to be 128.
constexpr std::size_t kLimit = detail::kMaxNesting;

// A TOML text whose deepest value sits at `levels`, counted as written.
struct DeepShape {
  std::string name;
  std::function<std::string(std::size_t levels)> text;
};

// Each lambda subtracts the levels its fixed parts add, so text(n) nests exactly n deep when every
// key part, array and inline table counts as one level. For "nested arrays", n = 3 gives "x =
// [[1]]": the key and two arrays. For "array-of-tables header", n = 3 gives "[[x.x]]", where the
// array adds the third level.
const DeepShape kDeepShapes[] = {
    {"dotted key", [](auto n) { return repeated("x.", n - 1) + "x = 1\n"; }},
    {"dotted key in engine",
     [](auto n) { return "[engine]\ntenant = \"t\"\n" + repeated("x.", n - 2) + "x = 1\n"; }},
    {"dotted key with blanks and quotes",
     [](auto n) { return repeated("\"x\" . ", n - 1) + "'x' = 1\n"; }},
    {"table header", [](auto n) { return "[" + repeated("x.", n - 1) + "x]\n"; }},
    {"key below a table header",
     [](auto n) { return "[" + repeated("x.", n - 2) + "x]\ny = 1\n"; }},
    {"array-of-tables header", [](auto n) { return "[[" + repeated("x.", n - 2) + "x]]\n"; }},
    {"header after a byte order mark",
     [](auto n) { return "\xEF\xBB\xBF[" + repeated("x.", n - 1) + "x]\n"; }},
    {"nested arrays",
     [](auto n) { return "x = " + repeated("[", n - 1) + "1" + repeated("]", n - 1) + "\n"; }},
    {"nested arrays over lines",
     [](auto n) {
       // The outer "x = [" and the final "]" account for two levels, so n - 2 more arrays follow;
       // each one carries a comment holding "[", which must not count as nesting.
       return "x = [\n" + repeated("[ # [\n", n - 2) + "1" + repeated("],\n", n - 2) + "]\n";
     }},
    {"nested inline tables",
     [](auto n) { return "x = " + repeated("{x = ", n - 1) + "1" + repeated("}", n - 1) + "\n"; }},
    {"dotted key in an inline table",
     [](auto n) { return "x = {" + repeated("x.", n - 2) + "x = 1}\n"; }},
    {"inline tables in arrays",
     [](auto n) {
       // x = [{x = [{x = 1}]}]: each array and each table is a level.
       std::string text = "x = ";
       // The key x is level 1, and each turn of the loop adds an array or a table in alternation;
       // n = 3 yields "x = [{x = 1}]".
       std::size_t level = 1;
       std::string close;
       for (bool array = true; level < n; array = !array, ++level) {
         text += array ? "[" : "{x = ";
         close.insert(0, array ? "]" : "}");
       }
       return text + "1" + close + "\n";
     }},
};

class DeepConfigFiles : public ConfigFixture {
 protected:
  // Writes the text as the local file and runs the whole load on a stack of the given size, so the
  // result shows that loading fits in that stack.
  Expected<OrvikClientConfig, ConfigError> load_on_small_stack(
      const std::string& text, std::size_t stack = test_support::kSmallStack) {
    test_support::write_file(local_file(), text);
    return test_support::on_small_stack([&] { return load_config(); }, stack);
  }
};

// A layer as text, each value with its kind and origin, for comparing two
// readings of a file.
std::string layer_text(const detail::LayerValue& value) {
  // Kind and origin appear for every value, so two readings render alike only if both agree;
  // strings and integers also show their value, and other scalars show only their kind name.
  std::string text = "<" + value.origin.description + ">";
  if (const auto* table = value.table()) {
    text += "{";
    for (const auto& entry : *table) text += entry.key + "=" + layer_text(entry.value) + ",";
    return text + "}";
  }
  if (const auto* list = std::get_if<detail::LayerList>(&value.data)) {
    text += "[";
    for (const auto& item : *list) text += layer_text(item) + ",";
    return text + "]";
  }
  if (const auto* string = std::get_if<std::string>(&value.data)) return text + '"' + *string + '"';
  if (const auto* integer = std::get_if<detail::Integer>(&value.data)) {
    return text + (integer->negative ? "-" : "") + std::to_string(integer->magnitude);
  }
  return text + std::string(value.kind_name());
}

// Takes the read by value and renders an error as its message, so a failed read can still be
// compared against an expected text.
std::string layer_text(Expected<detail::LayerTable, ConfigError> read) {
  if (!read) return "error: " + read.error().message;
  return layer_text(detail::LayerValue{std::move(read).value(), detail::Origin{}});
}

// The deepest files the limit lets through: each shape exactly at it, and
// two that toml++ refuses at the deepest level, unwinding from there.
std::vector<std::pair<std::string, std::string>> deepest_accepted_files() {
  // Each shape at exactly kLimit levels, then an innermost inline table with a stray second value,
  // and arrays ending in a trailing comma with no closing brackets.
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& shape : kDeepShapes) files.emplace_back(shape.name, shape.text(kLimit));
  files.emplace_back("fault in the deepest table",
                     "x = " + repeated("{x = ", kLimit - 1) + "1 1" + repeated("}", kLimit - 1));
  files.emplace_back("fault in the deepest array",
                     "x = " + repeated("[", kLimit - 1) + "1," + "\n");
  return files;
}

// toml++ takes about 1.3 KiB of stack for each level of a file; the deepest
// files read on 128 and 64 KiB stacks as on any other.
TEST_F(DeepConfigFiles, TheDeepestAcceptedFilesReadOnSmallStacksAsOnAnyOther) {
  for (const auto& [name, text] : deepest_accepted_files()) {
    SCOPED_TRACE(name);
    test_support::write_file(local_file(), text);
    // The expected rendering comes from a read on the test's own stack; each small-stack read must
    // match it exactly, errors included.
    const std::string expected = layer_text(detail::read_config_file(local_file()));
    // At about 1.3 KiB per level, 128 levels need roughly 166 KiB, more than either stack offers,
    // so these reads pass only because reading does not stay on the caller's stack.
    for (const std::size_t stack : {std::size_t{128} << 10, test_support::kTinyStack}) {
      auto seen = test_support::on_small_stack(
          [&] { return detail::read_config_file(local_file()); }, stack);
      // Written out here: the text is made by recursion.
      EXPECT_EQ(layer_text(std::move(seen)), expected) << stack;
    }
  }
}

// The stack kept for reading a file where it is (else it moves to a new one)
// holds the deepest of them twice over.
TEST_F(DeepConfigFiles, TheStackKeptForReadingHoldsTheDeepestFileTwice) {
  std::size_t deepest = 0;
  for (const auto& [name, text] : deepest_accepted_files()) {
    test_support::write_file(local_file(), text);
    // Keeps the peak stack use over all the deepest files; a read may fail with InvalidToml, as
    // the two faulty files do, but any other kind of error fails the test.
    deepest = std::max(deepest, test_support::stack_used_by([&] {
                         const auto read = detail::read_config_file(local_file());
                         EXPECT_TRUE(read || read.error().kind == ConfigErrorKind::InvalidToml)
                             << name << ": " << read.error().message;
                       }));
  }
  // kTomlReadingStack is the amount of stack that lets a file be read where it is; it must cover
  // twice the deepest measured use.
  EXPECT_LE(2 * deepest, detail::kTomlReadingStack) << deepest;
  // Sure to be measured where it ran: shallower than the stack it had.
  EXPECT_GT(deepest, std::size_t{100} << 10);
}

// Everything loading reads (a file, variables, the tool's server) and
// merges, on the smallest stacks threads are given.
TEST_F(DeepConfigFiles, ConfigurationLoadsOnSmallThreadStacksAsOnAnyOther) {
  const auto fixture = [](const char* name) {
    return test_support::read_file(fs::path(ORVIK_CONFIG_TOML_DIR) / name);
  };
  // Below "engine", kLimit - 1 levels deep.
  const std::string deep_table = repeated("a.", kLimit - 3) + "a";
  struct Case {
    const char* name;
    std::string file;
    std::vector<EnvironmentVariable> variables;
  };
  // ORVIK_API_COLOUR holds kLimit nested empty lists, the deepest value that still parses, under a
  // name the record ignores.
  const Case cases[] = {
      {"every field in the file", fixture("valid/full.toml"), {}},
      {"file, variables and the tool's server",
       fixture("valid/tenant_only.toml"),
       {{"ORVIK_API_TIMEOUT_SECONDS", "60"},
        {"ORVIK_API_OAUTH_SCOPES", "[read, write]"},
        {"ORVIK_API_OAUTH_CLIENT_ID", "id"}}},
      {"the deepest variables merged into the deepest file",
       "[engine." + deep_table + "]\nx = 1\n",
       {{"ORVIK_API_COLOUR", repeated("[", kLimit) + repeated("]", kLimit)},
        {"ORVIK_API_ENGINE." + deep_table, "{y = 1}"},
        {"ORVIK_API_TENANT", "t"}}},
  };
  // Set once for all cases, so loads whose sources give no URL also go through the server callback
  // on the small stacks.
  server_ = "https://tool.example.com";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::write_file(local_file(), c.file);
    variables_ = c.variables;
    // The reference load runs on the test's own stack, and each small-stack load must equal it
    // field by field.
    const auto expected = load_config();
    ASSERT_TRUE(expected.has_value()) << expected.error().message;
    for (const std::size_t stack : {test_support::kTinyStack, std::size_t{128} << 10}) {
      const auto seen = test_support::on_small_stack([&] { return load_config(); }, stack);
      ASSERT_TRUE(seen.has_value()) << stack << ": " << seen.error().message;
      EXPECT_EQ(seen.value(), expected.value()) << stack;
    }
  }
}

TEST_F(DeepConfigFiles, NestingBeyondTheLimitIsAFileFaultAtAnyDepth) {
  for (const auto& shape : kDeepShapes) {
    SCOPED_TRACE(shape.name);
    {
      // At the limit every shape loads; one level more and 100000 levels both fail with the same
      // InvalidToml message, so the depth is refused alike just past the limit and far beyond it.
      const auto at_limit = load_on_small_stack(shape.text(kLimit));
      EXPECT_TRUE(at_limit.has_value()) << at_limit.error().message;
    }
    for (const std::size_t levels : {kLimit + 1, kDeep}) {
      const std::string text = shape.text(levels);
      const auto result = load_on_small_stack(text);
      ASSERT_FALSE(result.has_value()) << levels;
      EXPECT_EQ(result.error().kind, ConfigErrorKind::InvalidToml);
      const std::string prefix = "configuration file " + local_file().string() +
                                 " nests deeper than " + std::to_string(kLimit) + " levels (line ";
      // rfind(prefix, 0) returns 0 only when the message starts with the prefix; the line number
      // that follows is not checked here.
      EXPECT_EQ(result.error().message.rfind(prefix, 0), 0u) << result.error().message;
    }
  }
}

TEST_F(DeepConfigFiles, TheMessageNamesTheLineAfterMultilineStrings) {
  // The text's first seven lines hold brackets in a comment, a multi-line basic string with a
  // line-ending backslash, and a multi-line literal string containing "[b]". The deep key starts
  // on the eighth line, so counting must follow newlines inside strings and ignore the brackets in
  // them.
  const auto result = load_on_small_stack(
      "# [[[\n[engine]\ntenant = \"\"\"one\ntwo \\\n three\"\"\"\nnote = '''a\n[b]'''\n" +
      repeated("x.", kDeep) + "x = 1\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "configuration file " + local_file().string() +
                                        " nests deeper than 128 levels (line 8)");
}

// Dots, brackets and braces inside strings, quoted keys and comments are no
// nesting: files full of them read as usual.
TEST_F(DeepConfigFiles, StringsKeysAndCommentsNeverCountAsNesting) {
  // Counted as nesting, 1000 repetitions of "[{." would go far past the limit, so every case fails
  // unless the depth scan skips strings, quoted keys and comments.
  const std::string many = repeated("[{.", 1000);
  struct Case {
    std::string name;
    std::string body;  // follows "[engine]\n"
    std::string tenant;
  };
  // The string cases end on awkward sequences: an escaped quote, a literal string whose last
  // character is a backslash that escapes nothing, and multi-line strings closed by up to two
  // extra quotes that become part of the value.
  const Case cases[] = {
      {"basic string", "tenant = \"" + many + "\"\n", many},
      {"escaped quotes", "tenant = \"\\\"" + many + "\\\\\"\n", "\"" + many + "\\"},
      {"literal string", "tenant = '" + many + "\\'\n", many + "\\"},
      {"multi-line basic string", "tenant = \"\"\"\n" + many + "\n\\\"\"\"" + many + "\"\"\"\"\"\n",
       many + "\n\"\"\"" + many + "\"\""},
      {"multi-line literal string", "tenant = '''" + many + "\n'' " + many + "''''\n",
       many + "\n'' " + many + "'"},
      {"comment", "# " + many + "\ntenant = \"t\" # " + many + "\n", "t"},
      {"quoted keys",
       "\"" + many + "\" = 1\n'x" + many + "'.\"" + many + "\" = 2\ntenant = \"t\"\n", "t"},
      {"strings in arrays and inline tables",
       "x = [\"" + many + "\", '" + many + "', {\"" + many + "\" = \"" + many +
           "\"}]\ntenant = \"t\"\n",
       "t"},
      {"quoted table header", "tenant = \"t\"\n[\"" + many + "\".'" + many + "']\n", "t"},
      {"fractions and dates",
       "tenant = \"t\"\nx = [1.5, 2e3, 1979-05-27T07:32:00.999Z, 1979-05-27 07:32:00, inf]\n", "t"},
  };
  for (const auto& c : cases) {
    const auto result = load_on_small_stack("[engine]\n" + c.body);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
    EXPECT_EQ(result.value().tenant, c.tenant) << c.name;
  }
}

TEST_F(DeepConfigFiles, DeepEnvironmentValuesStayText) {
  using Value = std::function<std::string(std::size_t)>;
  const Value lists = [](std::size_t n) { return repeated("[", n) + repeated("]", n); };
  const Value tables = [](std::size_t n) { return repeated("{a=", n) + "1" + repeated("}", n); };
  const Value mixed = [](std::size_t n) {
    return repeated("[{a = ", n / 2) + "1" + repeated("}]", n / 2);
  };
  // Each generator at 100000 levels is far past the limit, so the value is not read as a list or
  // table; it stays exactly the given text, which tenant accepts as is.
  for (const Value& value : {lists, tables, mixed}) {
    const std::string deep = value(kDeep);
    variables_ = {{"ORVIK_API_TENANT", deep}};
    auto result = load_on_small_stack("");
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_TRUE(result.value().tenant == deep);
    // A name the record ignores still has its value read.
    variables_ = {{"ORVIK_API_COLOUR", deep}};
    result = load_on_small_stack("");
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result.value(), OrvikClientConfig{});
  }
  // At exactly kLimit levels a value still parses as a list or a table; one level more turns it
  // into plain text rather than an error.
  run_on_small_stack([&] {
    EXPECT_TRUE(std::holds_alternative<detail::LayerList>(
        detail::read_environment_value(lists(kLimit), {}).data));
    EXPECT_TRUE(std::holds_alternative<std::string>(
        detail::read_environment_value(lists(kLimit + 1), {}).data));
    EXPECT_TRUE(detail::read_environment_value(tables(kLimit), {}).table());
    EXPECT_TRUE(std::holds_alternative<std::string>(
        detail::read_environment_value(tables(kLimit + 1), {}).data));
  });
}

// Each dot of a name makes a table; a name with more parts than the limit is
// passed over like one with an empty part. Up to the limit such a key still
// lays a table over a field, and merges with a file as deep.
TEST_F(DeepConfigFiles, DeepEnvironmentNamesArePassedOverBeyondTheLimit) {
  // "engine", "url" and the a's.
  const auto url_key = [](std::size_t parts) {
    // The url part and the a's, less one, number parts - 1, and with engine they make parts
    // levels; url_key(kLimit) is therefore exactly at the limit.
    return "ORVIK_API_URL." + repeated("a.", parts - 3) + "a";
  };
  const std::string deep_file = "[engine." + repeated("a.", kLimit - 3) + "a]\nx = 1\n";
  // Both names are past the limit, so they are passed over and the load gives the defaults,
  // although at a legal depth either would make engine.url a table.
  variables_ = {{url_key(kLimit + 1), "1"}, {url_key(kDeep), "[1]"}};
  auto result = load_on_small_stack(deep_file);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result.value(), OrvikClientConfig{});

  // With engine, this name is kLimit parts deep and reaches into the file's deep tables of a's;
  // the merge succeeds and the record keeps its defaults.
  variables_ = {{"ORVIK_API_" + repeated("a.", kLimit - 2) + "a", "{b = [1]}"}};
  result = load_on_small_stack(deep_file);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result.value(), OrvikClientConfig{});

  // At exactly the limit the name counts: engine.url becomes a table, and the error names the key
  // and the variable.
  variables_ = {{url_key(kLimit), "1"}};
  result = load_on_small_stack(deep_file);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("engine.url (from ORVIK_API_URL.a."), std::string::npos)
      << result.error().message;
}

TEST(LayerMerge, TablesMergeKeyByKeyAndTheUpperValueWins) {
  using namespace detail;
  auto table = [](LayerTable entries) { return LayerValue{std::move(entries), Origin{"t"}}; };
  auto number = [](std::uint64_t n) { return LayerValue{Integer{false, n}, Origin{"n"}}; };
  LayerTable lower;
  set(lower, "a", number(1));
  LayerTable inner;
  set(inner, "keep", number(2));
  set(inner, "replace", number(3));
  set(lower, "t", table(std::move(inner)));
  set(lower, "list", LayerValue{LayerList{}, Origin{"l"}});

  LayerTable upper;
  LayerTable inner_upper;
  set(inner_upper, "replace", number(30));
  set(inner_upper, "new", number(40));
  set(upper, "t", table(std::move(inner_upper)));
  set(upper, "list", number(5));
  set(upper, "b", number(6));
  // Tables merge key by key; any other pair is replaced by the upper value, even a list by an
  // integer. Keys found only in lower stay.
  merge_into(lower, std::move(upper));

  const auto value_of = [](const LayerTable& in, std::string_view key) {
    const LayerValue* found = find(in, key);
    return found ? std::get<Integer>(found->data).magnitude : 0;
  };
  EXPECT_EQ(value_of(lower, "a"), 1u);
  EXPECT_EQ(value_of(lower, "list"), 5u);
  EXPECT_EQ(value_of(lower, "b"), 6u);
  const LayerTable& merged = *find(lower, "t")->table();
  EXPECT_EQ(value_of(merged, "keep"), 2u);
  EXPECT_EQ(value_of(merged, "replace"), 30u);
  EXPECT_EQ(value_of(merged, "new"), 40u);
}

// Layers deeper than any input can make: merging and freeing them is still
// no recursion.
TEST(LayerMerge, DeepTablesMergeAndFreeWithoutRecursion) {
  using namespace detail;
  // Builds depth nested tables around a single leaf in a loop, each level moving the previous
  // table into a new outer one.
  const auto deep_table = [](std::size_t depth, std::string leaf) {
    LayerTable table;
    set(table, leaf, LayerValue{Integer{false, depth}, Origin{leaf}});
    for (std::size_t i = 0; i < depth; ++i) {
      LayerTable outer;
      set(outer, "a", LayerValue{std::move(table), Origin{}});
      table = std::move(outer);
    }
    return table;
  };
  // Runs on a small stack, so merging, walking and freeing 100000 levels must not take stack for
  // each level.
  run_on_small_stack([&] {
    LayerTable lower = deep_table(kDeep, "low");
    merge_into(lower, deep_table(kDeep, "high"));
    const LayerTable* table = &lower;
    for (std::size_t i = 0; i < kDeep; ++i) table = find(*table, "a")->table();
    EXPECT_EQ(std::get<Integer>(find(*table, "low")->data).magnitude, kDeep);
    EXPECT_EQ(find(*table, "high")->origin.description, "high");
    // A list nested 100000 deep, each level also holding a small table, is freed when the lambda
    // ends, so destruction is exercised on the small stack too.
    LayerValue list{LayerList{}, Origin{}};
    for (std::size_t i = 0; i < kDeep; ++i) {
      LayerList outer;
      outer.push_back(std::move(list));
      outer.push_back(LayerValue{deep_table(2, "x"), Origin{}});
      list = LayerValue{std::move(outer), Origin{}};
    }
  });
}

class SpecialConfigFiles : public ConfigFixture {};

// What the search found is checked again on the opened file: it may have
// been replaced since, and opening must not wait for a writer.
TEST_F(SpecialConfigFiles, OnlyARegularFileIsRead) {
  // A FIFO, a symlink to an endless device and a directory each fail with FileUnreadable and one
  // message; the symlink is followed, so its target decides the outcome.
  const fs::path fifo = root_ / "fifo.toml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = root_ / "zero.toml";
  fs::create_symlink("/dev/zero", zero);
  for (const fs::path& path : {fifo, zero, root_}) {
    auto read = detail::read_config_file(path);
    ASSERT_FALSE(read.has_value()) << path;
    const ConfigError& error = read.error();
    EXPECT_EQ(error.kind, ConfigErrorKind::FileUnreadable);
    EXPECT_EQ(error.message,
              "cannot read configuration file " + path.string() + ": not a regular file");
  }
}

TEST_F(SpecialConfigFiles, SearchPassesOverWhatIsNoRegularFile) {
  ASSERT_EQ(::mkfifo(local_file().c_str(), 0600), 0);
  test_support::write_file(home_file(), "[engine]\ntenant = \"home\"\n");
  // An entry named orvik.toml hides the home file even when it is no file.
  EXPECT_EQ(loaded(), OrvikClientConfig{});
  fs::remove(local_file());
  fs::create_symlink("/dev/zero", local_file());
  EXPECT_EQ(loaded(), OrvikClientConfig{});
  // Given explicitly, the same non-regular path fails with FileNotFound rather than
  // FileUnreadable.
  const auto explicit_path = load_config(local_file().string());
  ASSERT_FALSE(explicit_path.has_value());
  EXPECT_EQ(explicit_path.error().kind, ConfigErrorKind::FileNotFound);
}

TEST_F(SpecialConfigFiles, FileAboveTheSizeLimitIsRefusedUnread) {
  // One byte over the limit, then 2 GiB; truncate extends the file without writing content, so the
  // refusal rests on the reported size alone.
  for (const std::uint64_t size : {detail::kMaxConfigFileBytes + 1, std::uint64_t{2} << 30}) {
    test_support::write_file(local_file(), "[engine]\n");
    ASSERT_EQ(::truncate(local_file().c_str(), static_cast<off_t>(size)), 0);
    const auto result = load_config();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ConfigErrorKind::FileUnreadable);
    EXPECT_EQ(result.error().message,
              "cannot read configuration file " + local_file().string() + ": larger than 16 MiB");
  }
}

}  // namespace
}  // namespace orvik::config
