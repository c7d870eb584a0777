// Tests of src/monitor/hyperopt/Sampler.hpp: latin hypercube holds one row per
// stratum; one seed gives one stream; unknown algorithms are refused.

#include <gtest/gtest.h>

#include <set>

#include "monitor/hyperopt/Error.hpp"
#include "monitor/hyperopt/Sampler.hpp"

namespace monitor::hyperopt::sampling {
namespace {

// Each test builds samplers over small boxes of lower and upper bounds and fills Eigen matrices
// with them, a row per draw and a column per dimension. Both a sampler and a bare generator carry
// their position forward from call to call, so equal output is expected only from objects with the
// same seed that have drawn equally often.
TEST(Sampler, LatinHypercubeHoldsOneRowPerStratum) {
  const Box box = {{0.0, 1.0}, {-5.0, 5.0}, {10.0, 10.5}};
  Sampler s(box, kLatinHypercube, 99, "bad");
  Eigen::MatrixXd m(37, 3);
  for (int batch = 0; batch < 3; ++batch) {
    s.sample(&m);
    for (int c = 0; c < 3; ++c) {
      std::set<int> strata;
      for (int r = 0; r < m.rows(); ++r) {
        const double u =
            (m(r, c) - box[c].first) / (box[c].second - box[c].first);
        ASSERT_GE(u, 0.0);
        ASSERT_LE(u, 1.0);
        // A value of 0.0 in the second column gives u = 0.5 and stratum 18; u = 1.0 would give 37,
        // so min puts it in the last one, 36.
        strata.insert(std::min(36, static_cast<int>(u * 37)));
      }
      EXPECT_EQ(strata.size(), 37u) << "column " << c;
    }
  }
}

TEST(Sampler, OneSeedGivesOneStream) {
  const Box box = {{0.0, 1.0}, {2.0, 3.0}};
  for (const char* algorithm : {kLatinHypercube, kRandom}) {
    Sampler a(box, algorithm, 5, "bad");
    Sampler b(box, algorithm, 5, "bad");
    Sampler c(box, algorithm, 6, "bad");
    Eigen::MatrixXd ma(8, 2), mb(8, 2), mc(8, 2);
    a.sample(&ma);
    b.sample(&mb);
    c.sample(&mc);
    EXPECT_EQ(ma, mb) << algorithm;
    EXPECT_NE(ma, mc) << algorithm;
    // This second batch of a is set against b's first, which equalled a's first.
    a.sample(&ma);
    EXPECT_NE(ma, mb) << algorithm << ": the stream goes on";
    EXPECT_GE(ma.col(1).minCoeff(), 2.0);
    EXPECT_LE(ma.col(1).maxCoeff(), 3.0);
  }
  // The generator's stream itself is fixed by the seed alone.
  Pcg p(0);
  const auto first = p.next_u64();
  EXPECT_EQ(Pcg(0).next_u64(), first);
  EXPECT_NE(Pcg(1).next_u64(), first);
}

TEST(Sampler, UnknownAlgorithmsAreRefused) {
  try {
    Sampler s({{0.0, 1.0}}, "sobol", 1, "no such sampler");
    FAIL();
  } catch (const Error& ex) {
    EXPECT_STREQ(ex.what(), "no such sampler");
  }
}

}  // namespace
}  // namespace monitor::hyperopt::sampling
