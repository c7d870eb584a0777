// Random names for pipelines and temporary tables.
#include "monitor/api/pipeline/Names.hpp"

#include <array>
#include <cstdint>
#include <mutex>
#include <random>
#include <stdexcept>

namespace monitor::api::pipeline {

namespace {

// Guards the one generator that all names draw from; generator() takes no lock itself, so its
// result must be used with this mutex held.
std::mutex g_mutex;

std::mt19937_64& generator() {
  static std::mt19937_64 gen = [] {
    std::random_device source;
    std::array<std::uint32_t, 8> seed{};
    // Eight 32-bit draws seed the generator once, on first use.
    for (auto& s : seed) s = source();
    std::seed_seq seq(seed.begin(), seed.end());
    return std::mt19937_64(seq);
  }();
  return gen;
}

/// A uniform index below `_n` by rejection (no modulo bias; coded by hand
/// since the library's distributions differ between versions).
std::size_t uniform_index(std::mt19937_64& _gen, const std::uint64_t _n) {
  // The largest multiple of `_n` within range: for 62 it is UINT64_MAX - 15, so the top 16 values
  // are redrawn. `_n` must not be zero, which random_name ensures by refusing an empty alphabet.
  const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % _n);
  while (true) {
    const std::uint64_t x = _gen();
    if (x < limit) return static_cast<std::size_t>(x % _n);
  }
}

}  // namespace

std::string random_name(const std::string& _alphabet,
                        const std::size_t _length) {
  if (_alphabet.empty()) {
    throw std::runtime_error("A random name needs a non-empty alphabet.");
  }
  std::string name;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto& gen = generator();
  for (std::size_t i = 0; i < _length; ++i) {
    name += _alphabet[uniform_index(gen, _alphabet.size())];
  }
  return name;
}

// Six of 62 characters allow about 5.7e10 names; nothing here checks whether one is already taken.
std::string make_name() {
  return random_name(
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 6);
}

std::string generate_random_name() {
  return "temp-" +
         random_name(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
             15);
}

}  // namespace monitor::api::pipeline
