#include "orvik/graph/http_params.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dsl_cases.hpp"
#include "orvik/graph/http_value_node.hpp"
#include "orvik/json/text_reader.hpp"
#include "orvik/support/hash.hpp"
#include "orvik/test_support/deep_input.hpp"

namespace orvik {
namespace {

using test_support::repeated;

json::Value parsed(const std::string& text) {
  auto value = json::TextReader(text).read_value();
  EXPECT_TRUE(value.has_value()) << text.substr(0, 200);
  return value ? std::move(value).value() : json::Value();
}

// Params of one member "filter" holding the value `text` is.
HttpParams filter_of(const std::string& text) {
  return HttpParams{{"filter", parsed(text)}};
}

struct SamenessCase {
  const char* what;
  std::string first;
  std::string second;
  bool same;
};

// An object's members may come in any order, at every depth: a request is
// read by its content. Arrays keep their order, and values their kind.
TEST(HttpParams, NestedMembersInAnotherOrderAreOneReading) {
  const std::vector<SamenessCase> cases = {
      {"members swapped", R"({"region":"EU","year":2024})", R"({"year":2024,"region":"EU"})", true},
      {"swapped two levels down", R"({"a":{"x":[1,{"p":1,"q":2}],"y":null},"b":true})",
       R"({"b":true,"a":{"y":null,"x":[1,{"q":2,"p":1}]}})", true},
      {"an empty object", "{}", "{}", true},
      {"another value", R"({"region":"EU","year":2024})", R"({"year":2023,"region":"EU"})", false},
      {"another name", R"({"region":"EU","year":2024})", R"({"years":2024,"region":"EU"})", false},
      {"a member more", R"({"region":"EU"})", R"({"region":"EU","year":2024})", false},
      {"an array in another order", "[1,2]", "[2,1]", false},
      {"an array for an object", R"({"0":1})", "[1]", false},
      {"an integer for a float", R"({"rate":1})", R"({"rate":1.0})", false},
      {"as deep as a document may be, in another order",
       repeated(R"({"a":1,"b":)", json::kMaxNesting - 1) + "0" +
           repeated("}", json::kMaxNesting - 1),
       repeated(R"({"b":)", json::kMaxNesting - 1) + "0" +
           repeated(R"(,"a":1})", json::kMaxNesting - 1),
       true},
  };
  for (const SamenessCase& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpParams first = filter_of(c.first);
    const HttpParams second = filter_of(c.second);
    // On a small stack: neither recurses once per level.
    test_support::run_on_small_stack([&] {
      EXPECT_EQ(first == second, c.same);
      EXPECT_EQ(second == first, c.same);
      if (c.same) {
        EXPECT_EQ(first.hash(), second.hash());
      }
    });
    // Each keeps the order it was given in.
    EXPECT_TRUE(first.begin()->second == parsed(c.first));
    EXPECT_TRUE(second.begin()->second == parsed(c.second));
  }
}

// A hash worked out before an edit is not kept past it: params edited in
// place hash as params made with the new content do, whichever way the
// edit went.
TEST(HttpParams, AnEditInPlaceHashesTheNewContent) {
  const HttpParams eur = {{"base", json::Value("EUR")}};
  const HttpParams eur_2024 = {{"base", json::Value("EUR")}, {"year", json::Value::int64(2024)}};
  const HttpParams usd = {{"base", json::Value("USD")}};
  struct Edit {
    const char* what;
    void (*edit)(HttpParams&);
    const HttpParams* result;
  };
  const Edit edits[] = {
      {"insert_or_assign, a new key",
       [](HttpParams& p) { p.insert_or_assign("year", json::Value::int64(2024)); }, &eur_2024},
      {"insert_or_assign, a key present",
       [](HttpParams& p) { p.insert_or_assign("base", json::Value("USD")); }, &usd},
      {"emplace, a new key", [](HttpParams& p) { p.emplace("year", json::Value::int64(2024)); },
       &eur_2024},
      {"clear, then emplace",
       [](HttpParams& p) {
         p.clear();
         p.emplace("base", json::Value("USD"));
       },
       &usd},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.what);
    HttpParams params = {{"base", json::Value("EUR")}};
    ASSERT_EQ(params.hash(), eur.hash());
    e.edit(params);
    EXPECT_EQ(params, *e.result);
    EXPECT_EQ(params.hash(), e.result->hash());
    EXPECT_NE(params.hash(), eur.hash());
  }
}

// Copies share one map until one of them changes: the edited copy gets a
// map of its own, and every other copy keeps the content and the hash it
// had.
TEST(HttpParams, ACopysEditLeavesTheOthersAlone) {
  const HttpParams original = {{"base", json::Value("EUR")}};
  const std::size_t hash = original.hash();
  HttpParams copy = original;
  const HttpParams other = original;
  EXPECT_EQ(&copy.map(), &original.map());
  EXPECT_EQ(copy.hash(), hash);

  copy.insert_or_assign("base", json::Value("USD"));
  EXPECT_NE(&copy.map(), &original.map());
  EXPECT_EQ(original.map().at("base"), json::Value("EUR"));
  EXPECT_EQ(other.map().at("base"), json::Value("EUR"));
  EXPECT_EQ(&other.map(), &original.map());
  EXPECT_EQ(original.hash(), hash);
  EXPECT_NE(copy.hash(), hash);
  EXPECT_EQ(copy, (HttpParams{{"base", json::Value("USD")}}));

  // The last holder of a map changes it in place.
  const json::Value* const kept = &copy.map().at("base");
  copy.insert_or_assign("base", json::Value("GBP"));
  EXPECT_EQ(&copy.map().at("base"), kept);
  EXPECT_EQ(*kept, json::Value("GBP"));
}

// The inverse of spread_bits (splitmix64's finaliser).
std::uint64_t unspread(std::uint64_t h) {
  h ^= (h >> 31) ^ (h >> 62);
  h *= 0x319642b2d24d8ec3ULL;
  h ^= (h >> 27) ^ (h >> 54);
  h *= 0x96de1b173f119089ULL;
  h ^= (h >> 30) ^ (h >> 60);
  return h;
}

// The value that combine_hash folds into `seed` to give `hash`.
std::size_t folded_into(std::size_t seed, std::size_t hash) {
  return (unspread(hash) ^ seed) - 0x9e3779b97f4a7c15ULL - (seed << 6) - (seed >> 2);
}

// A hash tells params apart, never makes them one: params of another name
// whose number is worked out from the hash of {"year": 2024} hash alike,
// yet are another request, and two sources reading them are two readings
// wherever builders meet or a graph is built.
TEST(HttpParams, ParamsThatDifferButHashAlikeAreTwoReadings) {
  const HttpParams year = {{"year", json::Value::int64(2024)}};
  // The map's hash folds in its size, then each key and value.
  const std::size_t before_value = combine_hash(1, std::hash<std::string>()("month"));
  const std::size_t value_hash = folded_into(before_value, year.hash());
  const HttpParams month = {
      {"month", json::Value::pos_int(
                    folded_into(static_cast<std::size_t>(json::Value::Kind::PosInt), value_hash))}};
  ASSERT_EQ(month.hash(), year.hash()) << "work the number out again from the hashes";
  EXPECT_FALSE(month == year);
  EXPECT_FALSE(year == month);

  const auto reading = [](const char* name, const HttpParams& params) {
    Node source =
        into_node(HttpValueNode{params, DataViewName("V"), DataType::Float, ColumnName("amount")},
                  NodeName("amount"));
    Table table{{ValueNodeRef(source.name, ColumnName("amount"))}, {}};
    return dsl::TableBuilder({std::move(source)}, std::move(table), BranchId(name));
  };
  std::vector<dsl::TableBuilder> inputs;
  inputs.push_back(reading("by_year", year));
  inputs.push_back(reading("by_month", month));
  Expected<std::vector<Node>, dsl::NameClash> built =
      ok(dsl::TableBuilder::union_of(std::move(inputs))).build();
  ASSERT_TRUE(built.has_value());
  std::vector<HttpParams> read;
  for (const Node& node : built.value()) {
    if (const auto* http = std::get_if<HttpValueNode>(&node.spec)) read.push_back(http->params);
  }
  EXPECT_EQ(read, (std::vector<HttpParams>{year, month}));
}

}  // namespace
}  // namespace orvik
