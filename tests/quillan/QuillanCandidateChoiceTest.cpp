// The choice among a feature's candidates: the candidate with the highest
// R-squared is kept, whatever share of the candidates is scored and on
// every number of threads, also where every window holds the same number
// of rows (a complete daily series) and so some candidates are constant.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "helpers/LearnerFixture.hpp"
#include "fibers/Communicator.hpp"
#include "learners/ScoreCases.hpp"
#include "quillan/criteria/Criterion.hpp"
#include "quillan/QuillanSupport.hpp"
#include "support/PlantedSignal.hpp"

namespace {

using kelto::test::LearnerFixture;
using kelto::test::schema;
namespace qs = kelto::test::quillan_support;

constexpr double kDay = 86400.0;

/// A complete daily series of two places over two years: each day's
/// maximum temperature (a yearly cycle, a deviation that carries over from
/// day to day, the noise of the day) and precipitation (dry days among
/// them). The population is every day of each place with the next day's
/// maximum temperature as target; it is joined to both places' series
/// with a memory of 30 days (on a key that every row shares), and to its
/// own place's series on the place and the time stamp.
struct DailySeries {
  explicit DailySeries(const int _days = 730)
      : schema_population(schema({}, {"all", "place"},
                                 {"tmax", "tmin", "precipitation"},
                                 {"next_tmax"}, {}, {"date"})),
        schema_both(schema({"place_name"}, {"all"},
                           {"tmax", "tmin", "precipitation"}, {}, {},
                           {"date", "date_end"})),
        schema_own(schema({}, {"place"}, {"tmax", "tmin", "precipitation"}, {},
                          {}, {"date"})) {
    std::mt19937 rng(20260);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    // Place: yearly mean, half the yearly swing, the deviation's
    // persistence, the share of dry days.
    const double places[2][4] = {{13.0, 9.0, 0.7, 0.6}, {20.0, 6.0, 0.6, 0.7}};
    std::string population_csv =
        "all,place,date,tmax,tmin,precipitation,next_tmax\n";
    std::string both_csv =
        "all,place_name,date,date_end,tmax,tmin,precipitation\n";
    std::string own_csv = "place,date,tmax,tmin,precipitation\n";
    const auto text = [](const double _x) { return std::to_string(_x); };
    for (int p = 0; p < 2; ++p) {
      const std::string place = p == 0 ? "Lakeport" : "Sunvale";
      double deviation = 0.0;
      std::vector<double> tmax, tmin, precipitation;
      for (int d = 0; d <= _days; ++d) {
        const double season =
            places[p][0] -
            places[p][1] * std::cos(2.0 * std::numbers::pi * d / 365.25);
        deviation = places[p][2] * deviation + 2.0 * noise(rng);
        tmax.push_back(std::round((season + deviation + noise(rng)) * 10.0) /
                       10.0);
        tmin.push_back(
            std::round((tmax.back() - 8.0 + 1.5 * noise(rng)) * 10.0) / 10.0);
        precipitation.push_back(
            uniform(rng) < places[p][3]
                ? 0.0
                : std::round(std::exp(1.0 + noise(rng)) * 10.0) / 10.0);
      }
      for (int d = 0; d < _days; ++d) {
        const auto ts = text(1.3e9 + d * kDay);
        const auto weather =
            text(tmax[d]) + "," + text(tmin[d]) + "," + text(precipitation[d]);
        population_csv += "x," + place + "," + ts + "," + weather + "," +
                          text(tmax[d + 1]) + "\n";
        both_csv += "x," + place + "," + ts + "," +
                    text(1.3e9 + (d + 30) * kDay) + "," + weather + "\n";
        own_csv += place + "," + ts + "," + weather + "\n";
      }
    }
    population = std::make_unique<helpers::DataFrame>(
        fx.learner("population", population_csv, schema_population));
    both = std::make_unique<helpers::DataFrame>(
        fx.learner("both", both_csv, schema_both));
    own = std::make_unique<helpers::DataFrame>(
        fx.learner("own", own_csv, schema_own));
  }

  static std::shared_ptr<const helpers::Placeholder> placeholder() {
    return std::make_shared<const helpers::Placeholder>(
        *kelto::test::parse_object(
            R"({"name_": "population", "join_keys_used_": ["all", "place"],
        "other_join_keys_used_": ["all", "place"],
        "time_stamps_used_": ["date", "date"],
        "other_time_stamps_used_": ["date", "date"],
        "upper_time_stamps_used_": ["date_end", ""],
        "allow_lagged_targets_": [false, false],
        "joined_tables_": [{"name_": "both"}, {"name_": "own"}]})"));
  }

  /// The fitted learner's first feature.
  std::vector<double> first_feature(const double _share,
                                    const int _threads) const {
    const auto hp = qs::settings(
        R"(["AVG", "COUNT", "MAX", "MIN", "SUM"])",
        R"(, "max_length_": 4, "min_num_samples_": 1, "regularization_": 0.01,
        "share_aggregations_": )" +
            std::to_string(_share) + R"(, "num_threads_": )" +
            std::to_string(_threads));
    qs::DecisionTreeEnsemble learner(
        hp,
        std::make_shared<const std::vector<std::string>>(
            std::vector<std::string>{"both", "own"}),
        placeholder());
    learner.fit(qs::fit_params(*population, {*both, *own}));
    return qs::features(learner, *population, {*both, *own}).at(0);
  }

  /// The squared correlation of _x with the target.
  double r_squared(const std::vector<double>& _x) const {
    const auto& y = population->targets.at(0);
    return kelto::test::r_squared(_x, std::vector<double>(y.begin(), y.end()));
  }

  LearnerFixture fx;
  schema::Schema schema_population;
  schema::Schema schema_both;
  schema::Schema schema_own;
  std::unique_ptr<helpers::DataFrame> population;
  std::unique_ptr<helpers::DataFrame> both;
  std::unique_ptr<helpers::DataFrame> own;
};

// Scored by their running sums, the trees of a SUM of time-stamp
// differences over all earlier days (values near 1e10) claimed R-squared
// above 1 once their conditions had left values near 0, and won over every
// better candidate.
TEST(QuillanCandidateChoice, EveryCandidateScoredKeepsAtLeastWhatAShareFinds) {
  const DailySeries series(1095);
  for (const int threads : {1, 16}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const double all = series.r_squared(series.first_feature(1.0, threads));
    const double share = series.r_squared(series.first_feature(0.05, threads));
    EXPECT_GE(all, share - 1e-12);
    EXPECT_GT(all, 0.8);
  }
}

// The candidate kept by its score: NaN and infinite scores rank below every
// finite one, ties (also within the rounding of sums over the workers) keep
// the earlier candidate, and where no score is finite the first is kept.
TEST(QuillanCandidateChoice, NaNInfiniteAndTiedScores) {
  using quillan::ensemble::DecisionTreeEnsemble;
  for (const auto& c : kelto::test::score_cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecisionTreeEnsemble::best_candidate(c.scores),
              c.best < 0 ? 0u : static_cast<size_t>(c.best));
  }
  EXPECT_EQ(DecisionTreeEnsemble::best_candidate({0.5, 0.5 + 1e-13}), 0u);
  EXPECT_EQ(DecisionTreeEnsemble::best_candidate({0.5, 0.5 + 1e-9}), 1u);
}

// The stages of a node's search: a NaN stage is passed over, also as the
// first, and of equal stages the earlier wins.
TEST(QuillanCandidateChoice, ANaNStageNeverWinsAndIsReplacedAtTheStart) {
  const size_t n = 8;
  const auto population = qs::population_of(
      n, [](const size_t i) { return static_cast<double>((i * 5) % 7); });
  const helpers::DataFrameView view(population, qs::all_rows(n));
  std::atomic<bool> failed = false;
  fibers::Communicator comm(1, failed);
  quillan::criteria::RSquaredCriterion criterion(
      qs::settings(R"(["AVG"])", R"(, "min_num_samples_": 0)"), view, &comm);
  criterion.init(std::vector<double>(n, 1.0));
  const std::vector<double> root(n, 0.0);
  criterion.init_yhat(root);
  criterion.store_current_stage(n, n);
  criterion.find_maximum();
  criterion.commit();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Stage {
    size_t row;
    double value;
  };
  const std::vector<Stage> stages = {{0, nan}, {3, 5.0}, {3, 5.0}, {4, nan}};
  criterion.reset_storage_size();
  for (const auto& st : stages) {
    criterion.update_sample(st.row, st.value, root[st.row]);
    criterion.store_current_stage(1, 1);
    criterion.revert_to_commit();
  }
  EXPECT_EQ(criterion.find_maximum(), 1u);
  EXPECT_TRUE(std::isfinite(criterion.best_value()));
  EXPECT_GT(criterion.best_value(), 0.0);
}

}  // namespace
