// The built-in end-to-end tests, run against the engine of project "tests".
#include "monitor/api/engine/Tests.hpp"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <charconv>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "monitor/api/commands/JSON.hpp"
#include "monitor/api/Data.hpp"
#include "monitor/api/engine/Engine.hpp"
#include "monitor/api/FeatureLearning.hpp"
#include "monitor/api/hyperopt/Hyperopt.hpp"
#include "monitor/api/pipeline/Pipeline.hpp"
#include "monitor/api/pipeline/Placeholder.hpp"
#include "monitor/api/Predictors.hpp"

namespace monitor::api::engine::tests {

namespace {

using Frame = std::shared_ptr<data::DataFrame>;

const std::string PROJECT = "tests";
const std::string TEST1_POPULATION = "../tests/test1/POPULATION.CSV";
const std::string TEST1_PERIPHERAL = "../tests/test1/PERIPHERAL.CSV";
const std::string TEST2_POPULATION = "../tests/test2/POPULATION.CSV";
const std::string TEST2_PERIPHERAL = "../tests/test2/PERIPHERAL.CSV";

/// Thrown by a test's own comparisons; its text goes into the table.
struct Failed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string shortest(const double _value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof(buf), _value);
  return std::string(buf, r.ptr);
}

/// Starts (or finds) the project "tests"; on success its engine is the
/// one every handle made afterwards talks to. A failure shows in the next
/// step.
void set_project() {
  try {
    engine::set_project(PROJECT);
  } catch (const std::exception&) {
  }
}

/// Reads the CSV file and uploads its columns of the roles as the frame
/// `_name`, replacing a frame of that name.
Frame upload(const std::string& _file, const std::string& _name,
             const data::Roles& _roles) {
  data::RawData raw;
  raw.read(_file);
  auto df =
      std::make_shared<data::DataFrame>(data::new_data_frame(_name, _roles));
  df->read_raw_data(raw, false);
  return df;
}

struct Frames {
  Frame population;
  Frame peripheral;
};

Frames upload_both(const std::string& _population,
                   const std::string& _peripheral,
                   const std::vector<std::string>& _peripheral_time_stamps) {
  set_project();
  data::Roles population;
  population.join_key = {"join_key"};
  population.time_stamp = {"time_stamp"};
  population.target = {"targets"};
  population.numerical = {"column_01"};
  data::Roles peripheral;
  peripheral.join_key = {"join_key"};
  peripheral.time_stamp = _peripheral_time_stamps;
  peripheral.numerical = {"column_01"};
  Frames frames;
  frames.population = upload(_population, "POPULATION", population);
  frames.peripheral = upload(_peripheral, "PERIPHERAL", peripheral);
  return frames;
}

Frames upload_test1() {
  return upload_both(TEST1_POPULATION, TEST1_PERIPHERAL, {"time_stamp"});
}

/// The data model of one population and one peripheral table, joined on
/// "join_key" and "time_stamp".
pipeline::Pipeline data_model(const std::string& _upper_time_stamp = "") {
  pipeline::Placeholder population("POPULATION");
  const pipeline::Placeholder peripheral("PERIPHERAL");
  try {
    population.join(peripheral, "join_key", "join_key", "time_stamp",
                    "time_stamp", _upper_time_stamp, 0.0, 0.0, false,
                    "many-to-many");
  } catch (const std::exception&) {
    // A failed join shows in the fit.
  }
  return pipeline::new_pipeline(population, {peripheral});
}

featurelearning::Dravik dravik() {
  auto learner = featurelearning::new_dravik();
  learner.num_features_ = 10;
  return learner;
}

featurelearning::Quillan quillan() {
  auto learner = featurelearning::new_quillan();
  learner.num_features_ = 10;
  learner.share_aggregations_ = 1.0;
  return learner;
}

predictors::LinearModel linear_regression() {
  predictors::LinearModel model("LinearRegression");
  model.learning_rate_ = 0.9;
  model.reg_lambda_ = 1e-10;
  return model;
}

void fit(pipeline::Pipeline* _pipe, const Frames& _frames) {
  _pipe->fit(nullptr, _frames.population, {_frames.peripheral});
}

/// Scores the pipeline on the population and checks its one R-squared.
void score_and_check(const pipeline::Pipeline& _pipe, const Frames& _frames) {
  const auto scores =
      _pipe.score(nullptr, _frames.population, {_frames.peripheral});
  const auto it = scores.find("rsquared");
  if (it == scores.end()) {
    throw Failed("scores has no rsquared!");
  }
  if (it->second.size() != 1) {
    throw Failed("rsquared has unexpected length!");
  }
  // NaN is not smaller and passes.
  if (it->second[0] < 0.99) {
    throw Failed("rsquared smaller than 0.99!");
  }
}

void test1() {
  const auto frames = upload_test1();
  auto pipe = data_model();
  pipe.add_feature_learner(dravik());
  pipe.add_feature_learner(quillan());
  pipe.add_predictor(predictors::new_xgboost_regressor());
  pipe.add_predictor(linear_regression());
  fit(&pipe, frames);
  score_and_check(pipe, frames);
}

void test2() {
  const auto frames = upload_both(TEST2_POPULATION, TEST2_PERIPHERAL,
                                  {"time_stamp", "upper_time_stamp"});
  auto pipe = data_model("upper_time_stamp");
  pipe.add_feature_learner(quillan());
  pipe.add_predictor(predictors::new_xgboost_regressor());
  fit(&pipe, frames);
  score_and_check(pipe, frames);
}

void test4() {
  const auto frames = upload_test1();
  pipeline::Placeholder population("POPULATION");
  const pipeline::Placeholder peripheral("PERIPHERAL");
  try {
    population.join(peripheral, "join_key", "join_key", "time_stamp",
                    "time_stamp", "", 0.0, 0.0, false, "many-to-many");
  } catch (const std::exception&) {
  }
  const auto xgboost = predictors::new_xgboost_regressor();
  auto p1 = pipeline::new_pipeline(population, {peripheral});
  p1.add_feature_learner(dravik());
  p1.add_predictor(xgboost);
  fit(&p1, frames);
  auto p2 = pipeline::new_pipeline(population, {peripheral});
  p2.add_feature_learner(quillan());
  p2.add_predictor(xgboost);
  fit(&p2, frames);
  if (p1.equals(p2)) {
    throw Failed("p1 equals p2, even though it shouldn't!");
  }
  const auto p3 = pipeline::load(p1.name());
  if (!p1.equals(p3)) {
    throw Failed("p1 does not equal p3!");
  }
}

void test5() {
  const auto frames = upload_test1();
  if (frames.population->equals(*frames.peripheral)) {
    throw Failed("POPULATION equals PERIPHERAL, even though it shouldn't!");
  }
  try {
    frames.population->save();
  } catch (const std::exception&) {
    // A failed save shows in the load.
  }
  auto population2 = data::new_data_frame("POPULATION", data::Roles());
  population2.load();
  if (!frames.population->equals(population2)) {
    throw Failed("population does not equal population2!");
  }
}

/// The request of the endpoint test: one peripheral table and a
/// population without targets.
const char* const ENDPOINT_REQUEST =
    "{\"peripheral\":[{\"column_01\":[2.4,3.0,1.2,1.4,2.2],"
    "\"join_key\":[\"0\",\"0\",\"0\",\"0\",\"0\"],"
    "\"time_stamp\":[0.1,0.2,0.3,0.4,0.8]}],"
    "\"population\":{\"column_01\":[2.2,3.2],\"join_key\":[\"0\",\"0\"],"
    "\"time_stamp\":[0.65,0.81]}}";

void test7(const int _http_port) {
  const auto frames = upload_test1();
  auto pipe = data_model();
  pipe.add_feature_learner(dravik());
  pipe.add_feature_learner(quillan());
  pipe.add_predictor(predictors::new_xgboost_regressor());
  pipe.add_predictor(linear_regression());
  fit(&pipe, frames);
  pipe.score(nullptr, frames.population, {frames.peripheral});
  try {
    pipe.deploy(true);
  } catch (const std::exception&) {
    // Not deployed: the endpoint refuses it below.
  }
  const auto base = "http://127.0.0.1:" + std::to_string(_http_port);
  for (const char* kind : {"predict", "transform"}) {
    std::cerr << post_request(base, kind, PROJECT, pipe.name(),
                              ENDPOINT_REQUEST)
              << std::endl;
  }
}

void test9() {
  set_project();
  data::RawData raw;
  raw.read(TEST1_POPULATION);
  data::Roles roles;
  roles.numerical = {"column_01"};
  roles.join_key = {"join_key"};
  roles.target = {"targets"};
  roles.time_stamp = {"time_stamp"};
  const auto df = data::new_data_frame("POPULATION", roles);
  const auto& col1 = df.float_col("column_01");
  const auto col2 = col1.abs();
  df.add(col2, "column_02", "numerical", "");

  struct Expected {
    const columns::Aggregation aggregation;
    double value;
    const char* expected_label;
    const char* received_label;
    const char* error;
  };
  const Expected checks[] = {
      {col1.avg(), -0.020624148377127897, "expected average:",
       "received average:", "First average does not match the expectations!"},
      {col1.max(), 0.9929829160027592, "expected maximum:", "received maximum:",
       "Maximum does not match the expectations!"},
      {col1.min(), -0.9983077746814182, "expected minimum:",
       "received minimum:", "Minimum does not match the expectations"},
      {col2.avg(), 0.49509221404862847, "expected average:",
       "received average:", "Second average does not match the expectations"},
  };
  for (const auto& check : checks) {
    const double received = check.aggregation.get();
    // Exact: the file is made so that the engine computes these numbers.
    if (!(received == check.value)) {
      std::cout << check.expected_label << " " << shortest(check.value) << "\n"
                << check.received_label << " " << shortest(received)
                << std::endl;
      throw Failed(check.error);
    }
  }
}

void test10() {
  const auto frames = upload_test1();
  auto pipe = data_model();
  pipe.add_feature_learner(dravik());
  pipe.add_feature_learner(quillan());
  pipe.add_predictor(predictors::new_xgboost_regressor());
  hyperopt::DravikSubspace dravik_space;
  dravik_space.num_features(10, 20).shrinkage(0.01, 0.3);
  hyperopt::QuillanSubspace quillan_space;
  quillan_space.num_features(10, 20).shrinkage(0.01, 0.3);
  hyperopt::XGBoostSubspace xgboost_space;
  xgboost_space.n_estimators(10, 1000).learning_rate(0.05, 0.3);
  hyperopt::Space space;
  space.add_feature_learner(dravik_space).add_feature_learner(quillan_space);
  space.add_predictor(xgboost_space);
  auto search =
      hyperopt::new_gaussian_hyperparameter_search(space, pipe, 10, "rmse");
  search.fit(nullptr, frames.population, frames.population,
             {frames.peripheral});
}

struct Test {
  const char* banner;
  std::function<void()> run;
};

Result run_one(const Test& _test) {
  std::cerr << _test.banner << std::endl;
  try {
    _test.run();
  } catch (const std::exception& ex) {
    return std::string(ex.what());
  }
  return std::nullopt;
}

}  // namespace

std::string report(const std::vector<Result>& _results) {
  const std::string rule = "|------------------------------------------\n";
  std::string text = "\n\n" + rule + "|\tTest results:\n" + rule;
  for (std::size_t i = 0; i < _results.size(); ++i) {
    text += "| test " + std::to_string(i + 1) +
            (_results[i] ? " | Failed! Error: " + *_results[i] : " | OK") +
            "\n";
  }
  return text + rule;
}

std::string run_all(const int _http_port) {
  // Two runs at once would replace each other's frames in the one engine
  // of the project "tests": they take turns.
  static std::mutex running;
  const std::lock_guard<std::mutex> lock(running);
  // The numbers have gaps, and the banner of test 9 says "Test 10": the
  // table counts by position.
  const std::vector<Test> tests = {
      {"Test 1: Fitting and scoring a simple pipeline...", test1},
      {"Test 2: Fitting and scoring a simple pipeline with upper time "
       "stamps...",
       test2},
      {"Test 4: Making sure that Pipeline.Refresh works as expected...", test4},
      {"Test 5: Saving and loading data frames...", test5},
      {"Test 7: Testing the HTTP endpoint...",
       [_http_port] { test7(_http_port); }},
      {"Test 10: Column operators...", test9},
      {"Test 10: Hyperparameter optimization...", test10},
  };
  std::vector<Result> results;
  for (const auto& test : tests) {
    results.push_back(run_one(test));
  }
  const auto text = report(results);
  std::cout << text << std::flush;
  return text;
}

std::string post_request(const std::string& _base_url, const std::string& _kind,
                         const std::string& _project, const std::string& _name,
                         const std::string& _body) {
  // The routes take the project before the pipeline.
  const Poco::URI uri(_base_url + "/" + _kind + "/" + _project + "/" + _name +
                      "/");
  Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST,
                                 uri.getPathEtc(),
                                 Poco::Net::HTTPMessage::HTTP_1_1);
  request.setContentType("application/json");
  request.setContentLength(static_cast<std::streamsize>(_body.size()));
  try {
    session.sendRequest(request) << _body;
    Poco::Net::HTTPResponse response;
    auto& in = session.receiveResponse(response);
    const auto status = std::to_string(static_cast<int>(response.getStatus())) +
                        " " + response.getReason();
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
      throw std::runtime_error("Status of response to prediction is not ok: " +
                               status);
    }
    std::string text;
    try {
      Poco::StreamCopier::copyToString(in, text);
    } catch (const std::exception&) {
      // What was read is the answer.
    }
    return text;
  } catch (const Poco::Exception& ex) {
    throw std::runtime_error(ex.displayText());
  }
}

}  // namespace monitor::api::engine::tests
