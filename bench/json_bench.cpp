// Reading and writing a few MB of realistic JSON (nested objects, arrays,
// strings with escapes, floats and integers) with our text reader and
// writer, and with nlohmann::json on the same text, then the ratios of
// their throughputs (ours over nlohmann's; above 1 means ours is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "orvik/json/text_reader.hpp"
#include "orvik/json/writer.hpp"

#if ORVIK_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace {

namespace json = orvik::json;

// Builds the prefix, an '@' and seven characters drawn from kChars; `sizeof kChars - 1` leaves out
// the terminating null, so each draw picks among the 62 letters and digits.
std::string random_name(std::mt19937_64& rng, const char* prefix) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = prefix;
  name += '@';
  for (int i = 0; i < 7; ++i) name += kChars[rng() % (sizeof kChars - 1)];
  return name;
}

// Members are pushed in the order given, so each record's keys keep that order in the written
// text; the initializer_list elements are const, so each value is copied into the object.
json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Object out;
  for (const auto& [name, value] : members) out.push_back(name, value);
  return json::Value(std::move(out));
}

// One node-like record, with an expression a few levels deep.
json::Value record(std::mt19937_64& rng) {
  // Draws lie in [-1e6, 1e6); divided by 1000 they give the values array floats in [-1000, 1000).
  std::uniform_real_distribution<double> real(-1e6, 1e6);
  json::Array values;
  for (int i = 0; i < 8; ++i) values.push_back(json::Value::float64(real(rng) / 1000));
  json::Array columns;
  for (int i = 0; i < 4; ++i) {
    columns.push_back(
        json::Array{json::Value(random_name(rng, "table")), json::Value(random_name(rng, "col"))});
  }
  // The expression nests a BinaryExpression whose operands are each wrapped in two further
  // objects, giving the text several levels of nested braces per record.
  json::Value expression = object(
      {{"BinaryExpression",
        object({{"operator", "Multiply"},
                {"left", object({{"Value", object({{"Dec", json::Value::float64(real(rng))}})}})},
                {"right", object({{"Value", object({{"Node", "price"}})}})}})}});
  // The params mix a float, a positive integer below 100000 and a negative one from 0 down to -49,
  // and the "source" string holds a quote, a newline, a tab and a backslash, so both number
  // formatting and string escaping are exercised on every record.
  return object(
      {{"name", json::Value(random_name(rng, "node"))},
       {"spec",
        object({{"type", "Table"},
                {"value_nodes", json::Value(std::move(columns))},
                {"params", object({{"rate", json::Value::float64(0.0725)},
                                   {"limit", json::Value::pos_int(rng() % 100000)},
                                   {"offset", json::Value::int64(-static_cast<int>(rng() % 50))},
                                   {"tags", json::Array{"alpha", "beta", "caf\xc3\xa9"}}})},
                {"expression", std::move(expression)}})},
       {"metadata", object({{"exclude_from_output", false},
                            {"source", "line \"7\"\n\ttabbed \\ path/to/file"}})},
       {"values", json::Value(std::move(values))}});
}

// The text is built once, on first call, from a fixed seed, so every run and every benchmark reads
// the same 10,000 records.
const std::string& document() {
  static const std::string text = [] {
    std::mt19937_64 rng(20240619);
    json::Array records;
    for (int i = 0; i < 10000; ++i) records.push_back(record(rng));
    return json::to_json(json::Value(std::move(records)));
  }();
  return text;
}

// The trees the writers write are parsed once, before any benchmark runs:
// the writers then walk trees laid out as a fresh parse lays them out, not
// as the allocation history of earlier benchmarks happens to scatter them.
const json::Value& our_tree() {
  // Parsed from the document once, on first call; main calls this before any benchmark, so the
  // parse is not timed in the writing benchmarks.
  static const json::Value tree = *json::parse(document());
  return tree;
}

// Bytes processed count the whole document per iteration, so the reported bytes_per_second is the
// parse throughput that RatioReporter compares.
void BM_ReadOurs(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto value = json::parse(text);
    if (!value) state.SkipWithError(value.error().message.c_str());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadOurs)->Unit(benchmark::kMillisecond);

// Every iteration writes the same tree, so the size kept from the last one stands for all of them
// in the byte count.
void BM_WriteOurs(benchmark::State& state) {
  const json::Value& value = our_tree();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = json::to_json(value);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteOurs)->Unit(benchmark::kMillisecond);

void BM_WriteIndentedOurs(benchmark::State& state) {
  const json::Value& value = our_tree();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = json::to_json(value, json::Layout::Indented);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteIndentedOurs)->Unit(benchmark::kMillisecond);

#if ORVIK_HAVE_NLOHMANN
const nlohmann::json& nlohmann_tree() {
  static const nlohmann::json tree = nlohmann::json::parse(document());
  return tree;
}

// There is no error branch here: nlohmann::json::parse throws on malformed input by default.
void BM_ReadNlohmann(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadNlohmann)->Unit(benchmark::kMillisecond);

// dump() with no argument writes compact text, the counterpart of to_json's default layout.
void BM_WriteNlohmann(benchmark::State& state) {
  const nlohmann::json& value = nlohmann_tree();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = value.dump();
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteNlohmann)->Unit(benchmark::kMillisecond);

void BM_WriteIndentedNlohmann(benchmark::State& state) {
  const nlohmann::json& value = nlohmann_tree();
  std::size_t size = 0;
  for (auto _ : state) {
    // dump(2) indents by two spaces; it is paired with our Indented layout for the WriteIndented
    // ratio.
    std::string text = value.dump(2);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteIndentedNlohmann)->Unit(benchmark::kMillisecond);
#endif

// The console report, then the throughput ratios of each pair.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Prints the usual console report first, then records bytes_per_second per function name; runs
  // without that counter are skipped.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto bytes = run.counters.find("bytes_per_second");
      if (bytes == run.counters.end()) continue;
      // With repetitions, the median stands for the benchmark.
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // Aggregates other than the median, such as mean and stddev, are ignored.
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const std::string& name = run.run_name.function_name;
      // Each plain run overwrites the stored value until a median arrives; once a median is stored
      // for a name, later plain runs of that name no longer replace it.
      if (median || medians_.count(name) == 0) throughput_[name] = bytes->second.value;
      if (median) medians_.insert(name);
    }
  }

  // Pairs BM_<what>Ours with BM_<what>Nlohmann; if either is absent, as when built without
  // nlohmann, or the latter is zero, the line reads "not measured". For example 400e6 against
  // 200e6 bytes/s prints 2.00x (400 MB/s vs 200 MB/s).
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nthroughput, ours / nlohmann::json (target >= 2.0):\n");
    for (const char* what : {"Read", "Write", "WriteIndented"}) {
      auto ours = throughput_.find(std::string("BM_") + what + "Ours");
      auto theirs = throughput_.find(std::string("BM_") + what + "Nlohmann");
      if (ours == throughput_.end() || theirs == throughput_.end() || theirs->second == 0) {
        std::printf("  %-14s (not measured)\n", what);
        continue;
      }
      std::printf("  %-14s %.2fx  (%.0f MB/s vs %.0f MB/s)\n", what, ours->second / theirs->second,
                  ours->second / 1e6, theirs->second / 1e6);
    }
    std::printf("  document: %.1f MB\n", static_cast<double>(document().size()) / 1e6);
  }

 private:
  // Bytes per second keyed by benchmark function name.
  std::map<std::string, double> throughput_;
  // Names whose median aggregate has already been recorded.
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Unknown flags left after Initialize end the program with status 1 before anything runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Builds the document and both trees up front, so no benchmark pays for them and the trees are
  // laid out before the benchmarks allocate.
  our_tree();
#if ORVIK_HAVE_NLOHMANN
  nlohmann_tree();
#endif
  // The custom reporter replaces the default console one, adding the ratio table in Finalize.
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
