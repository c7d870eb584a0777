// The seeded draws of the learners: the bootstrap weights, the row sample
// and the two hand-coded draws they rest on.
#include "learners/BootstrapSampler.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

#include "engine/commands/MT19937.hpp"
#include "util/RandomDraws.hpp"
#include "learners/Sampler.hpp"

namespace {

using learners::BootstrapSampler;

TEST(BootstrapSampler, TheWeightsCountTheDrawsOfEachRow) {
  BootstrapSampler sampler(5489u);
  sampler.set_sampling_rate(0.5);
  const auto weights = sampler.make_sample_weights(1000);
  ASSERT_EQ(weights->size(), 1000u);
  EXPECT_EQ(std::accumulate(weights->begin(), weights->end(), 0.0), 500.0);
  for (const auto w : *weights) {
    EXPECT_EQ(w, static_cast<double>(static_cast<int>(w)));
  }
  BootstrapSampler again(5489u);
  again.set_sampling_rate(0.5);
  EXPECT_EQ(*again.make_sample_weights(1000), *weights);
}

TEST(BootstrapSampler, ARateOfZeroOrLessWeighsEveryRowOnce) {
  for (const double rate : {0.0, -1.0}) {
    BootstrapSampler sampler(1u);
    sampler.set_sampling_rate(rate);
    EXPECT_EQ(*sampler.make_sample_weights(4),
              (std::vector<double>{1.0, 1.0, 1.0, 1.0}));
  }
  BootstrapSampler sampler(1u);
  EXPECT_TRUE(sampler.make_sample_weights(0)->empty());
}

TEST(BootstrapSampler,
     TheRateAimsAtTwentyThousandDrawsTimesTheFactorAtMostOne) {
  BootstrapSampler sampler(1u);
  sampler.calc_sampling_rate(100000, 1.0, nullptr);
  EXPECT_DOUBLE_EQ(sampler.sampling_rate(), 0.2);
  sampler.calc_sampling_rate(1000, 1.0, nullptr);
  EXPECT_EQ(sampler.sampling_rate(), 1.0);
  sampler.calc_sampling_rate(0, 1.0, nullptr);
  EXPECT_EQ(sampler.sampling_rate(), 1.0);
}

TEST(RandomDraws, TheRejectionDrawStaysInRangeAndRejectsTheRemainder) {
  std::mt19937 rng(7u);
  for (const size_t n : {1ul, 2ul, 3ul, 1000ul, 4294967295ul}) {
    for (int i = 0; i < 200; ++i) {
      EXPECT_LT(util::draw_below(&rng, n), n);
    }
  }
  // With n = 3 an output of 2^32 - 1 (= 3 * 1431655765) is the remainder and
  // is drawn again; what comes then decides.
  struct Fixed {
    std::vector<std::uint64_t> outputs;
    size_t next = 0;
    std::uint64_t operator()() { return outputs.at(next++); }
  };
  Fixed fixed{{4294967295ull, 1431655765ull}};
  EXPECT_EQ(util::draw_below(&fixed, 3), 1u);
  EXPECT_EQ(fixed.next, 2u);
  // More rows than one output addresses: two outputs, the high word first.
  Fixed wide{{1ull, 5ull}};
  EXPECT_EQ(util::draw_below(&wide, 8589934592ull), 4294967301ull);
}

TEST(RandomDraws, TheUniformDrawIsTheCanonicalValueOfTwoOutputsBelowOne) {
  std::mt19937 rng(5489u);
  std::mt19937 copy(5489u);
  for (int i = 0; i < 100; ++i) {
    const double a = static_cast<double>(copy());
    const double b = static_cast<double>(copy());
    EXPECT_EQ(util::uniform_from_two(&rng),
              (a + b * 4294967296.0) / 18446744073709551616.0);
  }
  struct Top {
    std::uint32_t operator()() { return 0xFFFFFFFFu; }
  };
  Top top;
  const double u = util::uniform_from_two(&top);
  EXPECT_LT(u, 1.0);
  EXPECT_EQ(u, std::nextafter(1.0, 0.0));
  // Our own generator and the library's draw the same numbers.
  engine::commands::MT19937 own;
  std::mt19937 library(5489u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(own.uniform(), learners::Sampler::uniform(&library));
  }
}

}  // namespace
