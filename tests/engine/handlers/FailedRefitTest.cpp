// A refit that fails, whatever the way, leaves the fitted pipeline as it
// was: its SQL, its transform, its scores and its summary answer as before
// the refit, and the refit's error says what went wrong. Each case runs a
// real engine, fits a pipeline, refits it the way that fails, and asks
// again.

#include <unistd.h>

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ArrowSupport.hpp"
#include "support/AggregationNames.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/OneJoinPipeline.hpp"
#include "support/PipelineOverTcp.hpp"

namespace {

namespace fs = std::filesystem;

using kelto::test::Connection;
using kelto::test::EngineOptions;
using kelto::test::EngineProcess;
using kelto::test::make_cmd;
using kelto::test::parse_object;
using kelto::test::request;
using kelto::test::request_all;
using kelto::test::arrow::Roles;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

/// Rows enough that the wide refit's feature matrix is far beyond the
/// allocation cap of the out-of-memory case, while every column stays
/// far below it.
constexpr int kRows = 3000;

/// "2021-03-dd hh:mm" with minutes; every 97th row a time stamp of 1903.
std::string stamp(const int _i, const int _shift) {
  char buf[32];
  const int day = 1 + (_i * 7 + _shift) % 27;
  std::snprintf(buf, sizeof(buf), "%s-%02d %02d:%02d",
                _i % 97 == 0 ? "1903-03" : "2021-03", day, (_i * 5) % 24,
                (_i * 13 + _shift) % 60);
  return buf;
}

/// The population: one row per customer (non-repeating keys), a time stamp
/// with minutes and a target.
Poco::JSON::Object population() {
  Poco::JSON::Object obj;
  Poco::JSON::Array::Ptr ids(new Poco::JSON::Array()),
      ts(new Poco::JSON::Array()), y(new Poco::JSON::Array());
  for (int i = 0; i < kRows; ++i) {
    ids->add("c" + std::to_string(i));
    ts->add(stamp(i, 20));
    y->add(static_cast<double>((i * 37) % 101) / 10.0);
  }
  obj.set("id", ids);
  obj.set("ts", ts);
  obj.set("y", y);
  return obj;
}

/// The peripheral table: up to three rows per customer (repeating keys,
/// some customers without any), numbers with NA and empty fields, a
/// category with empty fields.
Poco::JSON::Object peripheral() {
  Poco::JSON::Object obj;
  Poco::JSON::Array::Ptr ids(new Poco::JSON::Array()),
      ts(new Poco::JSON::Array()), x(new Poco::JSON::Array()),
      w(new Poco::JSON::Array()), c(new Poco::JSON::Array());
  const std::vector<std::string> kinds = {"card", "cash", "", "transfer",
                                          "card"};
  for (int i = 0; i < kRows; ++i) {
    for (int k = 0; k < i % 4; ++k) {
      ids->add("c" + std::to_string(i));
      ts->add(stamp(i, k));
      if ((i + k) % 11 == 0) {
        x->add(Poco::Dynamic::Var());
      } else {
        x->add(static_cast<double>((i * 13 + k * 7) % 53) - 20.5);
      }
      w->add((i + k) % 17 == 0 ? Poco::Dynamic::Var()
                               : Poco::Dynamic::Var((i * k) % 9 * 1.5));
      c->add(kinds[(i + k) % kinds.size()]);
    }
  }
  obj.set("id", ids);
  obj.set("ts", ts);
  obj.set("x", x);
  obj.set("w", w);
  obj.set("c", c);
  return obj;
}

const Roles kPopulationRoles = {
    .join_keys = {"id"}, .targets = {"y"}, .time_stamps = {"ts"}};
const Roles kPeripheralRoles = {.categorical = {"c"},
                                .join_keys = {"id"},
                                .numerical = {"x", "w"},
                                .time_stamps = {"ts"}};

/// The definition fitted first: a KiteSpan learner of a few features over
/// the customers' past rows, and a linear regression.
std::string base_definition() {
  return kelto::test::timed_join_pipeline(
      "p", kelto::test::kitespan_record(R"("COUNT", "SUM", "AVG")", 4));
}

/// The definition with _from replaced by _to (which must occur).
std::string replaced(const std::string& _from, const std::string& _to) {
  auto json = base_definition();
  const auto at = json.find(_from);
  EXPECT_NE(at, std::string::npos) << _from;
  if (at != std::string::npos) {
    json.replace(at, _from.size(), _to);
  }
  return json;
}

/// One way for a refit to fail.
struct FailingRefit {
  std::string case_name;
  /// The definition of the refit; empty: the fitted one, defined again
  /// with the "Pipeline" command before the fit (as clients did before
  /// every fit). A changed definition travels with the fit ("pipeline_").
  std::function<std::string()> definition;
  std::string population;
  std::vector<std::string> peripheral;
  /// What the refit's error says.
  std::string error;
  /// Whether the engine runs with a cap on any one allocation.
  bool memory_cap = false;
};

void PrintTo(const FailingRefit& _refit, std::ostream* _os) {
  *_os << _refit.case_name;
}

std::vector<FailingRefit> failing_refits() {
  std::string all_aggregations;
  for (const auto& a : kelto::test::kitespan_aggregations()) {
    all_aggregations += (all_aggregations.empty() ? "\"" : ", \"") + a + "\"";
  }
  return {
      {"NoTarget",
       nullptr,
       "population_without_target",
       {"peripheral"},
       "You must provide at least one target."},
      {"MissingPeripheral",
       nullptr,
       "population",
       {},
       "There must be one peripheral table for every peripheral placeholder "
       "(0 vs. 1)."},
      {"PeripheralThatDoesNotExist",
       nullptr,
       "population",
       {"gone"},
       "'gone' not found."},
      {"JoinKeyWithoutItsRole",
       nullptr,
       "population_id_categorical",
       {"peripheral"},
       "Join key named 'id' not found in table 'population'."},
      {"DataModelOnAColumnNotThere",
       [] {
         return replaced(R"("join_keys_used_": ["id"])",
                         R"("join_keys_used_": ["customer"])");
       },
       "population",
       {"peripheral"},
       "Join key named 'customer' not found in table 'population'."},
      {"LearnerErrorInsideTheFit",
       [] {
         return replaced(R"("num_features_": 4,)",
                         R"("num_features_": 4, "delta_t_": 3600.0,)");
       },
       "population",
       {"peripheral"},
       "KiteSpan: If you pass a delta_t, you must also pass a max_lag"},
      {"OutOfMemory",
       [all_aggregations] {
         return kelto::test::timed_join_pipeline(
             "p", R"({"type_": "KiteSpan", "aggregation_": [)" +
                      all_aggregations +
                      R"(], "loss_function_": "SquareLoss", "min_df_": 1,
                 "n_most_frequent_": 3, "num_features_": 100000,
                 "num_threads_": 1, "silent_": true, "vocab_size_": 0,
                 "delta_t_": 86400.0, "max_lag_": 6})");
       },
       "population",
       {"peripheral"},
       "The engine ran out of memory while fitting the pipeline 'p'",
       true},
  };
}

/// What a fitted pipeline answers: its summary, its SQL, its predictions
/// and their scores.
struct Answers {
  std::string summary;
  std::string sql;
  std::vector<std::vector<double>> predictions;
  std::string scores;
};

class FailedRefit : public testing::TestWithParam<FailingRefit> {
 protected:
  void SetUp() override {
    EngineOptions options;
    if (GetParam().memory_cap) {
      if (!kAddressSanitizer) {
        GTEST_SKIP() << "the cap on one allocation is AddressSanitizer's "
                        "(max_allocation_size_mb): this build has none";
      }
      // The refused allocation is reported as a warning: this engine's
      // reports go to a folder of the test's own, which TearDown reads, so
      // that the run's folder of reports holds only faults.
      reports_ = fs::temp_directory_path() /
                 ("kelto-refit-reports-" + std::to_string(::getpid()));
      fs::create_directories(reports_);
      const char* asan = std::getenv("ASAN_OPTIONS");
      options.wrapper = {
          "env", std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                     ":allocator_may_return_null=1:max_allocation_size_mb=8" +
                     ":log_path=" + (reports_ / "asan").string()};
    }
    engine_ = std::make_unique<EngineProcess>(options);
    const std::vector<std::string> formats = {"%Y-%m-%d %H:%M"};
    kelto::test::load_json_frame(port(), "population", population(),
                                 kPopulationRoles, formats);
    kelto::test::load_json_frame(
        port(), "population_without_target", population(),
        {.join_keys = {"id"}, .numerical = {"y"}, .time_stamps = {"ts"}},
        formats);
    kelto::test::load_json_frame(
        port(), "population_id_categorical", population(),
        {.categorical = {"id"}, .targets = {"y"}, .time_stamps = {"ts"}},
        formats);
    kelto::test::load_json_frame(port(), "peripheral", peripheral(),
                                 kPeripheralRoles, formats);
  }

  int port() const { return engine_->port(); }

  /// The fit as a client sends it; the engine's replies.
  std::vector<std::string> fit(const std::string& _population,
                               const std::vector<std::string>& _peripheral,
                               const std::string& _definition) {
    auto cmd = kelto::test::with_frames(make_cmd("Pipeline.fit", "p"),
                                        _population, _peripheral);
    if (!_definition.empty()) {
      cmd->set("pipeline_", parse_object(_definition));
    }
    return request_all(port(), *cmd);
  }

  /// The replies of "Pipeline.transform" of the predictions on the first
  /// frames; the metrics instead when _score.
  Connection transform(const bool _score) {
    Connection conn(port());
    auto first = make_cmd("Pipeline.transform", "p");
    first->set("http_request_", false);
    conn.send_command(*first);
    EXPECT_EQ(conn.recv_string(), "Found!");
    auto cmd = kelto::test::with_frames(make_cmd("Pipeline.transform", "p"),
                                        "population", {"peripheral"});
    cmd->set("table_name_", "");
    cmd->set("df_name_", "");
    cmd->set("score_", _score);
    cmd->set("predict_", true);
    conn.send_command(*cmd);
    return conn;
  }

  Answers answers() {
    Answers a;
    a.summary = request(port(), *make_cmd("Pipeline.refresh", "p"));
    a.sql = kelto::test::sql_script(port(), "p");
    {
      auto conn = transform(false);
      const auto reply = conn.recv_reply();
      EXPECT_EQ(reply, "Success!");
      if (reply == "Success!") {
        a.predictions = kelto::test::recv_features(conn.socket());
      }
    }
    auto conn = transform(true);
    const auto reply = conn.recv_reply();
    EXPECT_EQ(reply, "Success!");
    a.scores = reply == "Success!" ? conn.recv_string() : reply;
    return a;
  }

  /// With the memory cap: the engine has ended and its reports say no more
  /// than that the capped allocations failed.
  void TearDown() override {
    engine_.reset();
    if (reports_.empty()) {
      return;
    }
    for (const auto& entry : fs::directory_iterator(reports_)) {
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        EXPECT_TRUE(line.empty() ||
                    line.find("WARNING: AddressSanitizer failed to allocate") !=
                        std::string::npos)
            << entry.path() << ": " << line;
      }
    }
    fs::remove_all(reports_);
  }

  std::unique_ptr<EngineProcess> engine_;
  fs::path reports_;
};

TEST_P(FailedRefit, LeavesThePipelineAsItWas) {
  ASSERT_EQ(request(port(), *parse_object(base_definition())), "Success!");
  const auto fitted = fit("population", {"peripheral"}, "");
  ASSERT_FALSE(fitted.empty());
  ASSERT_EQ(fitted.back(), "Trained pipeline.");
  const auto before = answers();
  ASSERT_EQ(before.predictions.size(), static_cast<size_t>(kRows));
  ASSERT_NE(before.sql.find("CREATE TABLE"), std::string::npos) << before.sql;
  // Scoring adds to the scores' history: the summary as the refit finds it.
  const auto summary = request(port(), *make_cmd("Pipeline.refresh", "p"));

  const auto& refit = GetParam();
  std::vector<std::string> replies;
  if (refit.definition) {
    replies = fit(refit.population, refit.peripheral, refit.definition());
  } else {
    ASSERT_EQ(request(port(), *parse_object(base_definition())), "Success!");
    replies = fit(refit.population, refit.peripheral, "");
  }
  ASSERT_FALSE(replies.empty());
  EXPECT_NE(replies.back(), "Trained pipeline.");
  EXPECT_NE(replies.back().find(refit.error), std::string::npos)
      << replies.back();

  const auto after = answers();
  EXPECT_EQ(after.summary, summary);
  EXPECT_EQ(after.sql, before.sql);
  EXPECT_EQ(after.predictions, before.predictions);
  EXPECT_EQ(after.scores, before.scores);
}

INSTANTIATE_TEST_SUITE_P(EachWay, FailedRefit,
                         testing::ValuesIn(failing_refits()),
                         [](const testing::TestParamInfo<FailingRefit>& _info) {
                           return _info.param.case_name;
                         });

// The fit that brings a changed definition and succeeds stores both.
TEST(RefitWithADefinition, StoresTheDefinitionWithItsFit) {
  EngineProcess engine;
  const std::vector<std::string> formats = {"%Y-%m-%d %H:%M"};
  kelto::test::load_json_frame(engine.port(), "population", population(),
                               kPopulationRoles, formats);
  kelto::test::load_json_frame(engine.port(), "peripheral", peripheral(),
                               kPeripheralRoles, formats);
  auto fit = [&](const std::string& _definition) {
    auto cmd = kelto::test::with_frames(make_cmd("Pipeline.fit", "p"),
                                        "population", {"peripheral"});
    cmd->set("pipeline_", parse_object(_definition));
    return request_all(engine.port(), *cmd);
  };
  // A pipeline the engine did not hold yet.
  ASSERT_EQ(fit(base_definition()).back(), "Trained pipeline.");
  const auto first = kelto::test::sql_script(engine.port(), "p");
  EXPECT_NE(first.find("SUM"), std::string::npos) << first;

  ASSERT_EQ(fit(replaced(R"("COUNT", "SUM", "AVG")", R"("MAX")")).back(),
            "Trained pipeline.");
  const auto second = kelto::test::sql_script(engine.port(), "p");
  EXPECT_NE(second.find("MAX"), std::string::npos) << second;
  EXPECT_EQ(second.find("SUM"), std::string::npos) << second;
}

}  // namespace
