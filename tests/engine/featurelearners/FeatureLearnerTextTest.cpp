// Text columns through the adapter: the indexing lines, and the SQL of the
// adapter run in sqlite3.
#include <gtest/gtest.h>

#include <mutex>

#include "engine/featurelearners/FeatureLearnerParser.hpp"
#include "helpers/LearnerFixture.hpp"
#include "support/TextChecks.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

using engine::featurelearners::FeatureLearnerParams;
using engine::featurelearners::FeatureLearnerParser;
using kelto::test::LearnerFixture;
using kelto::test::parse_object;
using kelto::test::schema;

// Keeps each message in the order of arrival for the test to read. log is const in the base class,
// so the mutex and the list have to be mutable. The lock covers calls from several threads; the
// test itself reads lines_ without it, after fit has returned.
class Lines : public logging::AbstractLogger {
 public:
  void log(const std::string& _msg) const override {
    std::lock_guard<std::mutex> lock(mtx_);
    lines_.push_back(_msg);
  }
  mutable std::mutex mtx_;
  mutable std::vector<std::string> lines_;
};

TEST(FeatureLearnerText, IndexingLinesComeFirstAndSqlHasOneBlockPerFeature) {
  LearnerFixture fx;
  const auto population_schema = schema({}, {"id"}, {}, {"y"}, {}, {});
  const auto peripheral_schema = schema({"c"}, {"id"}, {"x"}, {}, {"note"}, {});
  const auto population =
      fx.load("population", "id,y\na,1\nb,2\nc,4\n", population_schema);
  // The id c of the population has no row here, so the fit also meets a row without a match.
  const auto peripheral = fx.load(
      "p", "id,x,c,note\na,1,red,hello world\na,3,blue,hello\nb,5,red,cat\n",
      peripheral_schema);

  // "silent_" is false because the test reads the progress lines, and a single thread is set.
  const auto learner = FeatureLearnerParser::parse(FeatureLearnerParams{
      .cmd_ = *parse_object(
          R"({"type_": "KiteSpan", "aggregation_": ["AVG", "SUM", "COUNT"],
              "loss_function_": "SquareLoss", "min_df_": 1,
              "n_most_frequent_": 1, "num_features_": 3, "num_threads_": 1,
              "silent_": false, "vocab_size_": 10})"),
      .dependencies_ = {},
      .peripheral_ = std::make_shared<const std::vector<std::string>>(
          std::vector<std::string>{"p"}),
      .peripheral_schema_ = std::make_shared<const std::vector<schema::Schema>>(
          std::vector<schema::Schema>{peripheral_schema}),
      .placeholder_ = std::make_shared<const helpers::Placeholder>(
          *parse_object(R"({"name_": "population",
            "join_keys_used_": ["id"], "other_join_keys_used_": ["id"],
            "time_stamps_used_": [""], "other_time_stamps_used_": [""],
            "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
            "joined_tables_": [{"name_": "p"}]})")),
      .population_schema_ =
          std::make_shared<const schema::Schema>(population_schema),
      .target_num_ = -1});

  const auto logger = std::make_shared<Lines>();
  learner->fit(
      engine::featurelearners::FitParams{.logger = logger,
                                         .peripheral_dfs = {peripheral},
                                         .population_df = population,
                                         .prefix = "1_",
                                         .temp_dir = std::nullopt});
  // Stops the test if there are too few lines, since begin() + 5 would then point past the end.
  // Lines after the fifth are not compared. The expected vector stands in parentheses because the
  // macro would otherwise split it at its commas.
  ASSERT_GE(logger->lines_.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(logger->lines_.begin(),
                                     logger->lines_.begin() + 5),
            (std::vector<std::string>{
                "Indexing text fields...", "Progress: 33%.", "Progress: 66%.",
                "Progress: 100%.", "KiteSpan: Trying 7 features..."}));
  ASSERT_EQ(learner->num_features(), 3u);

  const auto& categories = *population.categories();
  // Holds a reference to the categories of the population, which must outlive it. Indices arrive
  // as size_t and are narrowed to 32 bits for the lookup.
  const schema::StringIterator iterator(
      [&categories](size_t i) {
        return categories[static_cast<std::int32_t>(i)];
      },
      categories.size());
  const auto gen = std::make_shared<const transpilation::SQLite3Generator>();
  // Both flags are flipped between the two calls, and for this model the statements must not
  // change.
  const auto with = learner->to_sql(iterator, true, true, gen, "1_");
  const auto without = learner->to_sql(iterator, false, false, gen, "1_");
  EXPECT_EQ(with, without);
  // One statement of its own per feature, last, after those that compute
  // several features of one join at once.
  ASSERT_GE(with.size(), 3u);
  // The check above keeps this unsigned subtraction from wrapping round. With 4 statements first
  // is 1: statement 0 is a shared one, and 1 to 3 belong to the features.
  const auto first = with.size() - 3;
  for (size_t k = 0; k < first; ++k) {
    EXPECT_NE(with[k].find("_SHARED\""), std::string::npos) << with[k];
  }
  // Names count from 1 after the prefix "1_", so k = 0 looks for "FEATURE_1_1". The closing quote
  // is part of the search, so that a longer number such as FEATURE_1_10 would not match.
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_NE(
        with[first + k].find("\"FEATURE_1_" + std::to_string(k + 1) + "\""),
        std::string::npos);
  }
}

}  // namespace
