/*
 * Checks that parse_mem_available finds the MemAvailable line in meminfo-style text and converts
 * its kB count to bytes, and that memory_available reports a nonzero amount on the machine running
 * the test.
 */
#include "orvik/support/memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace orvik {
namespace {

TEST(MemAvailable, ReadFromTheMeminfoLine) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  };
  // The field may sit among other lines. A missing or misspelled field, another unit, no number or
  // a number too large all give nullopt. 18014398509481984 is 2^54, so times 1024 it reaches 2^64
  // and cannot fit in uint64. That must give nullopt rather than a wrapped value.
  const Case cases[] = {
      {"MemTotal:       24576000 kB\nMemFree:        20000000 kB\n"
       "MemAvailable:   22000000 kB\nBuffers:           12345 kB\n",
       std::uint64_t{22000000} * 1024},
      {"MemAvailable: 7 kB", 7 * 1024},
      {"MemTotal:       24576000 kB\nMemFree:        20000000 kB\n", std::nullopt},
      {"XMemAvailable:   5 kB\n", std::nullopt},
      {"MemAvailable:   5 MB\n", std::nullopt},
      {"MemAvailable:   kB\n", std::nullopt},
      {"MemAvailable:   5 kBytes\n", std::nullopt},
      {"MemAvailable:   99999999999999999999 kB\n", std::nullopt},
      {"MemAvailable:   18014398509481984 kB\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_mem_available(c.text), c.bytes) << c.text;
}

TEST(MemAvailable, ThisMachineHasSome) {
  const std::optional<std::uint64_t> available = memory_available();
  ASSERT_TRUE(available.has_value());
  EXPECT_GT(*available, 0u);
}

}  // namespace
}  // namespace orvik
