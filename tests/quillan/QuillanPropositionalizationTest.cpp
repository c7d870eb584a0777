// Quillan beside the KiteSpan features of joins marked for
// propositionalization: no tree aggregates a marked join, its features are
// columns the trees split on, and the exported SQL reads them from their
// own tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "engine/featurelearners/FeatureLearnerParser.hpp"
#include "helpers/LearnerFixture.hpp"
#include "jsonutils/JSON.hpp"
#include "quillan/QuillanSupport.hpp"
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
namespace qs = kelto::test::quillan_support;

// _flags is JSON text spliced in unquoted, with one boolean per joined table in the order of
// joined_tables_. With "[false, true]" the join to p stays open to the trees and the join to q is
// marked.
std::string placeholder_json(const std::string& _flags) {
  return R"({"name_": "population",
  "join_keys_used_": ["id", "id"], "other_join_keys_used_": ["id", "id"],
  "time_stamps_used_": ["ts", "ts"], "other_time_stamps_used_": ["ts", "ts"],
  "upper_time_stamps_used_": ["", ""], "allow_lagged_targets_": [false, false],
  "propositionalization_": )" +
         _flags + R"(,
  "joined_tables_": [{"name_": "p"}, {"name_": "q"}]})";
}

std::string command() {
  // The nested propositionalization_ object holds the KiteSpan settings, apart from those of the
  // trees. Both ask for 4 features, and the test expects num_features() to be 4, so the KiteSpan
  // columns are not counted.
  auto obj = parse_object(qs::settings_json(
      R"(["AVG", "SUM", "COUNT"])",
      R"(, "num_features_": 4, "max_length_": 2, "num_threads_": 2,
         "propositionalization_": {"aggregation_": ["AVG", "MAX", "COUNT"],
           "loss_function_": "SquareLoss", "min_df_": 1,
           "n_most_frequent_": 0, "num_features_": 4, "num_threads_": 1,
           "silent_": true, "vocab_size_": 100})"));
  obj->set("type_", "Quillan");
  return jsonutils::JSON::stringify(*obj);
}

// Builds three related tables as CSV text for each test and loads a frame when it is first asked
// for. The same frames then serve fit, transform and staging, so the learner and the SQL work on
// the same rows.
class QuillanPropositionalization : public ::testing::Test {
 protected:
  QuillanPropositionalization()
      : population_schema_(schema({}, {"id"}, {"z"}, {"y"}, {}, {"ts"})),
        p_schema_(schema({"c"}, {"id"}, {"x"}, {}, {}, {"ts"})),
        q_schema_(schema({}, {"id"}, {"w"}, {}, {}, {"ts"})) {
    std::mt19937 rng(9);
    const auto key = [&]() { return std::string(1, 'a' + rng() % 12); };
    // The target follows the rows of q.
    std::map<std::string, double> sums;
    // q comes first because its loop fills sums, which the population loop reads for the target.
    q_csv_ = "id,ts,w\n";
    for (int i = 0; i < 200; ++i) {
      const auto k = key();
      const auto w = rng() % 30;
      sums[k] += static_cast<double>(w);
      q_csv_ +=
          k + "," + std::to_string(rng() % 50) + "," + std::to_string(w) + "\n";
    }
    population_csv_ = "id,ts,z,y\n";
    for (int i = 0; i < 60; ++i) {
      const auto k = key();
      // Population time stamps run from 100 to 399 and those of q from 0 to 49, so every q row
      // lies before every population row and y is the full sum of its key plus noise of 0 to 2. A
      // key without q rows gets a sum of 0 from operator[].
      population_csv_ += k + "," + std::to_string(100 + rng() % 300) + "," +
                         std::to_string(rng() % 20) + "," +
                         std::to_string(sums[k] + rng() % 3) + "\n";
    }
    p_csv_ = "id,ts,x,c\n";
    for (int i = 0; i < 300; ++i) {
      // Time stamps up to 399 mean that a row of p can be later than the population row it joins.
      // About one x in seven is empty, and the apostrophe in "it's" has to survive quoting in the
      // SQL.
      p_csv_ +=
          key() + "," + std::to_string(rng() % 400) + "," +
          (rng() % 7 == 0 ? std::string() : std::to_string(rng() % 50)) + "," +
          std::vector<std::string>{"red", "blue", "it's", ""}[rng() % 4] + "\n";
    }
  }

  // The table names, their schemas, the placeholder's joined tables and the frames in fit_params()
  // all keep the order p, q. A change to one has to be made in the others.
  FeatureLearnerParams params(const std::string& _flags) const {
    return FeatureLearnerParams{
        .cmd_ = *parse_object(command()),
        .dependencies_ = {parse_object(R"({"frame": "population"})")},
        .peripheral_ = std::make_shared<const std::vector<std::string>>(
            std::vector<std::string>{"p", "q"}),
        .peripheral_schema_ =
            std::make_shared<const std::vector<schema::Schema>>(
                std::vector<schema::Schema>{p_schema_, q_schema_}),
        .placeholder_ = std::make_shared<const helpers::Placeholder>(
            *parse_object(placeholder_json(_flags))),
        .population_schema_ =
            std::make_shared<const schema::Schema>(population_schema_),
        .target_num_ = 0};
  }

  engine::containers::DataFrame& population() {
    if (!population_) {
      population_.emplace(
          fx_.load("population", population_csv_, population_schema_));
    }
    return *population_;
  }
  engine::containers::DataFrame& p() {
    if (!p_) {
      p_.emplace(fx_.load("p", p_csv_, p_schema_));
    }
    return *p_;
  }
  engine::containers::DataFrame& q() {
    if (!q_) {
      q_.emplace(fx_.load("q", q_csv_, q_schema_));
    }
    return *q_;
  }

  // The prefix becomes part of the SQL names, as in FEATURE_1_3, so transform and to_sql are given
  // the same one.
  engine::featurelearners::FitParams fit_params() {
    return engine::featurelearners::FitParams{.logger = nullptr,
                                              .peripheral_dfs = {p(), q()},
                                              .population_df = population(),
                                              .prefix = "1_",
                                              .temp_dir = std::nullopt};
  }

  /// Stages a learner table in sqlite3 as the engine's staging tables.
  void stage(const SQLiteTestDatabase& _db, const helpers::DataFrame& _df,
             const transpilation::SQLDialectGenerator& _gen) {
    const auto table =
        transpilation::SQLGenerator::make_staging_table_name(_df.name);
    std::vector<std::string> names;
    std::vector<std::function<std::string(size_t)>> columns;
    const auto number = &kelto::test::sql_real;
    // Join keys are integer codes in the frame and are staged as quoted text, such as '7'. Every
    // table is staged this way, so equal keys still match.
    for (const auto& col : _df.join_keys) {
      names.push_back(_gen.make_staging_table_colname(col.name));
      columns.push_back(
          [col](size_t i) { return "'" + std::to_string(col[i]) + "'"; });
    }
    // Targets are not staged, so the exported statements have to run without them. The braced list
    // lives only as long as the loop, which is why each lambda holds its own copy of col.
    for (const auto& group : {_df.time_stamps, _df.numericals}) {
      for (const auto& col : group) {
        names.push_back(_gen.make_staging_table_colname(col.name));
        columns.push_back([col, number](size_t i) { return number(col[i]); });
      }
    }
    for (const auto& col : _df.categoricals) {
      names.push_back(_gen.make_staging_table_colname(col.name));
      // A negative code stands for null. Other codes are turned back into their text, because
      // to_sql is given the category texts as well.
      columns.push_back([col, &_gen, this](size_t i) {
        return col[i] < 0 ? std::string("NULL")
                          : _gen.quote_literal(fx_.category(col[i]));
      });
    }
    _db.execute(kelto::test::staging_script(_gen, table, names, {}, columns,
                                            _df.nrows()));
  }

  schema::Schema population_schema_;
  schema::Schema p_schema_;
  schema::Schema q_schema_;
  LearnerFixture fx_;
  std::string population_csv_;
  std::string p_csv_;
  std::string q_csv_;
  std::optional<engine::containers::DataFrame> population_;
  std::optional<engine::containers::DataFrame> p_;
  std::optional<engine::containers::DataFrame> q_;
};

TEST_F(QuillanPropositionalization, TreesSplitOnTheFeaturesOfAMarkedJoin) {
  // Only q is marked. The target follows q, so the trees have reason to split on its KiteSpan
  // features, and the search of the SQL below relies on such a split.
  auto learner = FeatureLearnerParser::parse(params("[false, true]"));
  learner->fit(fit_params());
  ASSERT_EQ(learner->num_features(), 4u);
  // No tree aggregates the marked join.
  const auto obj = learner->to_json_obj(false);
  // Inputs are numbered by joined table from 0, so 1 is q. The search text fits compact JSON,
  // without a blank after the colon.
  const auto text = jsonutils::JSON::stringify(obj);
  EXPECT_EQ(text.find("\"input_\":1"), std::string::npos);

  std::vector<size_t> index = {0, 1, 2, 3};
  const auto features = learner->transform(
      engine::featurelearners::TransformParams{.index = index,
                                               .logger = nullptr,
                                               .peripheral_dfs = {p(), q()},
                                               .population_df = population(),
                                               .prefix = "1_",
                                               .temp_dir = std::nullopt});
  const auto gen = std::make_shared<const transpilation::SQLite3Generator>();
  // The 3 is the number of non-empty categories in p: red, blue and it's.
  const schema::StringIterator categories(
      [this](size_t _i) {
        return strings::String(fx_.category(static_cast<std::int32_t>(_i)));
      },
      3);
  const auto sql = learner->to_sql(categories, false, true, gen, "1_");
  std::string all;
  for (const auto& s : sql) {
    all += s;
  }
  // A tree reads a KiteSpan feature from its table.
  EXPECT_NE(all.find("\"p_1\".\"feature_1_"), std::string::npos) << all;

  SQLiteTestDatabase db;
  stage(db,
        engine::learnerframes::to_immutable(population(), population_schema_,
                                            true),
        *gen);
  stage(db, engine::learnerframes::to_immutable(p(), p_schema_, true), *gen);
  stage(db, engine::learnerframes::to_immutable(q(), q_schema_, true), *gen);
  // The order given by to_sql is kept: a tree's statement reads KiteSpan feature tables, which
  // must exist by then.
  for (const auto& s : sql) {
    ASSERT_NO_THROW(db.execute(s)) << s;
  }
  for (size_t k = 0; k < 4; ++k) {
    const auto num = std::to_string(k + 1);
    const auto rows = db.query("SELECT rownum, \"feature_1_" + num +
                               "\" FROM \"FEATURE_1_" + num + "\";");
    // Rows that the feature table lacks, or holds as null, count as 0.0. rownum starts at 1, so
    // rownum 1 fills values[0], and at() throws if a number lies outside the population.
    std::vector<double> values(features[k].size(), 0.0);
    for (const auto& row : rows) {
      values.at(std::stoul(*row.at(0)) - 1) =
          row.at(1) ? std::stod(*row.at(1)) : 0.0;
    }
    for (size_t r = 0; r < values.size(); ++r) {
      // The tolerance is relative above a magnitude of 1 and absolute below: a feature of 5000 may
      // differ by 5e-6, one of 0.01 by 1e-9. NaN on either side fails the check.
      EXPECT_LE(std::abs(features[k].data()[r] - values[r]),
                1e-9 * std::max(1.0, std::abs(features[k].data()[r])))
          << "feature " << num << " row " << r << "\n"
          << all;
    }
  }
}

TEST_F(QuillanPropositionalization, EveryJoinMarkedIsRefused) {
  auto learner = FeatureLearnerParser::parse(params("[true, true]"));
  // With both joins marked, the trees have no join left to aggregate, so fit has to throw, and no
  // features may remain.
  EXPECT_EQ(kelto::test::error_of([&] { learner->fit(fit_params()); }),
            "All joins in the data model have been set to "
            "propositionalization. You should use KiteSpan instead.");
  EXPECT_EQ(learner->num_features(), 0u);
}

}  // namespace
