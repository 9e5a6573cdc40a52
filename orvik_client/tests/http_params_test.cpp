#include "orvik/graph/http_params.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "orvik/json/text_reader.hpp"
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

}  // namespace
}  // namespace orvik
