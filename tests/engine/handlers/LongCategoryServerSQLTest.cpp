// The script of a Quillan pipeline whose trees split a category of many
// long texts into sets: each condition lists thousands of texts, and the
// statement of a tree held them all, more than MariaDB takes in one packet
// (max_allowed_packet, 16 MiB by default). The lists are staged as tables;
// every statement stays within the limit and FEATURES equals the
// transform on both servers. Every case skips without the servers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/handlers/ServerSQLFixture.hpp"

namespace {

using namespace kelto::test::serversql;  // NOLINT
using namespace kelto::test;
using namespace kelto::test::servers;  // NOLINT

/// 4,000 categories of 2,000 characters (some with ' and \, some NULL) over
/// 16,000 peripheral rows; each category adds a weight of its own to the
/// target.
struct LongCategoryTables {
  static constexpr unsigned kCategories = 4000;
  static constexpr unsigned kPopulation = 200;

  LongCategoryTables() {
    std::mt19937 rng(31);
    const auto stamp = [](const unsigned _seconds) {
      char buf[32];
      std::snprintf(buf, sizeof(buf), "2024-03-05 %02u:%02u:%02u",
                    _seconds / 3600, _seconds / 60 % 60, _seconds % 60);
      return std::string(buf);
    };
    const auto category = [&](const unsigned _k) {
      std::string text = "category " + std::to_string(_k) +
                         (_k % 13 == 0 ? " it's" : "") +
                         (_k % 17 == 0 ? " back\\slash" : "") + " ";
      std::mt19937 letters(_k);
      while (text.size() < 2000) {
        text += static_cast<char>('a' + letters() % 26);
      }
      return text;
    };
    RandomColumn id{"id", RandomColumn::Kind::text, {}};
    RandomColumn ts{"ts", RandomColumn::Kind::time_stamp, {}};
    RandomColumn y{"y", RandomColumn::Kind::number, {}};
    RandomColumn per_id{"id", RandomColumn::Kind::text, {}};
    RandomColumn per_ts{"ts", RandomColumn::Kind::time_stamp, {}};
    RandomColumn cat{"cat", RandomColumn::Kind::text, {}};
    // Each category adds its own weight to the target.
    std::vector<double> weights(kCategories);
    for (auto& w : weights) {
      w = static_cast<double>(rng() % 4);
    }
    std::vector<double> targets(kPopulation, 0.0);
    for (unsigned i = 0; i < 4 * kCategories; ++i) {
      const auto k = static_cast<unsigned>(rng() % kCategories);
      const auto r = static_cast<unsigned>(rng() % kPopulation);
      per_id.values_.emplace_back(std::to_string(r));
      per_ts.values_.emplace_back(stamp(rng() % 3600));
      cat.values_.push_back(i % 101 == 0 ? std::nullopt
                                         : std::optional(category(k)));
      targets[r] += i % 101 != 0 ? weights[k] : 0.0;
    }
    for (unsigned r = 0; r < kPopulation; ++r) {
      id.values_.emplace_back(std::to_string(r));
      ts.values_.emplace_back(stamp(7200));
      y.values_.emplace_back(std::to_string(targets[r]));
    }
    population_ = {id, ts, y};
    peripheral_ = {per_id, per_ts, cat};
  }

  std::vector<RandomColumn> population_, peripheral_;
};

/// The rows of a table in one transaction: a commit a row made loading
/// 24,000 rows slow.
std::string in_one_transaction(std::string _sql) {
  const auto created = _sql.find(" );\n") + 4;
  _sql.insert(created, "START TRANSACTION;\n");
  return _sql + "COMMIT;\n";
}

class LongCategoryPipelineServerSQL
    : public ServerSQLTest,
      public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    start(GetParam());
    text_chars_ = 2000;
    nchar_categorical_ = 2000;
  }
};

TEST_P(LongCategoryPipelineServerSQL, EveryStatementFitsAndGivesTheFeatures) {
  const LongCategoryTables data;
  std::string tables = pg() ? "SET client_min_messages TO WARNING;\n" : "";
  tables += in_one_transaction(load_random(
      "pop_long", data.population_,
      {.join_keys = {"id"}, .targets = {"y"}, .time_stamps = {"ts"}}, ""));
  tables += in_one_transaction(load_random(
      "per_long", data.peripheral_,
      {.categorical = {"cat"}, .join_keys = {"id"}, .time_stamps = {"ts"}},
      ""));
  const auto pipeline = R"({"type_": "Pipeline", "name_": "long",
      "include_categorical_": false,
      "data_model_": {"name_": "pop_long", "join_keys_used_": ["id"],
        "other_join_keys_used_": ["id"], "time_stamps_used_": ["ts"],
        "other_time_stamps_used_": ["ts"], "upper_time_stamps_used_": [""],
        "allow_lagged_targets_": [false], "horizon_": [0.0], "memory_": [0.0],
        "joined_tables_": [{"name_": "per_long", "joined_tables_": [],
          "join_keys_used_": [], "other_join_keys_used_": [],
          "time_stamps_used_": [], "other_time_stamps_used_": [],
          "upper_time_stamps_used_": [], "allow_lagged_targets_": [],
          "horizon_": [], "memory_": []}]},
      "peripheral_": [{"name_": "per_long"}],
      "feature_learners_": [{"type_": "Quillan",
        "aggregation_": ["COUNT", "SUM"], "allow_sets_": true,
        "delta_t_": 0.0, "grid_factor_": 1.0, "loss_function_": "SquareLoss",
        "max_length_": 8, "min_num_samples_": 1, "num_features_": 2,
        "num_subfeatures_": 0, "num_threads_": 1, "regularization_": 0.0,
        "round_robin_": false, "sampling_factor_": 0.0, "seed_": 5543,
        "share_aggregations_": -1.0, "share_conditions_": 1.0,
        "shrinkage_": 0.3, "silent_": true, "min_df_": 1,
        "vocab_size_": 0}],
      "feature_selectors_": [], "predictors_": [{"type_": "LinearRegression",
        "learning_rate_": 0.9, "reg_lambda_": 0.0}],
      "share_selected_features_": 0.0, "tags_": []})";
  ASSERT_EQ(request(engine_->port(), *parse_object(pipeline)), "Success!");
  const auto fitted = request_all(
      engine_->port(), *views(make_cmd("Pipeline.fit", "long"), "pop_long",
                              std::vector<std::string>{"per_long"}));
  ASSERT_FALSE(fitted.empty());
  ASSERT_EQ(fitted.back(), "Trained pipeline.") << fitted.back();
  const auto features =
      transform("pop_long", std::vector<std::string>{"per_long"}, "long");
  ASSERT_EQ(features.size(), std::size_t{LongCategoryTables::kPopulation});

  // The script's statements, each within MariaDB's default limit, and the
  // conditions' lists among them as tables.
  auto cmd = make_cmd("Pipeline.to_sql", "long");
  cmd->set("dialect_", dialect_);
  cmd->set("targets_", false);
  cmd->set("subfeatures_", true);
  cmd->set("nchar_categorical_", 2000);
  cmd->set("nchar_join_key_", 128);
  cmd->set("nchar_text_", 4096);
  cmd->set("schema_", "");
  const auto replies = request_all(engine_->port(), *cmd);
  ASSERT_EQ(replies.size(), 2u) << replies.front();
  const auto& script = replies[1];
  std::size_t longest = 0;
  for (std::size_t begin = 0; begin < script.size();) {
    auto end = script.find(";\n", begin);
    end = end == std::string::npos ? script.size() : end + 2;
    longest = std::max(longest, end - begin);
    begin = end;
  }
  ASSERT_LT(longest, std::size_t{16} << 20u)
      << "a statement of " << longest << " bytes in a script of "
      << script.size();
  EXPECT_NE(script.find("VALUE_LIST"), std::string::npos);

  compare(features, "long", "", tables, "", 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Servers, LongCategoryPipelineServerSQL,
                         ::testing::Values("postgres", "mysql"),
                         [](const auto& _info) { return _info.param; });

}  // namespace
