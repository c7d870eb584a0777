// The same frames give the same features and the same SQL whatever texts
// the project encoded before: two projects, one of which first loaded a
// frame of the same category texts in reversed order, never used.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/featurelearners/FeatureLearnerParser.hpp"
#include "helpers/LearnerFixture.hpp"
#include "support/TextChecks.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

using engine::featurelearners::AbstractFeatureLearner;
using engine::featurelearners::FeatureLearnerParams;
using engine::featurelearners::FeatureLearnerParser;
using kelto::test::LearnerFixture;
using kelto::test::parse_object;
using kelto::test::schema;

// Eight texts of a category; "kind" of four more on the population. The
// target gives several of them the same effect, so that the searches meet
// ties among categories.
const std::vector<std::string> colours = {"red",  "blue",   "green", "amber",
                                          "grey", "violet", "",      "NA"};
const std::vector<std::string> kinds = {"basic", "gold", "silver", "NULL"};

struct Frames {
  std::string population;
  std::string peripheral;
};

/// 300 population rows over 100 keys and 3,000 peripheral rows, made by a
/// fixed generator: time stamps with minutes, repeating keys, empty fields.
Frames make_frames() {
  std::uint64_t state = 88172645463325252ULL;
  const auto next = [&state](const std::uint64_t _below) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % _below;
  };
  std::vector<double> weight_of_key(100, 0.0);
  Frames f;
  f.peripheral = "id,ts,x,c\n";
  std::vector<std::vector<std::pair<long, std::string>>> rows_of_key(100);
  for (size_t i = 0; i < 3000; ++i) {
    const auto key = next(100);
    const auto ts = static_cast<long>(next(100000)) * 60;
    const auto colour = colours[next(colours.size())];
    const auto x = static_cast<double>(next(1000)) / 8.0;
    f.peripheral += "k" + std::to_string(key) + "," + std::to_string(ts) + "," +
                    std::to_string(x) + "," + colour + "\n";
    rows_of_key[key].emplace_back(ts, colour);
  }
  f.population = "id,ts,kind,y\n";
  for (size_t i = 0; i < 300; ++i) {
    const auto key = i % 100;
    const auto ts = static_cast<long>(next(100000)) * 60;
    const auto kind = kinds[next(kinds.size())];
    double y = (kind == "gold" || kind == "silver") ? 1.0 : 0.0;
    for (const auto& [t, colour] : rows_of_key[key]) {
      if (t <= ts && (colour == "red" || colour == "blue" || colour == "")) {
        y += 1.0;
      }
      if (t <= ts && (colour == "green" || colour == "amber")) {
        y -= 0.5;
      }
    }
    f.population += "k" + std::to_string(key) + "," + std::to_string(ts) + "," +
                    kind + "," + std::to_string(y) + "\n";
  }
  return f;
}

std::string learner_json(const std::string& _type) {
  if (_type == "KiteSpan") {
    return R"({"type_": "KiteSpan", "aggregation_": ["AVG", "COUNT", "SUM",
      "COUNT DISTINCT"], "loss_function_": "SquareLoss", "min_df_": 1,
      "n_most_frequent_": 4, "num_features_": 10, "num_threads_": 2,
      "silent_": true, "vocab_size_": 100, "delta_t_": 0.0, "max_lag_": 0})";
  }
  if (_type == "Quillan") {
    return R"({"type_": "Quillan", "aggregation_": ["AVG", "COUNT", "SUM"],
      "allow_sets_": true, "delta_t_": 0.0, "grid_factor_": 1.0,
      "loss_function_": "SquareLoss", "max_length_": 3, "min_num_samples_": 1,
      "num_features_": 10, "num_subfeatures_": 2, "num_threads_": 2,
      "regularization_": 0.0, "round_robin_": false, "sampling_factor_": 0.0,
      "seed_": 5543, "share_aggregations_": -1.0, "share_conditions_": 1.0,
      "shrinkage_": 0.3, "silent_": true, "min_df_": 1, "vocab_size_": 100})";
  }
  return R"({"type_": ")" + _type + R"(", "loss_function_": "SquareLoss",
      "num_features_": 10, "num_subfeatures_": 2, "max_depth_": 3,
      "min_num_samples_": 1, "gamma_": 0, "reg_lambda_": 0,
      "sampling_factor_": 0, "delta_t_": 0.0, "allow_null_weights_": false,
      "allow_avg_": true, "num_threads_": 2, "seed_": 5843, "shrinkage_": 0.3,
      "silent_": true, "min_df_": 1, "vocab_size_": 100})";
}

/// One project: its encodings, the frames loaded into it, a learner fitted
/// on them, its features and its SQL.
struct Project {
  explicit Project(const bool _reversed_first) {
    if (_reversed_first) {
      // The texts in reversed order, in a frame no pipeline uses.
      std::string csv = "c,kind\n";
      for (size_t i = colours.size(); i-- > 0;) {
        csv += colours[i] + "," + kinds[i % kinds.size()] + "\n";
      }
      for (size_t i = kinds.size(); i-- > 0;) {
        csv += colours[i] + "," + kinds[i] + "\n";
      }
      fx.load("unused", csv, schema({"c", "kind"}, {}, {}, {}, {}, {}));
    }
    const auto frames = make_frames();
    population = fx.load("population", frames.population, population_schema);
    peripheral = fx.load("p", frames.peripheral, peripheral_schema);
  }

  std::shared_ptr<AbstractFeatureLearner> fit(const std::string& _type) const {
    auto learner = FeatureLearnerParser::parse(FeatureLearnerParams{
        .cmd_ = *parse_object(learner_json(_type)),
        .dependencies_ = {},
        .peripheral_ = std::make_shared<const std::vector<std::string>>(
            std::vector<std::string>{"p"}),
        .peripheral_schema_ =
            std::make_shared<const std::vector<schema::Schema>>(
                std::vector<schema::Schema>{peripheral_schema}),
        .placeholder_ = std::make_shared<const helpers::Placeholder>(
            *parse_object(R"({"name_": "population",
            "join_keys_used_": ["id"], "other_join_keys_used_": ["id"],
            "time_stamps_used_": ["ts"], "other_time_stamps_used_": ["ts"],
            "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
            "joined_tables_": [{"name_": "p"}]})")),
        .population_schema_ =
            std::make_shared<const schema::Schema>(population_schema),
        .target_num_ = -1});
    learner->fit(
        engine::featurelearners::FitParams{.logger = nullptr,
                                           .peripheral_dfs = {peripheral},
                                           .population_df = population,
                                           .prefix = "1_",
                                           .temp_dir = std::nullopt});
    return learner;
  }

  /// The bits of every feature of every row.
  std::vector<std::vector<std::uint64_t>> features(
      const AbstractFeatureLearner& _learner) const {
    std::vector<size_t> index;
    for (size_t i = 0; i < _learner.num_features(); ++i) {
      index.push_back(i);
    }
    const auto features = _learner.transform(
        engine::featurelearners::TransformParams{.index = index,
                                                 .logger = nullptr,
                                                 .peripheral_dfs = {peripheral},
                                                 .population_df = population,
                                                 .prefix = "1_",
                                                 .temp_dir = std::nullopt});
    std::vector<std::vector<std::uint64_t>> bits;
    for (const auto& f : features) {
      bits.emplace_back();
      for (size_t i = 0; i < f.size(); ++i) {
        std::uint64_t b = 0;
        std::memcpy(&b, f.data() + i, sizeof(b));
        bits.back().push_back(b);
      }
    }
    return bits;
  }

  std::vector<std::string> sql(const AbstractFeatureLearner& _learner) const {
    const auto& categories = *population.categories();
    const schema::StringIterator iterator(
        [&categories](size_t i) {
          return categories[static_cast<std::int32_t>(i)];
        },
        categories.size());
    return _learner.to_sql(
        iterator, true, true,
        std::make_shared<const transpilation::SQLite3Generator>(), "1_");
  }

  const schema::Schema population_schema =
      schema({"kind"}, {"id"}, {}, {"y"}, {}, {"ts"});
  const schema::Schema peripheral_schema =
      schema({"c"}, {"id"}, {"x"}, {}, {}, {"ts"});
  LearnerFixture fx;
  engine::containers::DataFrame population;
  engine::containers::DataFrame peripheral;
};

class EncodingOrder : public ::testing::TestWithParam<std::string> {};

TEST_P(EncodingOrder, TextsEncodedBeforeChangeNoFeatureAndNoSQL) {
  const Project plain(false);
  const Project reversed(true);
  // The projects code the texts differently.
  ASSERT_NE(plain.fx.category(0), reversed.fx.category(0));

  const auto a = plain.fit(GetParam());
  const auto b = reversed.fit(GetParam());
  ASSERT_EQ(a->num_features(), b->num_features());
  ASSERT_GT(a->num_features(), 0u);
  const auto fa = plain.features(*a);
  const auto fb = reversed.features(*b);
  size_t differing = 0;
  for (size_t f = 0; f < fa.size(); ++f) {
    for (size_t i = 0; i < fa[f].size(); ++i) {
      differing += fa[f][i] != fb[f][i] ? 1 : 0;
    }
  }
  EXPECT_EQ(differing, 0u) << "of " << fa.size() * 300 << " cells";
  EXPECT_EQ(plain.sql(*a), reversed.sql(*b));
}

INSTANTIATE_TEST_SUITE_P(AllLearners, EncodingOrder,
                         ::testing::Values("KiteSpan", "Quillan", "Dravik",
                                           "Vesko"),
                         [](const auto& _info) { return _info.param; });

}  // namespace
