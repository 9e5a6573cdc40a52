#include "orvik/dsl/gen_rand_id.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <random>

namespace orvik::dsl {
namespace {

// 256 bits from the kernel; std::random_device only when getrandom is
// unavailable (old kernels, seccomp filters), never a fixed seed.
void fill_seed(std::array<std::seed_seq::result_type, 8>& words) {
  auto* bytes = reinterpret_cast<unsigned char*>(words.data());
  std::size_t want = sizeof(words);
  std::size_t got = 0;
  while (got < want) {
    ssize_t n = ::getrandom(bytes + got, want - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      std::random_device device;
      for (auto& word : words) word = device();
      return;
    }
  }
}

std::mt19937_64& thread_generator() {
  thread_local std::mt19937_64 generator = [] {
    std::array<std::seed_seq::result_type, 8> words{};
    fill_seed(words);
    std::seed_seq seed(words.begin(), words.end());
    return std::mt19937_64(seed);
  }();
  return generator;
}

struct Script {
  const std::vector<std::string>* parts = nullptr;
  std::size_t next = 0;
};

thread_local Script script;

}  // namespace

ScriptedRandIds::ScriptedRandIds(std::vector<std::string> parts) : parts_(std::move(parts)) {
  script = Script{&parts_, 0};
}

ScriptedRandIds::~ScriptedRandIds() {
  script = Script{};
}

std::string gen_rand_id(std::string_view prefix) {
  constexpr std::uint64_t kAlphabetSize = kRandIdAlphabet.size();
  // Rejecting draws at or above the largest multiple of 62 keeps every
  // character equally likely; fewer than one draw in 10^17 is rejected.
  constexpr std::uint64_t kLimit = UINT64_MAX - UINT64_MAX % kAlphabetSize;

  std::string id;
  id.reserve(prefix.size() + 1 + kRandIdLength);
  id.append(prefix);
  id.push_back('@');
  if (script.parts != nullptr && script.next < script.parts->size()) {
    id.append((*script.parts)[script.next++]);
    return id;
  }
  std::mt19937_64& generator = thread_generator();
  for (std::size_t i = 0; i < kRandIdLength; ++i) {
    std::uint64_t draw;
    do {
      draw = generator();
    } while (draw >= kLimit);
    id.push_back(kRandIdAlphabet[draw % kAlphabetSize]);
  }
  return id;
}

}  // namespace orvik::dsl
