// Tests of src/metrics/Scores.hpp: a new record has every key empty; saved file
// reads back the same; folding feature names empties the metrics only.

#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jsonutils/JSON.hpp"
#include "metrics/Scorer.hpp"
#include "metrics/Scores.hpp"
#include "metrics/Summarizer.hpp"
#include "metrics/MetricsTestSupport.hpp"

namespace {

using metrics_test::columns;
using metrics_test::numbers;

Poco::JSON::Object parse(const std::string& _text) {
  return *jsonutils::JSON::parse_object(_text);
}

/// A record scored once on a classification.
metrics::Scores scored() {
  metrics::Scores scores;
  auto obj = metrics::Scorer::score(true, columns({{0.2, 0.6, 0.4, 0.9, 0.1}}),
                                    columns({{0, 1, 0, 1, 1}}));
  obj.set("set_used_", "population");
  // The order of the folds matters: feature names empty the metrics, so the same scores are folded
  // in again after them. The history entry is taken last, when the metrics are filled.
  scores.from_json_obj(obj);
  scores.from_json_obj(parse(
      R"({"feature_importances_":[[0.25],[0.75]],"feature_names_":["a","b"],)"
      R"("feature_densities_":[[1,2]],"average_targets_":[[[0.5,1]]]})"));
  scores.from_json_obj(obj);
  scores.to_history();
  return scores;
}

TEST(Scores, ANewRecordHasEveryKeyEmpty) {
  const auto obj = metrics::Scores().to_json_obj();
  // Counts the keys of a fresh record; adding or dropping one in the JSON form has to be matched
  // here.
  EXPECT_EQ(obj.size(), 24u);
  EXPECT_EQ(obj.getValue<std::string>("set_used_"), "");
  for (const auto& [key, value] : obj) {
    if (key != "set_used_") {
      EXPECT_EQ(obj.getArray(key)->size(), 0u) << key;
    }
  }
  // Pins the sorted key order and the compact form without spaces.
  EXPECT_EQ(jsonutils::JSON::stringify(obj).substr(0, 40),
            R"({"accuracy_":[],"accuracy_curves_":[],"a)");
}

TEST(Scores, SavedFileReadsBackTheSame) {
  auto scores = scored();
  // scored() has already made one history entry; the second makes the check of two after loading
  // meaningful.
  scores.to_history();
  const auto dir = std::filesystem::temp_directory_path() /
                   ("kelto-scores-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = (dir / "scores.json").string();
  ASSERT_TRUE(scores.save(path));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // The text is in memory by now, so the folder can go before the checks start.
  std::filesystem::remove_all(dir);
  // The whole record is saved as a single line.
  EXPECT_EQ(text.str().find('\n'), std::string::npos);
  const metrics::Scores loaded(parse(text.str()));
  // Comparing the serialized forms covers every key at once, the history included.
  EXPECT_EQ(jsonutils::JSON::stringify(loaded.to_json_obj()),
            jsonutils::JSON::stringify(scores.to_json_obj()));
  EXPECT_EQ(loaded.history().size(), 2u);
}

TEST(Scores, FoldingFeatureNamesEmptiesTheMetricsOnly) {
  auto scores = scored();
  // New feature names alone count as a change that makes the scalar scores out of date.
  scores.from_json_obj(parse(R"({"feature_names_":["x"]})"));
  const auto obj = scores.to_json_obj();
  for (const std::string key :
       {"accuracy_", "auc_", "cross_entropy_", "mae_", "rmse_", "rsquared_",
        "prediction_min_", "prediction_step_size_"}) {
    EXPECT_EQ(obj.getArray(key)->size(), 0u) << key;
  }
  // Curves, feature data and history survive the fold, as do the set name and, of course, the new
  // names themselves.
  for (const std::string key :
       {"fpr_", "tpr_", "accuracy_curves_", "feature_importances_",
        "feature_densities_", "average_targets_", "history_"}) {
    EXPECT_GT(obj.getArray(key)->size(), 0u) << key;
  }
  EXPECT_EQ(scores.set_used(), "population");
  EXPECT_EQ(scores.feature_names(), std::vector<std::string>{"x"});
}

TEST(Scores, WrongTypesKeepCurvesButRefuseMetrics) {
  auto scores = scored();
  // Taken before the fold, to be compared with what the record holds after it.
  const auto fpr = scores.fpr();
  // A curve key with something other than an array is passed over and the old curve stays.
  scores.from_json_obj(parse(R"({"fpr_":3})"));
  EXPECT_EQ(scores.fpr(), fpr);
  try {
    // A metric key is stricter: anything but an array throws, and the message names the key.
    scores.from_json_obj(parse(R"({"auc_":0.5})"));
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Array named 'auc_' not found!");
  }
  try {
    // Curves are arrays of arrays, one per target. Here the outer array passes but its element 3
    // is no array, and that does throw.
    scores.from_json_obj(parse(R"({"fpr_":[3]})"));
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error in JSON: Array does not exist or is not an array!");
  }
}

TEST(Scores, HistoryKeepsOldEntriesInFront) {
  auto scores = scored();
  scores.to_history();
  // Two entries exist already, so the folded one is appended at index 2 instead of replacing them.
  scores.from_json_obj(parse(R"({"history_":[{"set_used_":"third"}]})"));
  ASSERT_EQ(scores.history().size(), 3u);
  EXPECT_EQ(scores.history()[2]->getValue<std::string>("set_used_"), "third");
  EXPECT_TRUE(scores.history()[0]->has("auc_"));
  const auto date = scores.history()[0]->getValue<std::string>("date_time_");
  // A date of 10 characters, a space and a time of 8 make 19, with the separators at fixed places.
  EXPECT_EQ(date.size(), 19u);
  EXPECT_EQ(date[4], '-');
  EXPECT_EQ(date[10], ' ');
  EXPECT_EQ(date[13], ':');
}

TEST(Scores, AnUnscoredHistoryEntryHasOnlyDateAndSet) {
  metrics::Scores scores;
  // Empty metrics are left out of the entry, whereas a scored record puts its "auc_" in.
  scores.to_history();
  std::vector<std::string> names;
  scores.history().front()->getNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"date_time_", "set_used_"}));
}

}  // namespace

namespace {

// The column plots hold their arrays by value; folding them in must see them.
TEST(Scores, FoldsThePlotsOfTheSummarizer) {
  const auto features = metrics_test::columns({{1, 2, 3, 4}});
  const std::vector<double> target = {1, 3, 2, 5};
  metrics::Scores scores;
  // The numbers after the features are rows, columns and bins. Targets are passed as bare
  // pointers, so the vector has to outlive the call.
  scores.from_json_obj(metrics::Summarizer::calculate_feature_plots(
      features, 4, 1, 3, {target.data()}));
  const auto obj = scores.to_json_obj();
  // Three bins of width 1 cover 1 to 4. The largest value, 4, falls into the last bin beside 3, so
  // the counts are 1, 1, 2 and the last average is (2 + 5) / 2 = 3.5. The nesting is column,
  // target, bin.
  EXPECT_EQ(jsonutils::JSON::stringify(*obj.getArray("average_targets_")),
            "[[[1,3,3.5]]]");
  EXPECT_EQ(jsonutils::JSON::stringify(*obj.getArray("feature_densities_")),
            "[[1,1,2]]");
}

}  // namespace
