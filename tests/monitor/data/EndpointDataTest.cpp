// The records of the search table and of the deployed-pipeline endpoint
// that need no engine: best scores of search records, the naming of result
// columns, the JSON of answers and the refusal of tables that name stored
// data.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "monitor/api/commands/JSON.hpp"
#include "monitor/api/hyperopt/Hyperopt.hpp"
#include "monitor/data/httpendpoint/HttpEndpoint.hpp"
#include "monitor/data/HyperoptView.hpp"

namespace {

namespace hv = monitor::data::hyperoptview;
namespace he = monitor::data::httpendpoint;
namespace json = monitor::api::commands::json;
namespace comm = monitor::api::communication;

/// A search record on a port nothing listens on: scores need no engine.
std::shared_ptr<monitor::api::hyperopt::HyperparameterOptimization> search(
    const std::string& _metric, const std::string& _evaluations) {
  return monitor::api::hyperopt::parse(
      json::parse("{\"name_\":\"s\",\"score_\":\"" + _metric +
                  "\",\"type_\":\"GaussianHyperparameterSearch\","
                  "\"evaluations_\":[" +
                  _evaluations + "]}"),
      {1});
}

std::string entry(const std::string& _score, const std::string& _pipeline) {
  return "{\"evaluation\":{\"point\":[],\"score\":" + _score +
         "},\"pipeline_name\":\"" + _pipeline + "\"}";
}

std::string error_of(const std::function<void()>& _f) {
  try {
    _f();
  } catch (const std::exception& ex) {
    return ex.what();
  }
  return "";
}

// The table's third cell: the best score in the metric's own direction.
TEST(SearchRecords, BestScoresAreInTheMetricsOwnDirection) {
  struct Case {
    std::string metric;
    std::string evaluations;
    double best;
  };
  const std::vector<Case> cases = {
      {"auc", entry("-0.8", "a") + "," + entry("-0.9", "b"), 0.9},
      {"rmse", entry("0.3", "a") + "," + entry("0.2", "b"), 0.2},
      {"accuracy", entry("-0.5", "a"), 0.5},
      {"rsquared", entry("-0.25", "a") + "," + entry("0.1", "b"), 0.25},
      {"cross_entropy", entry("1.5", "a"), 1.5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(search(c.metric, c.evaluations)->best_score(), c.best)
        << c.metric;
  }
  // Searches that the table leaves out.
  EXPECT_EQ(error_of([] { search("rmse", "")->best_score(); }),
            "Could not retrieve best score: The hyperopt has not been fitted");
  EXPECT_EQ(error_of([] { search("AUC", entry("0.1", "a"))->best_score(); }),
            "Could not retrieve best score: Unknown scores.Metric: 'AUC'");
  EXPECT_EQ(
      error_of([] {
        search("rmse", "{\"evaluation\":{\"score\":\"x\"}}")->best_score();
      }),
      "Could not retrieve best score: Attribute 'score' is not float64");
}

TEST(SearchRecords, ATableOfNoSearchesIsAnEmptyList) {
  EXPECT_EQ(hv::new_hyperopt_table({}, {}, 0).to_json().dump(),
            "{\"data\":[]}");
}

// A cancelled search is listed as such whether or not an evaluation ended
// before the cancel; a finished search without one is left out.
TEST(SearchRecords, ACancelledSearchIsListedWithItsBestSoFar) {
  const auto posted = [](const std::string& _name,
                         const std::string& _evaluations, bool _cancelled) {
    return monitor::api::structs::Hyperopt::from_json(*json::parse_object(
        "{\"cmd_\":{\"name_\":\"" + _name +
        "\",\"score_\":\"auc\",\"type_\":\"GaussianHyperparameterSearch\","
        "\"evaluations_\":[" +
        _evaluations + "]}" + (_cancelled ? ",\"cancelled_\":true" : "") +
        "}"));
  };
  const std::map<std::string, monitor::api::structs::Hyperopt> stored = {
      {"early", posted("early", "", true)},
      {"later",
       posted("later", entry("-0.7", "p1") + "," + entry("-0.8", "p2"), true)},
      {"unfitted", posted("unfitted", "", false)}};
  // Port 1: no engine, so the best pipeline cannot be loaded ("--").
  EXPECT_EQ(hv::new_hyperopt_table({}, stored, 1).to_json().dump(),
            "{\"data\":[[\"early\",\"auc\",\"\",\"\",\"cancelled\"],"
            "[\"later\",\"auc\",\"0.8\",\"--\",\"cancelled\"]]}");
  const auto evaluations = hv::new_search_evaluations("later", stored, {});
  ASSERT_TRUE(evaluations.has_value());
  EXPECT_NE(evaluations->find("\"cancelled\":true"), std::string::npos)
      << *evaluations;
  EXPECT_NE(evaluations->find("\"pipeline_name\":\"p2\""), std::string::npos)
      << *evaluations;
  EXPECT_NE(hv::new_search_evaluations("unfitted", stored, {})
                ->find("\"cancelled\":false"),
            std::string::npos);
}

// A search that ends well hands over from running to stored as its record
// is posted; the pages that read the searches meanwhile find it in one of
// the two, never in neither.
TEST(SearchRecords, AnEndingSearchIsAlwaysRunningOrStored) {
  monitor::data::StandardVariables vars;
  vars.lock_ = std::make_shared<monitor::data::ProjectLock>();
  vars.hyperopts_map_ = std::make_shared<
      std::map<std::string, monitor::api::structs::Hyperopt>>();
  auto& running = hv::RunningSearches::instance();
  const std::string project = "handover";
  constexpr int kSearches = 300;
  // Meanwhile the pages of another project read its many running searches.
  for (int i = 0; i < 50; ++i) {
    monitor::api::commands::Hyperopt other;
    other.name_ = "o" + std::to_string(i);
    running.started("elsewhere", other);
  }
  std::atomic<bool> done{false};
  std::thread elsewhere([&] {
    while (!done) running.of("elsewhere");
  });
  std::atomic<int> last_started{-1};
  std::atomic<int> reading{-1};
  std::thread posting([&] {
    for (int i = 0; i < kSearches; ++i) {
      monitor::api::structs::Hyperopt record;
      record.cmd_.name_ = "s" + std::to_string(i);
      running.started(project, record.cmd_);
      last_started = i;
      // It ends while a page reads the searches.
      while (reading.load() < i) {
      }
      // As the posting of a search's record does it.
      const std::unique_lock<monitor::data::ProjectLock> lock(*vars.lock_);
      running.ended(project, record.cmd_.name_);
      (*vars.hyperopts_map_)[record.cmd_.name_] = record;
    }
  });
  std::vector<std::string> missing;
  for (int last = -1; last < kSearches - 1;) {
    last = last_started.load();
    if (last < 0) continue;
    const auto name = "s" + std::to_string(last);
    reading = last;
    const auto searches = hv::searches_now(vars, project);
    if (searches.stored_.count(name) == 0 &&
        searches.running_.count(name) == 0) {
      missing.push_back(name);
    }
  }
  posting.join();
  done = true;
  elsewhere.join();
  for (int i = 0; i < 50; ++i)
    running.ended("elsewhere", "o" + std::to_string(i));
  EXPECT_EQ(missing, std::vector<std::string>());
}

monitor::api::structs::Pipeline pipeline_record() {
  monitor::api::structs::Pipeline p;
  p.name_ = "p";
  p.targets_ = {"b", "a"};
  p.scores_.feature_names_ = {"f1", "f2", "f3", "f4", "f5"};
  return p;
}

comm::Array result(std::int32_t _rows, std::int32_t _cols) {
  auto a = comm::new_array(_rows, _cols);
  for (std::int32_t r = 0; r < _rows; ++r) {
    for (std::int32_t c = 0; c < _cols; ++c) a.set(r, c, r * 10 + c);
  }
  return a;
}

TEST(Prediction, ColumnsAreNamedByTargetsOrFeatures) {
  he::Prediction two;
  two.make_predictions(result(3, 2), pipeline_record());
  // Keys in byte order, column j under target j.
  EXPECT_EQ(two.to_json(), "{\"a\":[1,11,21],\"b\":[0,10,20]}");
  he::Prediction one;
  EXPECT_EQ(
      error_of([&] { one.make_predictions(result(3, 1), pipeline_record()); }),
      "Expected 2 targets, got 1.");

  he::Prediction three;
  three.make_features(result(1, 3), pipeline_record());
  EXPECT_EQ(three.to_json(), "{\"f1\":[0],\"f2\":[1],\"f3\":[2]}");
  he::Prediction six;
  EXPECT_EQ(
      error_of([&] { six.make_features(result(1, 6), pipeline_record()); }),
      "Expected 5 features, got 6.");

  he::Prediction empty;
  empty.make_predictions(result(0, 2), pipeline_record());
  EXPECT_EQ(empty.to_json(), "{\"a\":[],\"b\":[]}");
}

TEST(Prediction, ValuesJsonCannotHoldAreNull) {
  he::Prediction p;
  p.data_["x"] = {0.1, std::numeric_limits<double>::quiet_NaN(),
                  std::numeric_limits<double>::infinity(),
                  -std::numeric_limits<double>::infinity(), 1e300};
  EXPECT_EQ(p.to_json(), "{\"x\":[0.1,null,null,null,1e+300]}");
}

TEST(Prediction, TablesThatNameStoredDataAreRefused) {
  struct Case {
    std::string body;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"{\"population\":{\"x\":[1]},\"peripheral\":[{\"y\":[2]}]}", false},
      // A column of that name holds values: it is data.
      {"{\"population\":{\"df\":[1,2]},\"peripheral\":[]}", false},
      {"{\"population\":{\"df\":\"pop\"},\"peripheral\":[]}", true},
      {"{\"population\":{\"df\":\"\"},\"peripheral\":[]}", true},
      {"{\"population\":{\"x\":[1]},\"peripheral\":[{\"df\":null}]}", true},
      {"{\"population\":{\"query\":\"SELECT 1\"},\"peripheral\":[]}", true},
      {"{\"population\":{\"x\":[1]},\"peripheral\":[{\"y\":[1]},"
       "{\"query\":{\"sql\":\"x\"}}]}",
       true},
  };
  for (const auto& c : cases) {
    const auto request =
        monitor::api::structs::Request::from_json(*json::parse_object(c.body));
    EXPECT_EQ(he::refused_table(request).has_value(), c.refused) << c.body;
  }
}

}  // namespace
