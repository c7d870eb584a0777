// The form routes against the real monitor and the real engine: a CSV
// file uploaded as a data frame, searches launched, checked, capped and
// cancelled from a pipeline, and a packed project unpacked as a new one.

#include "monitor/pages/PagesWithEngine.hpp"

#include <algorithm>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace kelto::test::monitor {
namespace {

/// The "name" of a route's JSON answer.
std::string answered_name(const HttpReply& _r) {
  try {
    Poco::JSON::Parser parser;
    return parser.parse(_r.body)
        .extract<Poco::JSON::Object::Ptr>()
        ->getValue<std::string>("name");
  } catch (const std::exception&) {
    return "";
  }
}

/// The note (the last cell: "running" or "") of the search's row in a
/// "/gethyperopttable/" answer; nothing when the search has no row.
std::optional<std::string> note_of(const std::string& _table,
                                   const std::string& _search) {
  try {
    Poco::JSON::Parser parser;
    const auto rows =
        parser.parse(_table).extract<Poco::JSON::Object::Ptr>()->getArray(
            "data");
    for (std::size_t i = 0; rows && i < rows->size(); ++i) {
      const auto row = rows->getArray(static_cast<unsigned int>(i));
      if (row && row->size() == 5 &&
          row->getElement<std::string>(0) == _search) {
        return row->getElement<std::string>(4);
      }
    }
  } catch (const std::exception&) {
    // Not a table of searches: no row.
  }
  return std::nullopt;
}

TEST_F(PagesWithEngine, ACsvFileBecomesADataFrameWithTheRolesOfTheForm) {
  const int port = start_project(*monitor_, "p1");
  ASSERT_GT(port, 0) << monitor_->err();
  const std::string body =
      R"({"project":"p1","name":"csv","roles":{"numerical":["n"],)"
      R"("categorical":["c"]},"csv":"n,c,skipped\n1,a,x\n2.5,\"b,c\",y\n"})";
  const auto r = http(http_, "POST", "/uploaddataframe/", {}, body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(answered_name(r), "csv");
  EXPECT_TRUE(eventually(http_, "/getnumrows/p1",
                         "{\"labels\":[\"csv\"],\"data\":[[2]]}"));
  EXPECT_EQ(get(http_, "/getdataframedata/p1/csv"),
            "{\"ColNames\":[\"c\",\"n\"],\"Roles\":[\"categorical\","
            "\"numerical\"],\"Units\":[\"\",\"\"]}");
  const auto content =
      get(http_, "/getdataframecontent/p1/csv/draw=1&length=5&start=0");
  EXPECT_NE(content.find("b,c"), std::string::npos) << content;

  // Refused with the cause, and no frame is made: what the sender can mend
  // (the request, the CSV, what the engine refuses of the data) with 400.
  const std::vector<std::tuple<std::string, int, std::string>> bad = {
      {R"({"project":"p1","name":"../x","roles":{},"csv":"n\n1\n"})", 400,
       "Invalid data frame name '../x'"},
      {R"({"project":"p1","name":"","roles":{},"csv":"n\n1\n"})", 400,
       "The data frame name is empty"},
      {R"({"project":"p1","name":"y","csv":"n\n1\n"})", 400, "'roles'"},
      {R"({"project":"p1","name":"y","roles":{"numerical":["n","n"]},)"
       R"("csv":"n\n1\n"})",
       400, "Duplicate column"},
      {R"({"project":"p1","name":"y","roles":{"numerical":["n"]},)"
       R"("csv":"n,m\n1\n"})",
       400, "line"},
      {R"({"project":"p1","name":"y","roles":{"numerical":["m"]},)"
       R"("csv":"n\n1\n"})",
       400, "Column named 'm' not found"},
      // A target without a value, in a file of customers.
      {R"({"project":"p1","name":"y","roles":{"join_key":["id"],)"
       R"("target":["churn"]},"csv":"id,churn\nc1,1\nc2,\nc1,0\n"})",
       400, "target column 'churn' (row 2)"},
      // A time stamp in none of the formats given.
      {R"({"project":"p1","name":"y","roles":{"time_stamp":["ts"]},)"
       R"("time_formats":["%Y-%m-%d %H:%M"],)"
       R"("csv":"ts\n2024-03-01 09:15\n01/03/2024 10:40\n"})",
       400, "row 2: '01/03/2024 10:40'"},
      // A role the engine does not know, as the Python client spells it
      // and misspelt: no frame without columns.
      {R"({"project":"p1","name":"y","roles":{"targets":["churn"]},)"
       R"("csv":"churn\n1\n"})",
       400, "Unknown role 'targets': the roles are 'categorical', 'join_key'"},
      {R"({"project":"p1","name":"y","roles":{"numerical":["n"],)"
       R"("flavour":["n"]},"csv":"n\n1\n"})",
       400, "Unknown role 'flavour'"},
      // One name twice in the header.
      {R"({"project":"p1","name":"y","roles":{"numerical":["a"]},)"
       R"("csv":"a,a\n1,2\n"})",
       400, "names the column 'a' twice"},
      // No JSON at all, as /launchhyperopt/ answers it.
      {"project=p1&name=y", 400, "JSON"},
      {R"({"project":"p1","name":"y","roles":{"numerical":["n"]})", 400,
       "JSON"},
      {R"({"project":"nope","name":"y","roles":{},"csv":"n\n1\n"})", 500,
       "nope"},
  };
  for (const auto& [text, status, message] : bad) {
    const auto refused = http(http_, "POST", "/uploaddataframe/", {}, text);
    EXPECT_EQ(refused.status, status) << text << " -> " << refused.body;
    EXPECT_NE(refused.body.find(message), std::string::npos)
        << text << " -> " << refused.body;
  }
  EXPECT_EQ(get(http_, "/getnumrows/p1"),
            "{\"labels\":[\"csv\"],\"data\":[[2]]}");
}

// An upload onto the name of a frame that the project holds (in memory,
// saved, or both) is refused unless it says "replace": true; the frame
// stays as it was.
TEST_F(PagesWithEngine, AnUploadOntoAnExistingNameReplacesOnlyWhenItSaysSo) {
  const int port = start_project(*monitor_, "p1");
  ASSERT_GT(port, 0) << monitor_->err();
  const auto body = [](const std::string& _name, const std::string& _rows,
                       const std::string& _more = "") {
    return R"({"project":"p1","name":")" + _name +
           R"(","roles":{"numerical":["n"]},"csv":"n\n)" + _rows + "\"" +
           _more + "}";
  };
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += std::to_string(i) + "\\n";
  // "weather" in memory only, "archive" saved only, "both" both.
  for (const char* name : {"weather", "archive", "both"}) {
    const auto made =
        http(http_, "POST", "/uploaddataframe/", {}, body(name, fifty));
    ASSERT_EQ(made.status, 200) << made.body;
  }
  ASSERT_EQ(http(http_, "POST", "/savedataframe/p1/archive").status, 204);
  ASSERT_EQ(http(http_, "POST", "/savedataframe/p1/both").status, 204);
  ASSERT_EQ(
      http(http_, "POST", "/deletedataframefrommemonly/p1/archive").status,
      204);
  const std::string before =
      "{\"labels\":[\"both\",\"weather\"],\"data\":[[50,50]]}";
  ASSERT_TRUE(eventually(http_, "/getnumrows/p1", before))
      << get(http_, "/getnumrows/p1");

  const std::vector<std::tuple<std::string, std::string, int, std::string>>
      cases = {
          {"weather", "", 409, "(loaded)"},
          {"archive", "", 409, "(saved)"},
          {"both", "", 409, "(loaded and saved)"},
          {"weather", ",\"replace\":false", 409, "\"replace\": true"},
          {"weather", ",\"replace\":null", 409, "Upload under another name"},
          {"weather", ",\"replace\":\"yes\"", 400, "'replace' must be"},
          {"weather", ",\"replace\":1", 400, "'replace' must be"},
      };
  for (const auto& [name, more, status, message] : cases) {
    const auto r = http(http_, "POST", "/uploaddataframe/", {},
                        body(name, "1\\n2\\n3", more));
    EXPECT_EQ(r.status, status) << name << more << " -> " << r.body;
    if (status == 409) {
      EXPECT_EQ(r.body.rfind("A data frame '" + name +
                                 "' exists in project "
                                 "'p1' (",
                             0),
                0u)
          << r.body;
    }
    EXPECT_NE(r.body.find(message), std::string::npos)
        << name << more << " -> " << r.body;
  }
  EXPECT_EQ(get(http_, "/getnumrows/p1"), before);
  EXPECT_EQ(get(http_, "/getprojectdataframes/p1"),
            "{\"data\":[[\"archive\",\"\"],[\"both\",\"\"]]}");

  // Said so, each is replaced by the upload's three rows.
  for (const char* name : {"weather", "archive", "both"}) {
    const auto r = http(http_, "POST", "/uploaddataframe/", {},
                        body(name, "1\\n2\\n3", ",\"replace\":true"));
    EXPECT_EQ(r.status, 200) << name << " -> " << r.body;
  }
  EXPECT_TRUE(eventually(
      http_, "/getnumrows/p1",
      "{\"labels\":[\"archive\",\"both\",\"weather\"],\"data\":[[3,3,3]]}"))
      << get(http_, "/getnumrows/p1");
  // A new name needs no flag.
  const auto fresh =
      http(http_, "POST", "/uploaddataframe/", {}, body("fresh", "1\\n2"));
  EXPECT_EQ(fresh.status, 200) << fresh.body;
}

TEST_F(PagesWithEngine, ASearchLaunchedFromAPipelineRunsItsIterations) {
  const int port = start_project(*monitor_, "p1");
  ASSERT_GT(port, 0) << monitor_->err();
  std::string pipeline;
  try {
    pipeline = fit_small_pipeline(port);
  } catch (const std::exception& ex) {
    FAIL() << "fit: " << ex.what();
  }
  const auto launch = [&](const std::string& _space, int _n_iter,
                          const std::string& _pipeline) {
    return http(http_, "POST", "/launchhyperopt/", {},
                "{\"project\":\"p1\",\"pipeline\":\"" + _pipeline +
                    "\",\"n_iter\":" + std::to_string(_n_iter) +
                    ",\"score\":\"rmse\",\"population_training\":\"pop\","
                    "\"population_validation\":\"pop\",\"peripheral\":"
                    "[\"per\"],\"space\":" +
                    _space + "}");
  };
  const auto r =
      launch(R"({"feature_learners_":[{"num_features_":[2,5]}]})", 2, pipeline);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto search = answered_name(r);
  ASSERT_FALSE(search.empty()) << r.body;
  // The answer comes at once; the search shows in the list and ends with
  // one fitted pipeline per iteration.
  bool listed = false;
  for (int i = 0; i < 50 && !listed; ++i) {
    listed =
        get(http_, "/gethyperopttable/p1").find(search) != std::string::npos;
    if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(listed) << get(http_, "/gethyperopttable/p1");
  std::size_t evaluations = 0;
  for (int i = 0; i < 600 && evaluations < 2; ++i) {
    const auto rows =
        get(http_, "/getfittedpipelinesdata/p1/tag=hyperopt-" + search);
    evaluations = 0;
    for (auto at = rows.find("[\""); at != std::string::npos;
         at = rows.find("[\"", at + 1)) {
      ++evaluations;
    }
    if (evaluations < 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  EXPECT_EQ(evaluations, 2u) << monitor_->err();
  // Its last pipeline is fitted before the search ends; once it ends it
  // keeps its row, no longer "running".
  std::optional<std::string> note;
  for (int i = 0; i < 600 && note != ""; ++i) {
    note = note_of(get(http_, "/gethyperopttable/p1"), search);
    if (note != "") std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(note, std::optional<std::string>(""))
      << get(http_, "/gethyperopttable/p1");

  // Refused before anything is registered; a request the client can mend
  // with 400.
  const auto before = get(http_, "/gethyperopttable/p1");
  EXPECT_EQ(launch("{}", 0, pipeline).status, 400);
  const auto no_space = http(
      http_, "POST", "/launchhyperopt/", {},
      "{\"project\":\"p1\",\"pipeline\":\"" + pipeline + "\",\"n_iter\":2}");
  EXPECT_EQ(no_space.status, 400);
  EXPECT_NE(no_space.body.find("space"), std::string::npos) << no_space.body;
  const auto bad_name = launch("{}", 2, "../p");
  EXPECT_EQ(bad_name.status, 400);
  EXPECT_NE(bad_name.body.find("Invalid pipeline name"), std::string::npos)
      << bad_name.body;
  EXPECT_EQ(launch("{}", 2, "nosuch").status, 400);
  EXPECT_EQ(get(http_, "/gethyperopttable/p1"), before);
}

TEST_F(PagesWithEngine, SearchRequestsAreCheckedWholeCappedAndCancellable) {
  const int port = start_project(*monitor_, "p1");
  ASSERT_GT(port, 0) << monitor_->err();
  std::string pipeline;
  try {
    pipeline = fit_small_pipeline(port);
  } catch (const std::exception& ex) {
    FAIL() << "fit: " << ex.what();
  }
  const auto launch = [&](const std::string& _space, const std::string& _n_iter,
                          const std::string& _more = "") {
    return http(http_, "POST", "/launchhyperopt/", {},
                "{\"project\":\"p1\",\"pipeline\":\"" + pipeline +
                    "\",\"n_iter\":" + _n_iter +
                    ",\"score\":\"rmse\",\"population_training\":\"pop\","
                    "\"population_validation\":\"pop\",\"peripheral\":"
                    "[\"per\"],\"space\":" +
                    _space + _more + "}");
  };
  const std::string fine = R"({"feature_learners_":[{"num_features_":[2,5]}]})";
  const auto before = get(http_, "/gethyperopttable/p1");
  // Refused, with the cause, before anything is registered.
  const std::vector<
      std::tuple<std::string, std::string, std::string, std::string>>
      refused = {
          {fine, "1000000000000", "", "at most 10000"},
          {fine, "0", "", "at least 2"},
          // One iteration cannot run: the search needs two random points.
          {fine, "1", "", "give n_iter 2 or more"},
          {fine, "\"5\"", "", "'n_iter'"},
          {fine, "2.5", "", "'n_iter'"},
          {fine, "2", ",\"n_iters\":3", "Unknown key 'n_iters'"},
          {R"({"learners_":[{"num_features_":[2,5]}]})", "2", "",
           "Unknown list 'learners_'"},
          {R"({"feature_learners_":[{"num_featurez_":[2,5]}]})", "2", "",
           "'num_featurez_' is no numeric hyperparameter"},
          {R"({"feature_learners_":[{"num_features_":["2","5"]}]})", "2", "",
           "must be two numbers"},
          {R"({"feature_learners_":[{"num_features_":[2]}]})", "2", "",
           "must be two numbers"},
          {R"({"feature_learners_":[{"num_features_":[2,1000000000]}]})", "2",
           "", "must lie within"},
          {R"({"feature_learners_":[{"num_features_":[5,2]}]})", "2", "",
           "low end first"},
          {R"({"feature_learners_":[{"num_features_":[2,5.5]}]})", "2", "",
           "whole numbers"},
          {R"({"feature_learners_":[{},{"num_features_":[2,5]}]})", "2", "",
           "holds 2 ranges"},
      };
  // Each a refusal the client can mend: 400.
  for (const auto& [space, n_iter, more, message] : refused) {
    const auto r = launch(space, n_iter, more);
    EXPECT_EQ(r.status, 400) << space << " " << n_iter << more;
    EXPECT_NE(r.body.find(message), std::string::npos)
        << space << " " << n_iter << more << " -> " << r.body;
  }
  // Bodies and paths the client can mend, each answered 400 with what to
  // do.
  const auto with_pipeline = [&](const std::string& _pipeline,
                                 const std::string& _peripheral = "\"per\"") {
    return "{\"project\":\"p1\",\"pipeline\":\"" + _pipeline +
           "\",\"n_iter\":2,\"score\":\"rmse\",\"population_training\":"
           "\"pop\",\"population_validation\":\"pop\",\"peripheral\":[" +
           _peripheral + "],\"space\":" + fine + "}";
  };
  const std::vector<std::tuple<std::string, std::string, std::string>>
      mendable = {
          {"/launchhyperopt/",
           "{\"project\":\"p1\",\"n_iter\":2,"
           "\"colour\":\"red\"}",
           "Unknown key 'colour'"},
          {"/launchhyperopt/", "", "must be a JSON object"},
          {"/launchhyperopt/", "project=p1&n_iter=2", "must be a JSON object"},
          {"/launchhyperopt/", "[1, 2]", "must be a JSON object"},
          {"/launchhyperopt/", with_pipeline("../p"), "Choose a plain name"},
          {"/launchhyperopt/", with_pipeline("nosuch"),
           "No pipeline 'nosuch' to search over in project 'p1'"},
          {"/launchhyperopt/", with_pipeline(pipeline, R"("per", "nosuch")"),
           "No data frame 'nosuch' in project 'p1' is in memory"},
          {"/cancelhyperopt/p1/", "", "name is empty. Choose a plain name"},
          {"/cancelhyperopt/p1/nosuch/more", "", "with nothing after"},
          {"/cancelhyperopt/p1/" + std::string(5000, 'n'), "", "bytes long"},
      };
  for (const auto& [route, body, message] : mendable) {
    const auto r = http(http_, "POST", route, {}, body);
    EXPECT_EQ(r.status, 400) << route.substr(0, 40) << " " << body;
    EXPECT_NE(r.body.find(message), std::string::npos)
        << route.substr(0, 40) << " " << body << " -> " << r.body;
  }
  EXPECT_EQ(get(http_, "/gethyperopttable/p1"), before);

  // Two searches run at once in a project (the default); a third waits
  // for one of them to end.
  const auto first = launch(fine, "5000");
  ASSERT_EQ(first.status, 200) << first.body;
  const auto second = launch(fine, "5000");
  ASSERT_EQ(second.status, 200) << second.body;
  const auto third = launch(fine, "2");
  EXPECT_EQ(third.status, 409);
  EXPECT_NE(third.body.find("maxSearchesPerProject"), std::string::npos)
      << third.body;

  // Cancelled, each ends after the evaluation it is at.
  for (const auto& r : {first, second}) {
    const auto name = answered_name(r);
    const auto cancel = http(http_, "POST", "/cancelhyperopt/p1/" + name);
    EXPECT_EQ(cancel.status, 204) << cancel.body;
  }
  bool ended = false;
  for (int i = 0; i < 600 && !ended; ++i) {
    const auto again =
        http(http_, "POST", "/cancelhyperopt/p1/" + answered_name(first));
    const auto other =
        http(http_, "POST", "/cancelhyperopt/p1/" + answered_name(second));
    ended = again.status == 409 && other.status == 409;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(ended) << monitor_->err();
  const auto unknown = http(http_, "POST", "/cancelhyperopt/p1/nosuch");
  EXPECT_EQ(unknown.status, 409);
  EXPECT_NE(unknown.body.find("No hyperparameter search 'nosuch'"),
            std::string::npos)
      << unknown.body;
  const auto no_name = http(http_, "POST", "/cancelhyperopt/p1");
  EXPECT_EQ(no_name.status, 400);
  EXPECT_EQ(no_name.body, "Expected 2 variables, got 1");
  // Places are free again.
  const auto later = launch(fine, "2");
  EXPECT_EQ(later.status, 200) << later.body;
}

/// The evaluations of a "/gethyperoptevaluations/" answer and its flags.
struct SearchState {
  std::size_t evaluations = 0;
  bool running = false;
  bool cancelled = false;
};

SearchState state_of(const std::string& _answer) {
  SearchState s;
  try {
    Poco::JSON::Parser parser;
    const auto obj = parser.parse(_answer).extract<Poco::JSON::Object::Ptr>();
    s.evaluations = obj->getArray("evaluations")->size();
    s.running = obj->getValue<bool>("running");
    s.cancelled = obj->has("cancelled") && obj->getValue<bool>("cancelled");
  } catch (const std::exception&) {
    // No search: nothing.
  }
  return s;
}

/// The row of the search in a "/gethyperopttable/" answer, as texts.
std::vector<std::string> row_of(const std::string& _table,
                                const std::string& _search) {
  try {
    Poco::JSON::Parser parser;
    const auto rows =
        parser.parse(_table).extract<Poco::JSON::Object::Ptr>()->getArray(
            "data");
    for (std::size_t i = 0; rows && i < rows->size(); ++i) {
      const auto row = rows->getArray(static_cast<unsigned int>(i));
      if (!row || row->size() == 0 ||
          row->getElement<std::string>(0) != _search) {
        continue;
      }
      std::vector<std::string> out;
      for (std::size_t j = 0; j < row->size(); ++j) {
        out.push_back(row->get(static_cast<unsigned int>(j)).toString());
      }
      return out;
    }
  } catch (const std::exception&) {
    // Not a table of searches: no row.
  }
  return {};
}

/// Launches on "p1" a search of 5000 iterations over the pipeline's number
/// of features, one that runs until it is cancelled; the route's answer.
HttpReply launch_long_search(int _http, const std::string& _pipeline) {
  return http(
      _http, "POST", "/launchhyperopt/", {},
      "{\"project\":\"p1\",\"pipeline\":\"" + _pipeline +
          "\",\"n_iter\":5000,\"score\":\"rmse\",\"population_training\":"
          "\"pop\",\"population_validation\":\"pop\",\"peripheral\":[\"per\"],"
          "\"space\":{\"feature_learners_\":[{\"num_features_\":[2,5]}]}}");
}

/// Waits (bounded) until the search of the evaluations route has made at
/// least _least evaluations.
void wait_for_evaluations(int _http, const std::string& _route,
                          std::size_t _least) {
  for (int i = 0; i < 600 && state_of(get(_http, _route)).evaluations < _least;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

/// The search's row in the table of "p1" once it is marked "cancelled"
/// (waited for, bounded); the row seen last otherwise.
std::vector<std::string> cancelled_row(int _http, const std::string& _name) {
  std::vector<std::string> row;
  for (int i = 0; i < 600 && (row.size() < 5 || row[4] != "cancelled"); ++i) {
    row = row_of(get(_http, "/gethyperopttable/p1"), _name);
    if (row.size() < 5 || row[4] != "cancelled") {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  return row;
}

// A search cancelled from the pages keeps its row, marked "cancelled", with
// the evaluations it made and its best so far; it is saved in the project
// and is there again after the engine and then the monitor restart.
TEST_F(PagesWithEngine, ACancelledSearchStaysWithItsEvaluationsAcrossRestarts) {
  const int port = start_project(*monitor_, "p1");
  ASSERT_GT(port, 0) << monitor_->err();
  std::string pipeline;
  try {
    pipeline = fit_small_pipeline(port);
  } catch (const std::exception& ex) {
    FAIL() << "fit: " << ex.what();
  }
  const auto launched = launch_long_search(http_, pipeline);
  ASSERT_EQ(launched.status, 200) << launched.body;
  const auto name = answered_name(launched);
  const auto evaluations_route = "/gethyperoptevaluations/p1/" + name;
  // Cancelled once it has made two evaluations.
  wait_for_evaluations(http_, evaluations_route, 2);
  ASSERT_GE(state_of(get(http_, evaluations_route)).evaluations, 2u)
      << monitor_->err();
  ASSERT_EQ(http(http_, "POST", "/cancelhyperopt/p1/" + name).status, 204);
  const auto row = cancelled_row(http_, name);
  ASSERT_EQ(row.size(), 5u) << get(http_, "/gethyperopttable/p1");
  EXPECT_EQ(row[4], "cancelled");
  EXPECT_EQ(row[1], "rmse");
  EXPECT_FALSE(row[2].empty());
  const auto state = state_of(get(http_, evaluations_route));
  EXPECT_TRUE(state.cancelled);
  EXPECT_FALSE(state.running);
  // One evaluation per pipeline it fitted, the best among them.
  const auto fitted =
      get(http_, "/getfittedpipelinesdata/p1/tag=hyperopt-" + name);
  EXPECT_NE(fitted.find(row[3]), std::string::npos) << fitted;
  std::size_t pipelines = 0;
  for (auto at = fitted.find("[\""); at != std::string::npos;
       at = fitted.find("[\"", at + 1)) {
    ++pipelines;
  }
  EXPECT_EQ(state.evaluations, pipelines) << fitted;
  EXPECT_TRUE(Poco::File(monitor_->projects_dir() + "/p1/hyperopts/" + name +
                         "/obj.json")
                  .exists());
  const auto table = get(http_, "/gethyperopttable/p1");
  const auto evaluations = get(http_, evaluations_route);

  // The engine restarts: the search is loaded again, as it was.
  const auto restarted = monitor_->command("restartproject", "\"p1\"");
  ASSERT_NE(std::find(restarted.begin(), restarted.end(), "Success!"),
            restarted.end());
  EXPECT_TRUE(eventually(http_, "/gethyperopttable/p1", table))
      << get(http_, "/gethyperopttable/p1");
  EXPECT_EQ(get(http_, evaluations_route), evaluations);

  // The monitor restarts on the same folder.
  const auto root = monitor_->root();
  ASSERT_TRUE(monitor_->signal(SIGINT).has_value());
  MonitorOptions options;
  options.engine = "kelto-engine";
  options.root = root;
  MonitorProcess again(options);
  const auto started = again.command("setproject", "\"p1\"");
  ASSERT_NE(std::find(started.begin(), started.end(), "Success!"),
            started.end())
      << again.err();
  EXPECT_TRUE(eventually(again.http_port(), "/gethyperopttable/p1", table))
      << get(again.http_port(), "/gethyperopttable/p1");
  EXPECT_EQ(get(again.http_port(), evaluations_route), evaluations);
}

// A running search is not deleted; once cancelled it is, from the engine,
// the list and the project's folder, also after a restart, while the
// pipelines it fitted stay.
TEST_F(PagesWithEngine, ASearchIsDeletedOnceItStopsAndItsPipelinesStay) {
  const int port = start_project(*monitor_, "p1");
  ASSERT_GT(port, 0) << monitor_->err();
  std::string pipeline;
  try {
    pipeline = fit_small_pipeline(port);
  } catch (const std::exception& ex) {
    FAIL() << "fit: " << ex.what();
  }
  const auto launched = launch_long_search(http_, pipeline);
  ASSERT_EQ(launched.status, 200) << launched.body;
  const auto name = answered_name(launched);
  const auto evaluations_route = "/gethyperoptevaluations/p1/" + name;
  wait_for_evaluations(http_, evaluations_route, 1);
  ASSERT_TRUE(state_of(get(http_, evaluations_route)).running)
      << monitor_->err();
  const auto refused = http(http_, "POST", "/deletehyperopt/p1/" + name);
  EXPECT_EQ(refused.status, 500);
  EXPECT_NE(refused.body.find("is running: cancel it"), std::string::npos)
      << refused.body;

  ASSERT_EQ(http(http_, "POST", "/cancelhyperopt/p1/" + name).status, 204);
  const auto row = cancelled_row(http_, name);
  ASSERT_EQ(row.size(), 5u) << get(http_, "/gethyperopttable/p1");
  const auto folder = monitor_->projects_dir() + "/p1/hyperopts/" + name;
  ASSERT_TRUE(Poco::File(folder).exists());
  const auto fitted =
      get(http_, "/getfittedpipelinesdata/p1/tag=hyperopt-" + name);

  const auto deleted = http(http_, "POST", "/deletehyperopt/p1/" + name);
  EXPECT_EQ(deleted.status, 204) << deleted.body;
  // The engine told the monitor before it answered.
  EXPECT_TRUE(row_of(get(http_, "/gethyperopttable/p1"), name).empty())
      << get(http_, "/gethyperopttable/p1");
  EXPECT_EQ(state_of(get(http_, evaluations_route)).evaluations, 0u);
  EXPECT_FALSE(Poco::File(folder).exists());
  EXPECT_EQ(get(http_, "/getfittedpipelinesdata/p1/tag=hyperopt-" + name),
            fitted);
  const auto again = http(http_, "POST", "/deletehyperopt/p1/" + name);
  EXPECT_EQ(again.status, 500);
  EXPECT_EQ(again.body, "'" + name + "' not found. ");

  // After the engine restarts it is not loaded again.
  const auto restarted = monitor_->command("restartproject", "\"p1\"");
  ASSERT_NE(std::find(restarted.begin(), restarted.end(), "Success!"),
            restarted.end());
  EXPECT_TRUE(eventually(
      http_, "/getfittedpipelinesdata/p1/tag=hyperopt-" + name, fitted));
  EXPECT_TRUE(row_of(get(http_, "/gethyperopttable/p1"), name).empty());
}

TEST_F(PagesWithEngine, APackedProjectUnpacksAsANewRunningProject) {
  const int port = start_project(*monitor_, "p1");
  ASSERT_GT(port, 0) << monitor_->err();
  apidata::Roles roles;
  roles.numerical = {"n"};
  upload(port, "kept", roles, "{\"n\":[1,2,3]}");
  EXPECT_EQ(http(http_, "POST", "/savedataframe/p1/kept").status, 204);

  const auto packed =
      http(http_, "POST", "/saveproject/", {}, "{\"name\":\"p1\"}");
  ASSERT_EQ(packed.status, 200) << packed.body;
  EXPECT_EQ(packed.header("Content-Type"), "application/zip");
  EXPECT_EQ(packed.header("Content-Disposition"),
            "attachment; filename=\"p1.kelto\"");
  ASSERT_EQ(packed.body.rfind("PK\x03\x04", 0), 0u);
  // The scratch file is gone.
  std::vector<std::string> names;
  Poco::File(monitor_->projects_dir()).list(names);
  for (const auto& n : names)
    EXPECT_EQ(n.rfind(".kelto-", 0), std::string::npos) << n;

  const auto unpacked =
      http(http_, "POST", "/loadproject/?name=p2",
           {{"Content-Type", "application/zip"}}, packed.body);
  ASSERT_EQ(unpacked.status, 200) << unpacked.body;
  EXPECT_EQ(answered_name(unpacked), "p2");
  EXPECT_NE(get(http_, "/listrunningprojects/").find("p2"), std::string::npos);
  EXPECT_NE(get(http_, "/getprojectdataframes/p2").find("kept"),
            std::string::npos);
  // Without a name the bundle's own one is made unique.
  const auto again = http(http_, "POST", "/loadproject/", {}, packed.body);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(answered_name(again), "p1____1");

  // Refused with the cause; nothing is left behind.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"/loadproject/?name=..", "Invalid project name"},
      {"/loadproject/?name=a%2Fb", "Invalid project name"},
      {"/loadproject/?name=p3", ""},
  };
  for (const auto& [target, message] : bad) {
    const auto refused = http(http_, "POST", target, {},
                              target == "/loadproject/?name=p3"
                                  ? std::string("not a zip archive")
                                  : packed.body);
    EXPECT_EQ(refused.status, 500) << target;
    EXPECT_NE(refused.body.find(message), std::string::npos)
        << target << " -> " << refused.body;
  }
  EXPECT_FALSE(Poco::File(monitor_->projects_dir() + "/p3").exists());
  for (const std::string body :
       {"{\"name\":\"../p1\"}", "{\"name\":\"nosuch\"}"}) {
    EXPECT_EQ(http(http_, "POST", "/saveproject/", {}, body).status, 500)
        << body;
  }
  names.clear();
  Poco::File(monitor_->projects_dir()).list(names);
  for (const auto& n : names)
    EXPECT_EQ(n.rfind(".kelto-", 0), std::string::npos) << n;
}

/// The status of a POST that announces a body of `_length` bytes and sends
/// only its first byte: a refusal comes before the body is read.
int announced_body_status(int _port, const std::string& _route,
                          std::int64_t _length, const std::string& _cookie) {
  Poco::Net::HTTPClientSession session("127.0.0.1",
                                       static_cast<Poco::UInt16>(_port));
  session.setTimeout(Poco::Timespan(30, 0));
  Poco::Net::HTTPRequest request("POST", _route, "HTTP/1.1");
  request.setHost("localhost", static_cast<Poco::UInt16>(_port));
  request.set("Cookie", _cookie);
  request.setContentLength64(_length);
  session.sendRequest(request) << "{";
  Poco::Net::HTTPResponse response;
  session.receiveResponse(response);
  return response.getStatus();
}

// The form routes sit behind the same doors as every state-changing route:
// the session, the monitor's own site and the body limits.
TEST(FormRoutes,
     TakeOnlyPostsWithASessionFromTheMonitorsOwnSiteWithinTheLimits) {
  MonitorOptions options;
  // An allowed origin opens the reading routes to that site, never these.
  options.args = {"-token=abc", "-allow-origin=evil.example"};
  options.monitor_settings =
      "\"maxRequestBody\": 4096, \"maxBundleSize\": 65536";
  MonitorProcess monitor(options);
  const int port = monitor.http_port();
  const auto cookie = cookie_pair(http(port, "GET", "/verifytoken/abc"));
  ASSERT_FALSE(cookie.empty());
  const std::string own = "http://localhost:" + std::to_string(port);
  const std::vector<std::string> routes = {"/launchhyperopt/",
                                           "/uploaddataframe/", "/saveproject/",
                                           "/loadproject/"};
  for (const auto& route : routes) {
    EXPECT_EQ(http(port, "POST", route, {}, "{}").status, 401) << route;
    const auto get_reply = http(port, "GET", route, {{"Cookie", cookie}});
    EXPECT_EQ(get_reply.status, 405) << route;
    EXPECT_EQ(get_reply.header("Allow"), "POST") << route;
    for (const Headers& foreign :
         {Headers{{"Cookie", cookie}, {"Origin", "http://evil.example"}},
          Headers{{"Cookie", cookie}, {"Sec-Fetch-Site", "cross-site"}}}) {
      EXPECT_EQ(http(port, "POST", route, foreign, "{}").status, 403) << route;
    }
    // From the page itself the route's own checks answer (a search
    // request the client can mend with 400).
    const auto admitted =
        http(port, "POST", route, {{"Cookie", cookie}, {"Origin", own}}, "{}");
    EXPECT_EQ(
        admitted.status,
        route == "/launchhyperopt/" || route == "/uploaddataframe/" ? 400 : 500)
        << route << " " << admitted.body;
  }
  // Bodies: `maxRequestBody` for the forms, `maxBundleSize` for bundles.
  for (const std::string route :
       {"/launchhyperopt/", "/uploaddataframe/", "/saveproject/"}) {
    EXPECT_EQ(announced_body_status(port, route, 8192, cookie), 413) << route;
  }
  const auto bundle = http(port, "POST", "/loadproject/?name=q",
                           {{"Cookie", cookie}}, std::string(8192, 'x'));
  EXPECT_EQ(bundle.status, 500) << bundle.body;
  EXPECT_EQ(announced_body_status(port, "/loadproject/?name=q", 70000, cookie),
            413);
  EXPECT_FALSE(Poco::File(monitor.projects_dir() + "/q").exists());
}

}  // namespace
}  // namespace kelto::test::monitor
