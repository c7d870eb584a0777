// Repeatable fits: the same data, settings and seed give bit-identical
// features and SQL on every number of threads.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/LearnerFixture.hpp"
#include "helpers/VocabularyContainer.hpp"
#include "helpers/VocabularyTree.hpp"
#include "quillan/QuillanSupport.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

using kelto::test::LearnerFixture;
using kelto::test::schema;
namespace qs = kelto::test::quillan_support;

/// A small star: keys of uneven size, time stamps, nulls, a category with
/// few values and numbers with many ties, so that many thresholds and
/// category sets tie and the tie rules decide.
struct Model {
  /// _rough: numbers of w with no exact binary form, whose sums depend on
  /// the order in which they are added. _rows: the population rows, of
  /// which every 64 give a thread a worker.
  explicit Model(const unsigned _seed, const bool _rough = false,
                 const int _rows = 50)
      : schema_population(schema({}, {"id"}, {"z"}, {"y"}, {}, {"ts"})),
        schema_peripheral(schema({"c"}, {"id"}, {"x", "w"}, {}, {}, {"ts"})) {
    std::mt19937 rng(_seed);
    std::string population_csv = "id,ts,z,y\n";
    for (int i = 0; i < _rows; ++i) {
      population_csv +=
          "k" + std::to_string(rng() % 9) + "," +
          std::to_string(100 + rng() % 200) + "," + std::to_string(rng() % 5) +
          "," + std::to_string(static_cast<int>(rng() % 30) - 10) + "\n";
    }
    std::string peripheral_csv = "id,ts,c,x,w\n";
    for (int i = 0; i < 300; ++i) {
      // Key k0 holds about a third of the rows.
      const auto key = rng() % 3 == 0 ? 0 : rng() % 9;
      peripheral_csv +=
          "k" + std::to_string(key) + "," + std::to_string(rng() % 300) + "," +
          (rng() % 8 == 0 ? "" : "c" + std::to_string(rng() % 4)) + "," +
          (rng() % 7 == 0 ? "" : std::to_string(rng() % 6)) + "," +
          (_rough ? std::to_string(static_cast<double>(rng() % 4000) / 30.0)
                  : std::to_string(rng() % 40) + ".25") +
          "\n";
    }
    population_df = std::make_unique<engine::containers::DataFrame>(
        fx.load("population", population_csv, schema_population));
    peripheral_df = std::make_unique<engine::containers::DataFrame>(
        fx.load("p", peripheral_csv, schema_peripheral));
    population = std::make_unique<helpers::DataFrame>(
        engine::learnerframes::to_immutable(*population_df, schema_population,
                                            true));
    peripheral = std::make_unique<helpers::DataFrame>(
        engine::learnerframes::to_immutable(*peripheral_df, schema_peripheral,
                                            true));
  }

  /// The features (as bit patterns, so that equal means bit-identical) and
  /// the SQL of a fit.
  std::pair<std::vector<std::vector<std::uint64_t>>, std::vector<std::string>>
  fit(const std::string& _aggregations, const std::string& _extra) const {
    auto learner = qs::make(qs::settings(_aggregations, _extra), true);
    learner.fit(qs::fit_params(*population, {*peripheral}));
    std::vector<std::vector<std::uint64_t>> bits;
    for (const auto& f : qs::features(learner, *population, {*peripheral})) {
      bits.emplace_back();
      for (const auto v : f) {
        bits.back().push_back(std::bit_cast<std::uint64_t>(v));
      }
    }
    const helpers::VocabularyContainer vocabulary(1, 100, *population,
                                                  {*peripheral});
    const helpers::VocabularyTree tree(
        vocabulary.population(), vocabulary.peripheral(), learner.placeholder(),
        learner.peripheral(), *learner.peripheral_schema());
    return {
        bits,
        learner.to_sql(
            std::make_shared<const transpilation::SQLite3Generator>(), "1_",
            [this](const std::int32_t _c) { return fx.category(_c); }, tree)};
  }

  /// The saved model of a fit, scores included.
  std::string saved(const std::string& _aggregations,
                    const std::string& _extra) const {
    auto learner = qs::make(qs::settings(_aggregations, _extra), true);
    learner.fit(qs::fit_params(*population, {*peripheral}));
    std::ostringstream out;
    learner.to_json_obj(false)->stringify(out);
    return out.str();
  }

  LearnerFixture fx;
  schema::Schema schema_population;
  schema::Schema schema_peripheral;
  std::unique_ptr<engine::containers::DataFrame> population_df;
  std::unique_ptr<engine::containers::DataFrame> peripheral_df;
  std::unique_ptr<helpers::DataFrame> population;
  std::unique_ptr<helpers::DataFrame> peripheral;
};

const std::string kSettings = R"(, "max_length_": 2, "num_features_": 3,
    "min_num_samples_": 2, "delta_t_": 50.0, "shrinkage_": 0.3)";

const std::string threads(const int _n) {
  return ", \"num_threads_\": " + std::to_string(_n);
}

TEST(QuillanRepeat, EveryThreadCountGivesBitIdenticalFeaturesAndSql) {
  // One list per family of kinds: sums, moments, the ordered runs and the
  // distinct counts (which also split the category column).
  for (const std::string kinds :
       {R"(["AVG", "COUNT", "SUM"])", R"(["VAR", "SKEW"])",
        R"(["MEDIAN", "MAX", "LAST"])", R"(["COUNT DISTINCT"])"}) {
    // 600 rows on 9 keys: 2, 3, 8 and 9 workers.
    const Model model(3, false, 600);
    const auto one = model.fit(kinds, kSettings + threads(1));
    ASSERT_EQ(one.first.size(), 3u) << kinds;
    for (const int n : {2, 3, 8, 16}) {
      const auto many = model.fit(kinds, kSettings + threads(n));
      EXPECT_EQ(one.first, many.first) << kinds << ", " << n << " threads";
      EXPECT_EQ(one.second, many.second) << kinds << ", " << n << " threads";
    }
  }
}

// Where the matches are few, further groups of workers fit some of each
// feature's candidates side by side with the first (which candidates
// depends on timing); the saved model, scores included, is the one that
// the first group alone gives when it fits them all, bit for bit. The
// sampled fit remakes the matches (and chooses the groups anew) for every
// feature.
TEST(QuillanRepeat, OtherGroupsOfWorkersLeaveTheSavedModelAsItIs) {
  using quillan::ensemble::DecisionTreeEnsemble;
  const auto limit = DecisionTreeEnsemble::other_groups_bytes.load();
  const Model model(3, true);
  for (const std::string kinds :
       {R"(["MAX", "AVG", "COUNT", "SUM", "MIN"])",
        R"(["MEDIAN", "FIRST", "VAR", "COUNT DISTINCT"])"}) {
    for (const std::string& extra :
         {kSettings, kSettings + R"(, "sampling_factor_": 1.0)"}) {
      for (const int n : {2, 8}) {
        const auto settings = extra + threads(n);
        const auto groups = model.saved(kinds, settings);
        DecisionTreeEnsemble::other_groups_bytes = 0;
        const auto one = model.saved(kinds, settings);
        DecisionTreeEnsemble::other_groups_bytes = limit;
        EXPECT_EQ(groups, one) << kinds << settings;
        EXPECT_EQ(model.saved(kinds, settings), groups) << kinds << settings;
      }
    }
  }
}

// Each worker draws the sample of its own rows, so that the sample is tied
// to the number of threads; on one number of threads it repeats.
TEST(QuillanRepeat, ASampledFitRepeatsOnTheSameThreadCount) {
  const Model model(4);
  const std::string sampled = kSettings + R"(, "sampling_factor_": 0.5)";
  for (const int n : {1, 3}) {
    const auto first = model.fit(R"(["AVG", "SUM"])", sampled + threads(n));
    const auto second = model.fit(R"(["AVG", "SUM"])", sampled + threads(n));
    EXPECT_EQ(first.first, second.first) << n << " threads";
    EXPECT_EQ(first.second, second.second) << n << " threads";
  }
}

// A population of 50 rows has one worker on any number of threads: a
// sampled fit, whose features follow the workers, gives on 16 threads what
// it gives on one.
TEST(QuillanRepeat, ASmallPopulationFitsOnManyThreadsAsOnOne) {
  const Model model(4);
  const std::string sampled = kSettings + R"(, "sampling_factor_": 0.5)";
  const auto one = model.fit(R"(["AVG", "SUM"])", sampled + threads(1));
  for (const int n : {3, 16}) {
    const auto many = model.fit(R"(["AVG", "SUM"])", sampled + threads(n));
    EXPECT_EQ(one.first, many.first) << n << " threads";
    EXPECT_EQ(one.second, many.second) << n << " threads";
  }
}

}  // namespace
