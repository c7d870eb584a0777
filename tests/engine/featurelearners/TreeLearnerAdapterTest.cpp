// The tree learners Dravik and Vesko through the adapter: fit beside a
// propositionalized
// join, transform, save and load (same text, same features), clones and
// fingerprints, importances, and the exported SQL run in sqlite3.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>

#include "engine/featurelearners/FeatureLearner.hpp"
#include "engine/featurelearners/FeatureLearnerParser.hpp"
#include "helpers/LearnerFixture.hpp"
#include "engine/learnerframes/ToImmutable.hpp"
#include "jsonutils/JSON.hpp"
#include "support/SQLiteFunctions.hpp"
#include "support/TextChecks.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/SQLite3Generator.hpp"
#include "support/StagingTable.hpp"

namespace {

using engine::featurelearners::FeatureLearnerParams;
using engine::featurelearners::FeatureLearnerParser;
using kelto::test::LearnerFixture;
using kelto::test::parse_object;
using kelto::test::schema;
using kelto::test::SQLiteTestDatabase;

const std::string placeholder_json = R"({"name_": "population",
  "join_keys_used_": ["id", "id"], "other_join_keys_used_": ["id", "id"],
  "time_stamps_used_": ["ts", "ts"], "other_time_stamps_used_": ["ts", "ts"],
  "upper_time_stamps_used_": ["", ""], "allow_lagged_targets_": [false, false],
  "propositionalization_": [false, true],
  "joined_tables_": [{"name_": "p"}, {"name_": "q"}]})";

/// A learner's type and what its command adds to the shared settings.
struct LearnerCase {
  std::string type_;
  std::string extra_;
};

std::string command(const LearnerCase& _case, const std::string& _extra = "") {
  return R"({"type_": ")" + _case.type_ +
         R"(", "loss_function_": "SquareLoss",)" + _case.extra_ + R"(
    "num_features_": 3, "max_depth_": 2, "min_num_samples_": 3, "gamma_": 0,
    "reg_lambda_": 0.1, "sampling_factor_": 1, "delta_t_": 0,
    "num_subfeatures_": 2, "num_threads_": 2, "seed_": 5843,
    "shrinkage_": 0.3, "silent_": true, "min_df_": 1,
    "propositionalization_": {"aggregation_": ["AVG", "MAX", "COUNT"],
      "loss_function_": "SquareLoss", "min_df_": 1, "n_most_frequent_": 0,
      "num_features_": 4, "num_threads_": 1, "silent_": true,
      "vocab_size_": 100})" +
         _extra + "}";
}

class TreeLearnerAdapterTest : public ::testing::TestWithParam<LearnerCase> {
 protected:
  TreeLearnerAdapterTest()
      : population_schema_(schema({}, {"id"}, {"z"}, {"y"}, {}, {"ts"})),
        p_schema_(schema({"c"}, {"id"}, {"x"}, {}, {}, {"ts"})),
        q_schema_(schema({}, {"id"}, {"w"}, {}, {}, {"ts"})),
        dir_(std::filesystem::temp_directory_path() /
             ("kelto-" + GetParam().type_ + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
    std::mt19937 rng(9);
    const auto key = [&]() { return std::string(1, 'a' + rng() % 12); };
    population_csv_ = "id,ts,z,y\n";
    for (int i = 0; i < 60; ++i) {
      population_csv_ += key() + "," + std::to_string(100 + rng() % 300) + "," +
                         std::to_string(rng() % 20) + "," +
                         std::to_string(rng() % 9) + "\n";
    }
    p_csv_ = "id,ts,x,c\n";
    for (int i = 0; i < 300; ++i) {
      p_csv_ +=
          key() + "," + std::to_string(rng() % 400) + "," +
          (rng() % 7 == 0 ? std::string() : std::to_string(rng() % 50)) + "," +
          std::vector<std::string>{"red", "blue", "it's", ""}[rng() % 4] + "\n";
    }
    q_csv_ = "id,ts,w\n";
    for (int i = 0; i < 200; ++i) {
      q_csv_ += key() + "," + std::to_string(rng() % 400) + "," +
                std::to_string(rng() % 30) + "\n";
    }
  }

  ~TreeLearnerAdapterTest() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  FeatureLearnerParams params(const std::string& _cmd) const {
    return FeatureLearnerParams{
        .cmd_ = *parse_object(_cmd),
        .dependencies_ = {parse_object(R"({"frame": "population"})")},
        .peripheral_ = std::make_shared<const std::vector<std::string>>(
            std::vector<std::string>{"p", "q"}),
        .peripheral_schema_ =
            std::make_shared<const std::vector<schema::Schema>>(
                std::vector<schema::Schema>{p_schema_, q_schema_}),
        .placeholder_ = std::make_shared<const helpers::Placeholder>(
            *parse_object(placeholder_json)),
        .population_schema_ =
            std::make_shared<const schema::Schema>(population_schema_),
        .target_num_ = 0};
  }

  engine::featurelearners::FitParams fit_params() {
    return engine::featurelearners::FitParams{.logger = nullptr,
                                              .peripheral_dfs = {p(), q()},
                                              .population_df = population(),
                                              .prefix = "1_",
                                              .temp_dir = std::nullopt};
  }

  engine::featurelearners::TransformParams transform_params(
      const engine::featurelearners::AbstractFeatureLearner& _learner) {
    std::vector<size_t> index(_learner.num_features());
    std::iota(index.begin(), index.end(), 0);
    return engine::featurelearners::TransformParams{
        .index = index,
        .logger = nullptr,
        .peripheral_dfs = {p(), q()},
        .population_df = population(),
        .prefix = "1_",
        .temp_dir = std::nullopt};
  }

  engine::containers::DataFrame population() {
    if (!population_) {
      population_.emplace(
          fx_.load("population", population_csv_, population_schema_));
    }
    return *population_;
  }
  engine::containers::DataFrame p() {
    if (!p_) {
      p_.emplace(fx_.load("p", p_csv_, p_schema_));
    }
    return *p_;
  }
  engine::containers::DataFrame q() {
    if (!q_) {
      q_.emplace(fx_.load("q", q_csv_, q_schema_));
    }
    return *q_;
  }

  static std::vector<std::vector<double>> values(
      const std::vector<helpers::Feature<double, true>>& _features) {
    std::vector<std::vector<double>> result;
    for (const auto& f : _features) {
      result.emplace_back(f.data(), f.data() + f.size());
    }
    return result;
  }

  std::string path(const std::string& _name) const {
    return (dir_ / _name).string();
  }

  /// Stages a learner table in sqlite3 as the engine's staging tables.
  void stage(const SQLiteTestDatabase& _db, const helpers::DataFrame& _df,
             const engine::containers::Encoding& _categories,
             const transpilation::SQLDialectGenerator& _gen) const {
    const auto table =
        transpilation::SQLGenerator::make_staging_table_name(_df.name);
    std::vector<std::string> names;
    std::vector<std::function<std::string(size_t)>> columns;
    const auto add = [&](const std::string& _name, const auto& _value) {
      names.push_back(_gen.make_staging_table_colname(_name));
      columns.push_back(_value);
    };
    const auto number = &kelto::test::sql_real;
    for (const auto& col : _df.join_keys) {
      add(col.name,
          [col](size_t i) { return "'" + std::to_string(col[i]) + "'"; });
    }
    for (const auto& group : {_df.time_stamps, _df.numericals}) {
      for (const auto& col : group) {
        add(col.name, [col, number](size_t i) { return number(col[i]); });
      }
    }
    for (const auto& col : _df.categoricals) {
      add(col.name, [col, &_categories, &_gen](size_t i) {
        return col[i] < 0 ? std::string("NULL")
                          : _gen.quote_literal(_categories[col[i]].str());
      });
    }
    _db.execute(kelto::test::staging_script(_gen, table, names, {}, columns,
                                            _df.nrows()));
  }

  schema::Schema population_schema_;
  schema::Schema p_schema_;
  schema::Schema q_schema_;
  std::filesystem::path dir_;
  LearnerFixture fx_;
  std::string population_csv_;
  std::string p_csv_;
  std::string q_csv_;
  std::optional<engine::containers::DataFrame> population_;
  std::optional<engine::containers::DataFrame> p_;
  std::optional<engine::containers::DataFrame> q_;
};

TEST_P(TreeLearnerAdapterTest, FitSaveLoadCloneFingerprintAndSQL) {
  auto learner = FeatureLearnerParser::parse(params(command(GetParam())));
  EXPECT_EQ(learner->type(), GetParam().type_);
  EXPECT_FALSE(learner->supports_multiple_targets());
  const auto before = jsonutils::JSON::stringify(*learner->fingerprint());
  learner->fit(fit_params());
  ASSERT_EQ(learner->num_features(), 3u);

  const auto features = values(learner->transform(transform_params(*learner)));
  ASSERT_EQ(features.size(), 3u);

  learner->save(path("learner.json"));
  auto fresh = FeatureLearnerParser::parse(params(command(GetParam())));
  fresh->load(path("learner.json"));
  EXPECT_EQ(values(fresh->transform(transform_params(*fresh))), features);
  EXPECT_EQ(jsonutils::JSON::stringify(fresh->to_json_obj(false)),
            jsonutils::JSON::stringify(learner->to_json_obj(false)));

  const auto clone = learner->clone();
  EXPECT_EQ(values(clone->transform(transform_params(*clone))), features);
  EXPECT_EQ(jsonutils::JSON::stringify(*clone->fingerprint()), before);
  EXPECT_NE(jsonutils::JSON::stringify(
                *FeatureLearnerParser::parse(
                     params(command(GetParam(), R"(, "gamma_": 0.5)")))
                     ->fingerprint()),
            before);

  for (const auto& [desc, value] : learner->column_importances({1, 1, 1})) {
    EXPECT_GT(value, 0.0) << desc.name_;
  }

  // The exported SQL: the KiteSpan features of the propositionalized join
  // first, then the trees, which read them.
  const auto gen = std::make_shared<const transpilation::SQLite3Generator>();
  const auto& categories = *population().categories();
  const schema::StringIterator iterator(
      [&categories](size_t i) {
        return categories[static_cast<std::int32_t>(i)];
      },
      categories.size());
  const auto sql = learner->to_sql(iterator, false, true, gen, "1_");
  ASSERT_GE(sql.size(), 3u);
  std::string all;
  for (const auto& s : sql) {
    all += s;
  }
  EXPECT_NE(all.find("FEATURES_1_PROPOSITIONALIZATION"), std::string::npos);

  SQLiteTestDatabase db;
  stage(db,
        engine::learnerframes::to_immutable(population(), population_schema_,
                                            true),
        categories, *gen);
  stage(db, engine::learnerframes::to_immutable(p(), p_schema_, true),
        categories, *gen);
  stage(db, engine::learnerframes::to_immutable(q(), q_schema_, true),
        categories, *gen);
  for (const auto& s : sql) {
    ASSERT_NO_THROW(db.execute(s)) << s;
  }
  for (size_t k = 0; k < 3; ++k) {
    const auto num = std::to_string(k + 1);
    const auto rows = db.query("SELECT rownum, \"feature_1_" + num +
                               "\" FROM \"FEATURE_1_" + num + "\";");
    std::vector<double> sql_values(features[k].size(), 0.0);
    for (const auto& row : rows) {
      sql_values.at(std::stoul(*row.at(0)) - 1) =
          row.at(1) ? std::stod(*row.at(1)) : 0.0;
    }
    for (size_t r = 0; r < sql_values.size(); ++r) {
      EXPECT_LE(std::abs(features[k][r] - sql_values[r]),
                1e-9 * std::max(1.0, std::abs(features[k][r])))
          << "feature " << num << " row " << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Learners, TreeLearnerAdapterTest,
    ::testing::Values(LearnerCase{"Dravik", ""},
                      LearnerCase{"Vesko", R"( "allow_avg_": true,)"}),
    [](const ::testing::TestParamInfo<LearnerCase>& _info) {
      return _info.param.type_;
    });

}  // namespace
