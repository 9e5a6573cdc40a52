/*
 * Tests that gen_rand_id keeps the prefix as given and appends @ and seven characters from
 * kRandIdAlphabet. The prefixes tried include an empty one, one containing @ and one of multi-byte
 * UTF-8 text. The draws are checked to be distinct and to spread evenly over the alphabet, and to
 * be distinct across threads too.
 */
#include "orvik/dsl/gen_rand_id.hpp"

#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <set>
#include <string>
#include <thread>

namespace orvik::dsl {
namespace {

TEST(GenRandId, PrefixAtAndSevenAlphabetCharacters) {
  const std::regex shape("@[A-Za-z0-9]{7}");
  for (std::string prefix : {"fork_", "", "a@b", "tbl_from_source_nodes_", "\xc3\xa9t\xc3\xa9"}) {
    std::string id = gen_rand_id(prefix);
    ASSERT_EQ(id.size(), prefix.size() + 8) << id;
    EXPECT_EQ(id.substr(0, prefix.size()), prefix);
    EXPECT_TRUE(std::regex_match(id.substr(prefix.size()), shape)) << id;
  }
}

TEST(GenRandId, DrawsAreDistinctAndCoverTheAlphabetEvenly) {
  constexpr int kIds = 20000;
  std::set<std::string> seen;
  std::array<int, 256> counts{};
  for (int i = 0; i < kIds; ++i) {
    std::string id = gen_rand_id("x_");
    seen.insert(id);
    // substr(3) skips x_ and the @, so only the seven drawn characters are counted.
    for (char c : id.substr(3)) ++counts[static_cast<unsigned char>(c)];
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kIds));
  // 140000 characters: about 2258 per character, with a standard deviation
  // near 47; the band is wide enough never to fail by chance.
  const double expected = kIds * 7.0 / 62.0;
  for (char c : kRandIdAlphabet) {
    int n = counts[static_cast<unsigned char>(c)];
    EXPECT_GT(n, expected * 0.8) << c;
    EXPECT_LT(n, expected * 1.2) << c;
  }
}

TEST(GenRandId, EachThreadHasItsOwnSeededGenerator) {
  std::array<std::string, 4> ids;
  std::array<std::thread, 4> threads;
  for (std::size_t i = 0; i < threads.size(); ++i) {
    // Each thread writes only its own slot, so the array is shared without a lock; all threads are
    // joined before it is read.
    threads[i] = std::thread([&ids, i] { ids[i] = gen_rand_id("t"); });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), ids.size());
}

}  // namespace
}  // namespace orvik::dsl
