// A real monitor with the real engine and a small project for the browser
// tests and the page benchmarks: data frames (one holding a category that
// looks like HTML), a fitted and deployed pipeline and a finished search.
//
//   web_fixture --dist DIR [--token TEXT] [--rows N] [--features N]
//               [--frames-only 1]
//
// Prints one JSON line with the HTTP port, the sign-in address the monitor
// printed on its standard error and the names it made, then reads commands
// from standard input, one a line, until end of input; then it stops the
// monitor and its engines. The commands:
//   search              run one more small search; "searched <name>" at its end
//   fit <frame> <time>  fit and deploy a pipeline whose population is the
//                       frame, joined to itself on "id" and the time stamp
//                       column <time>; "fitted <name>"

#include <Poco/File.h>

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "monitor/MonitorProcess.hpp"
#include "monitor/api/commands/Records.hpp"
#include "monitor/api/communication/Communication.hpp"
#include "monitor/api/Data.hpp"
#include "monitor/api/engine/Engine.hpp"
#include "monitor/api/FeatureLearning.hpp"
#include "monitor/api/hyperopt/Hyperopt.hpp"
#include "monitor/api/pipeline/Pipeline.hpp"
#include "monitor/api/pipeline/Placeholder.hpp"
#include "monitor/api/Predictors.hpp"

namespace {

namespace api = monitor::api;
namespace json = monitor::api::commands::json;
using kelto::test::monitor::MonitorOptions;
using kelto::test::monitor::MonitorProcess;

struct Options {
  std::string dist;
  std::string token;
  long rows = 40;
  long features = 4;
  bool frames_only = false;
};

api::pipeline::Table upload(const MonitorProcess& _monitor,
                            const std::string& _name, const std::string& _csv,
                            const api::data::Roles& _roles) {
  const auto path = _monitor.work_dir() + "/" + _name + ".csv";
  {
    std::ofstream out(path, std::ios::binary);
    out << _csv;
  }
  api::data::RawData raw;
  raw.read(path);
  auto df = api::data::new_data_frame(_name, _roles);
  df.read_raw_data(raw, false);
  df.save();
  Poco::File(path).remove();
  return std::make_shared<api::data::DataFrame>(df);
}

struct Project {
  api::pipeline::Table population;
  api::pipeline::Table classes;
  api::pipeline::Table peripheral;
};

/// Population rows whose target is the sum of their peripheral rows' x;
/// the category "kind" holds a value that a page must show as text.
Project make_frames(const MonitorProcess& _monitor, long _rows,
                    long _features) {
  // Many features asked for need as many distinct (column, aggregation)
  // pairs: five aggregations per numerical column of the peripheral table.
  const bool many = _features > 10;
  // (with a margin: the learner drops pairs that give equal features).
  const long columns = many ? (_features * 13 / 10 + 4) / 5 : 1;
  std::ostringstream pop;
  std::ostringstream cls;
  std::ostringstream per;
  pop << "id,kind,y\n";
  cls << "id,kind,y\n";
  per << "id";
  for (long c = 0; c < columns; ++c)
    per << ",x" << (c == 0 ? "" : std::to_string(c));
  per << "\n";
  const char* kinds[] = {"north", "south", "<img src=x onerror=alert(1)>"};
  for (long id = 1; id <= _rows; ++id) {
    int sum = 0;
    for (int j = 0; j <= id % 4; ++j) {
      const int x = static_cast<int>((id * 7 + j * 3) % 10);
      sum += x;
      per << id << "," << x;
      for (long c = 1; c < columns; ++c)
        per << "," << (id * (c + 3) + j * c) % (c + 11);
      per << "\n";
    }
    // A part that the peripheral rows do not explain keeps the learner
    // finding new features when many are asked for.
    const long noise = many ? (id * 7919 + id * id * 104729) % 97 : 0;
    pop << id << ",\"" << kinds[id % 3] << "\"," << sum + noise << "\n";
    cls << id << ",\"" << kinds[id % 3] << "\"," << (sum > 12 ? 1 : 0) << "\n";
  }
  api::data::Roles pop_roles;
  pop_roles.join_key = {"id"};
  pop_roles.categorical = {"kind"};
  pop_roles.target = {"y"};
  api::data::Roles per_roles;
  per_roles.join_key = {"id"};
  per_roles.numerical = {"x"};
  for (long c = 1; c < columns; ++c)
    per_roles.numerical.push_back("x" + std::to_string(c));
  Project p;
  p.population = upload(_monitor, "POPULATION", pop.str(), pop_roles);
  if (_rows <= 1000)
    p.classes = upload(_monitor, "CLASSES", cls.str(), pop_roles);
  p.peripheral = upload(_monitor, "PERIPHERAL", per.str(), per_roles);
  return p;
}

/// A pipeline over a frame of the project (an uploaded one, say): the
/// frame's rows joined to its earlier rows of the same "id".
std::string fit_frame(const std::string& _frame, const std::string& _time) {
  // The engine finds the frame by its name; its roles are the engine's.
  auto handle = api::data::new_data_frame(_frame, api::data::Roles());
  const auto df = std::make_shared<api::data::DataFrame>(handle);
  api::pipeline::Placeholder pop("population");
  const api::pipeline::Placeholder per("peripheral");
  pop.join(per, "id", "id", _time, _time, "", 0, 0, false, "many-to-many");
  auto p = api::pipeline::new_pipeline(pop, {per});
  auto learner = api::featurelearning::new_kite_span();
  learner.aggregation_ =
      api::featurelearning::Aggregations{"COUNT", "SUM", "AVG"};
  learner.min_df_ = 1;
  learner.num_features_ = 2;
  learner.num_threads_ = 2;
  learner.loss_function_ = "SquareLoss";
  p.add_feature_learner(learner);
  p.add_predictor(api::predictors::new_linear_regression());
  p.fit(nullptr, df, {df});
  p.deploy(true);
  return p.name();
}

api::pipeline::Pipeline make_pipeline(long _features, bool _classify = false) {
  api::pipeline::Placeholder pop(_classify ? "CLASSES" : "POPULATION");
  const api::pipeline::Placeholder per("PERIPHERAL");
  pop.join(per, "id", "id", "", "", "", 0, 0, false, "many-to-many");
  auto p = api::pipeline::new_pipeline(pop, {per});
  auto learner = api::featurelearning::new_kite_span();
  learner.aggregation_ =
      api::featurelearning::Aggregations{"COUNT", "SUM", "AVG", "MAX", "MIN"};
  learner.min_df_ = 1;
  learner.num_features_ = _features;
  learner.num_threads_ = 2;
  learner.loss_function_ = _classify ? "CrossEntropyLoss" : "SquareLoss";
  p.add_feature_learner(learner);
  p.add_predictor(_classify ? api::predictors::new_logistic_regression()
                            : api::predictors::new_linear_regression());
  return p;
}

std::string run_search(const Project& _p, std::int64_t _n_iter) {
  api::commands::Space space;
  // Seven points: no search of the fixture needs to repeat one.
  space.feature_learners_ = {json::parse_object(R"({"num_features_":[2,8]})")};
  auto search = api::hyperopt::new_gaussian_hyperparameter_search(
      api::hyperopt::Space(), make_pipeline(4), _n_iter, "rmse");
  auto cmd = search.cmd();
  cmd.param_space_ = space;
  api::hyperopt::GaussianHyperparameterSearch s(cmd, search.port());
  s.ratio_iter(0.5);
  s.fit(nullptr, _p.population, _p.population, {_p.peripheral});
  return s.name();
}

int run(const Options& _o) {
  MonitorOptions options;
  options.engine = "kelto-engine";
  if (!_o.token.empty()) options.args = {"-token=" + _o.token};
  MonitorProcess monitor(options);
  if (!_o.dist.empty() &&
      ::symlink(_o.dist.c_str(), (monitor.root() + "/dist").c_str()) != 0) {
    std::cerr << "could not link " << _o.dist << " into " << monitor.root()
              << "\n";
    return 1;
  }
  api::communication::tcp_port = monitor.tcp_port();
  api::engine::set_project("demo");
  const auto project = make_frames(monitor, _o.rows, _o.features);

  std::string pipeline, classifier, search;
  if (!_o.frames_only) {
    auto pipe = make_pipeline(_o.features);
    pipe.fit(nullptr, project.population, {project.peripheral});
    pipe.score(nullptr, project.population, {project.peripheral});
    // Scored on other data as well: the pipeline was still fitted on
    // POPULATION.
    if (project.classes) {
      pipe.score(nullptr, project.classes, {project.peripheral});
    }
    pipe.deploy(true);
    pipeline = pipe.name();
    if (_o.features <= 10) {
      search = run_search(project, 4);
      auto cls = make_pipeline(4, true);
      cls.fit(nullptr, project.classes, {project.peripheral});
      cls.score(nullptr, project.classes, {project.peripheral});
      classifier = cls.name();
    }
  }

  // The address with the token, as the monitor printed it at its start.
  std::string signin;
  {
    const auto err = monitor.err();
    const auto at = err.find("#/token/");
    const auto begin =
        at == std::string::npos ? std::string::npos : err.rfind("http", at);
    if (begin != std::string::npos) {
      const auto end = err.find_first_of(" \n\r\"", at);
      signin = err.substr(
          begin, end == std::string::npos ? std::string::npos : end - begin);
    }
  }
  std::cout << "{\"http\":" << monitor.http_port() << ",\"signin\":\"" << signin
            << "\""
            << ",\"tcp\":" << monitor.tcp_port() << ",\"project\":\"demo\""
            << ",\"pipeline\":\"" << pipeline << "\",\"search\":\"" << search
            << "\",\"classifier\":\"" << classifier << "\",\"root\":\""
            << monitor.root() << "\"}" << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "search") {
      const auto name = run_search(project, 6);
      std::cout << "searched " << name << std::endl;
    } else if (line.rfind("fit ", 0) == 0) {
      std::istringstream words(line.substr(4));
      std::string frame, time;
      words >> frame >> time;
      try {
        const auto name = fit_frame(frame, time);
        std::cout << "fitted " << name << std::endl;
      } catch (const std::exception& ex) {
        std::cout << "failed " << ex.what() << std::endl;
      }
    }
  }
  api::engine::shutdown();
  monitor.wait(std::chrono::seconds(20));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--dist") {
      o.dist = value;
    } else if (key == "--token") {
      o.token = value;
    } else if (key == "--rows") {
      o.rows = std::stol(value);
    } else if (key == "--frames-only") {
      o.frames_only = value == "1";
    } else if (key == "--features") {
      o.features = std::stol(value);
    } else {
      std::cerr << "unknown option " << key << "\n";
      return 2;
    }
  }
  try {
    return run(o);
  } catch (const std::exception& ex) {
    std::cerr << "web_fixture: " << ex.what() << "\n";
    return 1;
  }
}
