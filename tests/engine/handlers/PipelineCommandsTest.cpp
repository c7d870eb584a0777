// Black-box tests of the pipeline commands through the engine's TCP
// protocol, on frames read from CSV files, with the stand-in monitor.

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/Framing.hpp"
#include "support/StandInMonitor.hpp"
#include "support/TextChecks.hpp"
#include "support/OneJoinPipeline.hpp"

namespace {

namespace fs = std::filesystem;
using kelto::test::array;
using kelto::test::Connection;
using kelto::test::EngineProcess;
using kelto::test::make_cmd;
using kelto::test::parse_object;
using kelto::test::request;
using kelto::test::request_all;
using kelto::test::with_frames;

/// A population joined to one peripheral table on id, with one KiteSpan
/// learner and one predictor.
std::string pipeline_json(const std::string& _predictor,
                          const std::string& _loss = "SquareLoss") {
  // The learner counts the peripheral rows that join each population row, and the numbers expected
  // throughout these tests rest on that. The loss has to suit the predictor: the tests pair
  // LOGISTIC with "CrossEntropyLoss" and leave the default for LINEAR.
  return kelto::test::one_join_pipeline(
      "p1", _predictor,
      kelto::test::kitespan_record(R"("COUNT")", 1, 1, _loss));
}

// Without regularization the fit is plain least squares, which is why the predictions and scores
// below can be worked out by hand.
const char* const LINEAR =
    R"({"type_": "LinearRegression", "learning_rate_": 0.9, "reg_lambda_": 0.0})";

// Needs targets of 0 and 1, so load_frames is called with "1,0,1" where this one is used.
const char* const LOGISTIC =
    R"({"type_": "LogisticRegression", "learning_rate_": 0.9, "reg_lambda_": 0.0})";

class PipelineCommandsTest : public testing::Test {
 protected:
  // The CSV files go below the engine's own root, so tests that run side by side do not share
  // them.
  PipelineCommandsTest() {
    dir_ = engine_.root() + "/files";
    fs::create_directories(dir_);
  }

  /// Reads a CSV text into the frame _name with the given join key,
  /// numerical columns and targets.
  void read_csv(const std::string& _name, const std::string& _content,
                const std::vector<std::string>& _numerical,
                const std::vector<std::string>& _targets) {
    const auto fname = dir_ + "/" + _name + ".csv";
    // The unnamed stream is flushed and closed at the end of this statement; the engine would
    // otherwise be asked to read a file that may still be partly in the buffer.
    std::ofstream(fname, std::ios::binary) << _content;
    auto cmd = make_cmd("DataFrame.read_csv", _name);
    cmd->set("fnames_", array({fname}));
    cmd->set("num_lines_read_", 0);
    cmd->set("quotechar_", "\"");
    cmd->set("sep_", ",");
    cmd->set("skip_", 0);
    cmd->set("time_formats_", array({"%Y-%m-%d"}));
    cmd->set("append_", false);
    cmd->set("categorical_", array({}));
    cmd->set("join_keys_", array({"id"}));
    cmd->set("numerical_", array(_numerical));
    cmd->set("targets_", array(_targets));
    cmd->set("text_", array({}));
    cmd->set("time_stamps_", array({}));
    cmd->set("unused_floats_", array({}));
    cmd->set("unused_strings_", array({}));
    ASSERT_EQ(request(engine_.port(), *cmd), "Success!");
  }

  /// The population (targets _y) and the peripheral table.
  void load_frames(const std::string& _y = "10,0,5") {
    // Splits _y at its commas: "10,0,5" gives 10 and 0 in the loop, and the rest without a comma,
    // 5, is added after it. There must be at least three values, as at(2) throws otherwise;
    // further ones are ignored.
    std::vector<std::string> ys;
    std::string rest = _y;
    for (std::size_t pos; (pos = rest.find(',')) != std::string::npos;) {
      ys.push_back(rest.substr(0, pos));
      rest = rest.substr(pos + 1);
    }
    ys.push_back(rest);
    read_csv(
        "population",
        "id,y\n1," + ys.at(0) + "\n2," + ys.at(1) + "\n3," + ys.at(2) + "\n",
        {}, {"y"});
    // Ids 1, 2 and 3 have 2, 1 and 2 rows here, so the COUNT feature of the population is 2, 1, 2
    // in row order.
    read_csv("peripheral", "id,x\n1,5\n1,7\n2,1\n3,4\n3,9\n", {"x"}, {});
  }

  void add_pipeline(const std::string& _predictor = LINEAR,
                    const std::string& _loss = "SquareLoss") {
    const auto cmd = parse_object(pipeline_json(_predictor, _loss));
    ASSERT_EQ(request(engine_.port(), *cmd), "Success!");
  }

  /// The views of the two frames, with further keys.
  static Poco::JSON::Object::Ptr views(Poco::JSON::Object::Ptr _cmd) {
    // The frames go by the names that load_frames gives them, so that has to run before a command
    // built here can find its data.
    return with_frames(_cmd, "population", {"peripheral"});
  }

  /// Fits p1 and returns every reply.
  std::vector<std::string> fit() {
    // The replies include the "log: " lines of the training. The outcome is the last one, which is
    // why callers look at back().
    return request_all(engine_.port(), *views(make_cmd("Pipeline.fit", "p1")));
  }

  /// The transform conversation: the first command, then the transform
  /// command with these output keys.
  std::vector<std::string> transform(Connection* _conn, bool _score,
                                     bool _predict,
                                     const std::string& _df_name = "") {
    auto first = make_cmd("Pipeline.transform", "p1");
    first->set("http_request_", false);
    _conn->send_command(*first);
    // The engine answers the first command before it is given frames. With a reply other than
    // "Found!" the conversation is over, and that reply is returned alone.
    std::vector<std::string> replies = {_conn->recv_string()};
    if (replies.back() != "Found!") {
      return replies;
    }
    // The second command has the same type and name as the first, but carries the frames and says
    // what to compute.
    auto second = views(make_cmd("Pipeline.transform", "p1"));
    second->set("table_name_", "");
    second->set("df_name_", _df_name);
    second->set("score_", _score);
    second->set("predict_", _predict);
    _conn->send_command(*second);
    // On "Success!" the features, predictions or scores are still to come on this connection. The
    // caller has to read them from _conn, in the order the engine sends them.
    replies.push_back(_conn->recv_reply());
    return replies;
  }

  EngineProcess engine_;
  std::string dir_;
};

// ----------------------------------------------------------------------------

TEST_F(PipelineCommandsTest, CheckFitTransformScoreAndRefresh) {
  load_frames();
  add_pipeline();

  const auto check =
      request_all(engine_.port(), *views(make_cmd("Pipeline.check", "p1")));
  // At least three replies are needed: "Found!", "Success!" and the warnings. The check for size()
  // - 2 below relies on it.
  ASSERT_GE(check.size(), 3u) << kelto::test::to_json(*make_cmd("x", "y"));
  EXPECT_EQ(check.front(), "Found!");
  EXPECT_EQ(check.at(check.size() - 2), "Success!");
  // rfind with position 0 can only match at the start, so a result of 0 means that the text begins
  // with this prefix.
  EXPECT_EQ(check.back().rfind("{\"warnings_\":[", 0), 0u) << check.back();

  const auto fitted = fit();
  ASSERT_GE(fitted.size(), 2u);
  EXPECT_EQ(fitted.front(), "Found!");
  EXPECT_EQ(fitted.back(), "Trained pipeline.");
  // Leaves out the first and the last reply, checked above; with only these two the loop does not
  // run. Writing i + 1 < size() avoids subtracting from an unsigned size.
  for (std::size_t i = 1; i + 1 < fitted.size(); ++i) {
    EXPECT_EQ(fitted[i].rfind("log: ", 0), 0u) << fitted[i];
  }
  ASSERT_TRUE(engine_.monitor()->wait_for("postpipeline"));

  {
    Connection conn(engine_.port());
    const auto replies = transform(&conn, false, false);
    ASSERT_EQ(replies, (std::vector<std::string>{"Found!", "Success!"}));
    const auto features = kelto::test::recv_features(conn.socket());
    EXPECT_EQ(features, (std::vector<std::vector<double>>{{2}, {1}, {2}}));
  }

  {
    Connection conn(engine_.port());
    const auto replies = transform(&conn, false, true);
    ASSERT_EQ(replies, (std::vector<std::string>{"Found!", "Success!"}));
    const auto predictions = kelto::test::recv_features(conn.socket());
    ASSERT_EQ(predictions.size(), 3u);
    // The counts are 2, 1, 2 and the targets 10, 0, 5. Rows 1 and 3 share the count 2, so least
    // squares gives both the mean of 10 and 5, which is 7.5; row 2 alone has the count 1 and is
    // met exactly with 0.
    const std::vector<double> expected = {7.5, 0.0, 7.5};
    for (std::size_t i = 0; i < 3; ++i) {
      ASSERT_EQ(predictions[i].size(), 1u);
      EXPECT_NEAR(predictions[i][0], expected[i], 1e-6);
    }
  }

  {
    Connection conn(engine_.port());
    const auto replies = transform(&conn, true, false);
    ASSERT_EQ(replies, (std::vector<std::string>{"Found!", "Success!"}));
    // A second "Success!" comes before the scores when they are asked for. It has to be read
    // first, or it would be taken for the JSON text.
    EXPECT_EQ(conn.recv_string(), "Success!");
    const auto scores = parse_object(conn.recv_string());
    const auto mae = scores->getArray("mae_");
    const auto rmse = scores->getArray("rmse_");
    const auto rsquared = scores->getArray("rsquared_");
    ASSERT_TRUE(mae && rmse && rsquared);
    // The errors are 2.5, 0 and -2.5. Their mean size is 5 / 3 = 1.667, and the root of the mean
    // square is sqrt(12.5 / 3) = 2.041. The targets spread by 50 around their mean 5, so R squared
    // is 1 - 12.5 / 50 = 0.75.
    EXPECT_NEAR(mae->getElement<double>(0), 1.6666666666666667, 1e-9);
    EXPECT_NEAR(rmse->getElement<double>(0), 2.041241452319315, 1e-9);
    EXPECT_NEAR(rsquared->getElement<double>(0), 0.75, 1e-9);
  }

  const auto description = parse_object(
      request(engine_.port(), *make_cmd("Pipeline.refresh", "p1")));
  EXPECT_EQ(description->getObject("obj")->getValue<std::string>("name_"),
            "p1");
  const auto targets = description->getArray("targets");
  ASSERT_TRUE(targets);
  EXPECT_EQ(targets->getElement<std::string>(0), "y");
  // So far there has been one fit and one transform with "score_" set; the two other transforms
  // asked for no scores.
  EXPECT_EQ(description->getObject("scores")->getArray("history_")->size(), 2u);
  EXPECT_EQ(description->getObject("population_metadata")
                ->getValue<std::string>("name"),
            "population");

  const auto all =
      request_all(engine_.port(), *make_cmd("Pipeline.refresh_all", ""));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], "Success!");
  EXPECT_EQ(parse_object(all[1])->getArray("pipelines")->size(), 1u);
}

// ----------------------------------------------------------------------------

TEST_F(PipelineCommandsTest, ATransformWaitingForItsClientHoldsNoLock) {
  load_frames();
  add_pipeline();
  ASSERT_EQ(fit().back(), "Trained pipeline.");

  // A client that stops after "Found!".
  Connection stalled(engine_.port());
  // Kept in a variable because the second connection below sends the same command again.
  auto first = make_cmd("Pipeline.transform", "p1");
  first->set("http_request_", false);
  stalled.send_command(*first);
  ASSERT_EQ(stalled.recv_string(), "Found!");

  // The commands that change the project go on meanwhile.
  for (const auto& [type, name] :
       std::vector<std::pair<std::string, std::string>>{
           {"DataFrame.save", "population"}, {"Pipeline.save", "p1"}}) {
    // A save that had to wait for the stalled client could take until the engine gives that client
    // up after ten seconds. The bound of five lies below that, so such a wait fails the test.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(request(engine_.port(), *make_cmd(type, name)), "Success!")
        << type;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
        << type << " waited for the stalled transform";
  }

  // The stalled client is told, within the second frame's deadline.
  const auto start = std::chrono::steady_clock::now();
  // Blocks until the engine gives up on the client. The bound of 15 seconds leaves some room above
  // the ten that the message names.
  const auto reply = stalled.recv_string();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_NE(reply.find("did not arrive within 10 seconds"), std::string::npos)
      << reply;

  // A frame sent along, with its keys in another order than the engine's
  // own frames have them, is read with the engine's codes.
  Connection conn(engine_.port());
  conn.send_command(*first);
  ASSERT_EQ(conn.recv_string(), "Found!");
  // A data frame command may stand between "Found!" and the transform command. The frame it brings
  // has the name "population", so the transform reads it in place of the engine's own frame of
  // that name.
  auto sent = make_cmd("DataFrame.from_json", "population");
  sent->set("time_formats_", array({}));
  for (const auto* key : {"categorical_", "numerical_", "text_", "time_stamps_",
                          "unused_floats_", "unused_strings_"}) {
    sent->set(key, array({}));
  }
  sent->set("join_keys_", array({"id"}));
  sent->set("targets_", array({"y"}));
  conn.send_command(*sent);
  // The id 4 has no peripheral rows and is not in the engine's population either, so it also
  // covers a key that the join cannot match.
  conn.send_string(R"({"id": ["3", "1", "2", "4"], "y": [5, 10, 0, 1]})");
  ASSERT_EQ(conn.recv_reply(), "Success!");
  auto second = views(make_cmd("Pipeline.transform", "p1"));
  second->set("table_name_", "");
  second->set("df_name_", "");
  second->set("score_", false);
  second->set("predict_", false);
  conn.send_command(*second);
  ASSERT_EQ(conn.recv_reply(), "Success!");
  // The rows come in the order sent, 3, 1, 2, 4, with the counts 2, 2, 1 and 0. Codes mixed up
  // between the two frames would give the counts of other ids.
  EXPECT_EQ(kelto::test::recv_features(conn.socket()),
            (std::vector<std::vector<double>>{{2}, {2}, {1}, {0}}));

  // Nothing the transform saw was added to the engine's frames.
  const auto nrows =
      request_all(engine_.port(), *make_cmd("DataFrame.nrows", "population"));
  ASSERT_EQ(nrows.size(), 2u);
  // Still the three rows of the CSV file and not the four that were sent, so the frame of the
  // exchange stayed apart from the engine's own.
  EXPECT_EQ(nrows[1], "3");
}

TEST_F(PipelineCommandsTest, LogisticCurvesAnswerTheScoresArrays) {
  // Rows 1 and 3 have the target 1 and the count 2, row 2 has the target 0 and the count 1, so the
  // one feature separates the two classes.
  load_frames("1,0,1");
  add_pipeline(LOGISTIC, "CrossEntropyLoss");
  ASSERT_EQ(fit().back(), "Trained pipeline.");

  // Unscored, the curves tell the client what is missing.
  auto lift = make_cmd("Pipeline.lift_curve", "p1");
  lift->set("target_num_", 0);
  const auto before = request(engine_.port(), *lift);

  Connection conn(engine_.port());
  ASSERT_EQ(transform(&conn, true, false).back(), "Success!");
  // Scoring sends another "Success!" and then the scores. Both are read to the end of the
  // conversation before the curves are asked for.
  ASSERT_EQ(conn.recv_string(), "Success!");
  conn.recv_string();

  // The command, and the two arrays that its answer must hold; as the points of one curve, they
  // must be of the same length.
  struct Case {
    std::string type, first, second;
  };
  for (const auto& c : std::vector<Case>{
           {"Pipeline.lift_curve", "proportion_", "lift_"},
           {"Pipeline.precision_recall_curve", "precision_", "tpr_"},
           {"Pipeline.roc_curve", "fpr_", "tpr_"}}) {
    auto cmd = make_cmd(c.type, "p1");
    cmd->set("target_num_", 0);
    const auto replies = request_all(engine_.port(), *cmd);
    ASSERT_EQ(replies.size(), 2u) << c.type;
    EXPECT_EQ(replies[0], "Success!");
    const auto obj = parse_object(replies[1]);
    ASSERT_TRUE(obj->getArray(c.first)) << replies[1];
    ASSERT_TRUE(obj->getArray(c.second)) << replies[1];
    EXPECT_GT(obj->getArray(c.first)->size(), 0u) << c.type;
    EXPECT_EQ(obj->getArray(c.first)->size(), obj->getArray(c.second)->size());

    // The pipeline has one target, so 0 is the last valid index and 1 the first beyond it. The
    // message names the first array of the curve, hence c.first in the expected text.
    cmd->set("target_num_", 1);
    const auto out_of_bounds = request(engine_.port(), *cmd);
    EXPECT_EQ(out_of_bounds.rfind("target_num_ out of bounds! Got 1, but '" +
                                      c.first + "' has 1 entries.",
                                  0),
              0u)
        << out_of_bounds;
  }
  static_cast<void>(before);
}

// ----------------------------------------------------------------------------

TEST_F(PipelineCommandsTest, Messages) {
  load_frames();

  // An unknown pipeline: no "Found!".
  EXPECT_EQ(fit(), (std::vector<std::string>{"'p1' not found. "}));

  add_pipeline();

  // Unfitted: the curves name what is missing, the transform refuses.
  auto lift = make_cmd("Pipeline.lift_curve", "p1");
  lift->set("target_num_", 0);
  EXPECT_EQ(request(engine_.port(), *lift),
            "target_num_ out of bounds! Got 0, but 'proportion_' has 0 "
            "entries. Did you maybe for get to call .score(...)?");
  {
    Connection conn(engine_.port());
    // The pipeline exists, so "Found!" comes first even though it is not fitted; the refusal is
    // the answer to the second command.
    EXPECT_EQ(transform(&conn, false, false),
              (std::vector<std::string>{"Found!",
                                        "The pipeline has not been fitted."}));
  }

  ASSERT_EQ(fit().back(), "Trained pipeline.");

  // Not deployed: a request from the HTTP routes is refused before
  // "Found!".
  auto deploy = make_cmd("Pipeline.deploy", "p1");
  deploy->set("deploy_", false);
  EXPECT_EQ(request(engine_.port(), *deploy), "Success!");
  auto http = make_cmd("Pipeline.transform", "p1");
  http->set("http_request_", true);
  // request_all shows that the refusal is the only reply, with no "Found!" before it.
  EXPECT_EQ(request_all(engine_.port(), *http),
            (std::vector<std::string>{
                "Pipeline 'p1' does not allow HTTP requests. You can "
                "activate this via the API or the Kelto monitor!"}));

  // A transform command missing "score_" writes nothing.
  {
    // Written out by hand because the transform helper always sets "score_". The connection stays
    // usable after "Found!", so the error arrives as an ordinary reply.
    Connection conn(engine_.port());
    auto first = make_cmd("Pipeline.transform", "p1");
    first->set("http_request_", false);
    conn.send_command(*first);
    ASSERT_EQ(conn.recv_string(), "Found!");
    auto second = views(make_cmd("Pipeline.transform", "p1"));
    second->set("table_name_", "");
    second->set("df_name_", "");
    conn.send_command(*second);
    EXPECT_EQ(conn.recv_reply(), "Value named 'score_' not found!");
  }

  // Removed from memory; its name is free again.
  auto del = make_cmd("Pipeline.delete", "p1");
  del->set("mem_only_", true);
  EXPECT_EQ(request(engine_.port(), *del), "Success!");
  // The pipeline was never saved in this test, so after the delete from memory no trace of it is
  // left to refresh.
  EXPECT_EQ(request(engine_.port(), *make_cmd("Pipeline.refresh", "p1")),
            "'p1' not found. ");

  // Names that would become paths are refused.
  for (const std::string name : {"", ".", "..", "a/b"}) {
    auto bad = make_cmd("Pipeline.delete", name);
    bad->set("mem_only_", true);
    const auto reply = request(engine_.port(), *bad);
    EXPECT_NE(reply, "Success!") << name;
  }
}

// ----------------------------------------------------------------------------

TEST(PipelineCommandsNoMonitor, MonitorDownStillTrains) {
  // No monitor listens on this port: every notice fails, the commands do
  // not (the watchdog ends the engine only after several missed checks).
  kelto::test::EngineOptions options;
  // The fixture starts its engine with default options, so this test stands outside it and sets up
  // an engine and frames of its own.
  options.monitor_port = kelto::test::free_port();
  EngineProcess engine(options);
  const auto dir = engine.root() + "/files";
  fs::create_directories(dir);
  // Does the work of the fixture's read_csv, but returns the reply so that the test can assert on
  // it. The file has the frame's name with no ending.
  const auto read = [&](const std::string& _name, const std::string& _content,
                        const std::vector<std::string>& _numerical,
                        const std::vector<std::string>& _targets) {
    std::ofstream(dir + "/" + _name, std::ios::binary) << _content;
    auto cmd = make_cmd("DataFrame.read_csv", _name);
    cmd->set("fnames_", array({dir + "/" + _name}));
    cmd->set("num_lines_read_", 0);
    cmd->set("quotechar_", "\"");
    cmd->set("sep_", ",");
    cmd->set("skip_", 0);
    cmd->set("time_formats_", array({"%Y-%m-%d"}));
    cmd->set("append_", false);
    for (const std::string key : {"categorical_", "text_", "time_stamps_",
                                  "unused_floats_", "unused_strings_"}) {
      cmd->set(key, array({}));
    }
    cmd->set("join_keys_", array({"id"}));
    cmd->set("numerical_", array(_numerical));
    cmd->set("targets_", array(_targets));
    return request(engine.port(), *cmd);
  };
  ASSERT_EQ(read("population", "id,y\n1,10\n2,0\n3,5\n", {}, {"y"}),
            "Success!");
  ASSERT_EQ(read("peripheral", "id,x\n1,5\n1,7\n2,1\n3,4\n3,9\n", {"x"}, {}),
            "Success!");
  ASSERT_EQ(request(engine.port(), *parse_object(pipeline_json(LINEAR))),
            "Success!");
  auto cmd = make_cmd("Pipeline.fit", "p1");
  // The result can be dropped because with_frames adds the frames to the object that cmd points
  // to.
  with_frames(cmd, "population", {"peripheral"});
  const auto replies = request_all(engine.port(), *cmd);
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies.back(), "Trained pipeline.");
  const auto description =
      parse_object(request(engine.port(), *make_cmd("Pipeline.refresh", "p1")));
  EXPECT_TRUE(description->has("targets"));
}

}  // namespace

namespace {

// Reads raw bytes, so line ends and blanks count in the comparisons below. A missing file gives an
// empty string.
std::string read_file(const std::string& _fname) {
  std::ifstream in(_fname, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The features of p1 for the engine's own two frames, over a connection of its own. EXPECT is used
// because ASSERT cannot be used in a function that returns a value; after a failure the reading
// goes on.
std::vector<std::vector<double>> transform_array(int _port) {
  Connection conn(_port);
  auto first = make_cmd("Pipeline.transform", "p1");
  first->set("http_request_", false);
  conn.send_command(*first);
  EXPECT_EQ(conn.recv_string(), "Found!");
  auto second = make_cmd("Pipeline.transform", "p1");
  with_frames(second, "population", {"peripheral"});
  second->set("table_name_", "");
  second->set("df_name_", "");
  second->set("score_", false);
  conn.send_command(*second);
  EXPECT_EQ(conn.recv_reply(), "Success!");
  return kelto::test::recv_features(conn.socket());
}

}  // namespace

TEST_F(PipelineCommandsTest, SavedPipelineLoadsAfterARestart) {
  load_frames();
  add_pipeline();

  EXPECT_EQ(request(engine_.port(), *make_cmd("Pipeline.save", "p1")),
            "The pipeline could not be saved. It has not been fitted.");

  ASSERT_EQ(fit().back(), "Trained pipeline.");
  // Taken before the save, the features and the description are what the loaded pipeline has to
  // reproduce after the restart.
  const auto before = transform_array(engine_.port());
  const auto refresh_before =
      request(engine_.port(), *make_cmd("Pipeline.refresh", "p1"));

  // The frames are saved as well, because the restart empties the engine's memory and the
  // transform afterwards needs them.
  for (const std::string df : {"population", "peripheral"}) {
    ASSERT_EQ(request(engine_.port(), *make_cmd("DataFrame.save", df)),
              "Success!");
  }
  ASSERT_EQ(request(engine_.port(), *make_cmd("Pipeline.save", "p1")),
            "Success!");

  const auto folder = engine_.project_dir() + "pipelines/p1/";
  // One learner, one predictor and one target give just the files numbered 0.
  for (const std::string file :
       {"pipeline.json", "obj.json", "scores.json", "feature-learner-0.json",
        "feature-selector-impl.json", "predictor-impl.json",
        "predictor-0-0.json"}) {
    EXPECT_TRUE(fs::is_regular_file(folder + file)) << file;
  }
  const auto pipeline_json_text = read_file(folder + "pipeline.json");
  const auto obj_json_text = read_file(folder + "obj.json");
  // Neither a line end nor a blank after a colon: the JSON is written in its compact form.
  EXPECT_EQ(pipeline_json_text.find('\n'), std::string::npos);
  EXPECT_EQ(pipeline_json_text.find(": "), std::string::npos);
  // No scratch is left behind; an engine that keeps its data in pools has
  // its pool files there (the test runs once with such an engine too).
  const char* flags = std::getenv("KELTO_TEST_ENGINE_FLAGS");
  const bool pools =
      flags && std::string(flags).find("-in-memory=false") != std::string::npos;
  for (const auto& entry :
       fs::directory_iterator(engine_.project_dir() + "tmp/")) {
    // Without pools the first operand is false, so whatever is left in the folder fails the test.
    // With pools, plain files whose names start with "tmp" are let through, but a folder never is.
    EXPECT_TRUE(pools && entry.is_regular_file() &&
                entry.path().filename().string().rfind("tmp", 0) == 0)
        << entry.path();
  }

  // A save that cannot write fails and leaves the earlier save in place:
  // the temporary folder is a file now.
  const auto tmp = engine_.project_dir() + "tmp";
  // A file in the folder's place makes it impossible to create anything below it, whatever rights
  // the user running the test has.
  fs::remove_all(tmp);
  std::ofstream(tmp) << "x";
  EXPECT_NE(request(engine_.port(), *make_cmd("Pipeline.save", "p1")),
            "Success!");
  EXPECT_EQ(read_file(folder + "pipeline.json"), pipeline_json_text);
  // The folder is put back before the restart, as the engine needs it again for the saves further
  // down.
  fs::remove(tmp);
  fs::create_directories(tmp);

  engine_.restart();

  for (const std::string df : {"population", "peripheral"}) {
    ASSERT_EQ(request(engine_.port(), *make_cmd("DataFrame.load", df)),
              "Success!");
  }
  ASSERT_EQ(request(engine_.port(), *make_cmd("Pipeline.load", "p1")),
            "Success!");
  // Compared exactly and without a tolerance: the fitted state must come through the files without
  // any loss.
  EXPECT_EQ(transform_array(engine_.port()), before);
  // The description also holds the scores, so this covers scores.json along with the record of the
  // pipeline.
  EXPECT_EQ(request(engine_.port(), *make_cmd("Pipeline.refresh", "p1")),
            refresh_before);

  // Saved again: the same files.
  ASSERT_EQ(request(engine_.port(), *make_cmd("Pipeline.save", "p1")),
            "Success!");
  // Save, load and save again must give the same bytes, so writing neither depends on how the
  // pipeline came into memory nor adds to it.
  EXPECT_EQ(read_file(folder + "pipeline.json"), pipeline_json_text);
  EXPECT_EQ(read_file(folder + "obj.json"), obj_json_text);

  // A fit of the loaded pipeline retrieves its parts.
  const auto refit = fit();
  ASSERT_FALSE(refit.empty());
  EXPECT_EQ(refit.back(), "Trained pipeline.");

  // A copy shares the fitted state.
  auto copy = make_cmd("Pipeline.copy", "p2");
  // The name of the command is the new pipeline and "other_" the one it is copied from. p2 is
  // never fitted itself, so its targets can only come from p1.
  copy->set("other_", "p1");
  EXPECT_EQ(request(engine_.port(), *copy), "Success!");
  EXPECT_TRUE(
      parse_object(request(engine_.port(), *make_cmd("Pipeline.refresh", "p2")))
          ->has("targets"));

  // mem_only_ keeps the folder; a full delete removes it.
  auto del = make_cmd("Pipeline.delete", "p1");
  del->set("mem_only_", true);
  EXPECT_EQ(request(engine_.port(), *del), "Success!");
  EXPECT_TRUE(fs::is_directory(folder));
  // Loading after the delete from memory shows that the files in the folder are still whole, and
  // brings p1 back for the full delete.
  ASSERT_EQ(request(engine_.port(), *make_cmd("Pipeline.load", "p1")),
            "Success!");
  del->set("mem_only_", false);
  EXPECT_EQ(request(engine_.port(), *del), "Success!");
  EXPECT_FALSE(fs::exists(folder));
  // Only the folder of p1 goes; the one that holds all pipelines has to stay.
  EXPECT_TRUE(fs::is_directory(engine_.project_dir() + "pipelines/"));

  // A damaged folder names the missing file and stores nothing.
  EXPECT_EQ(request(engine_.port(), *make_cmd("Pipeline.load", "p1")),
            "File '" + folder + "pipeline.json' not found!");
}

TEST_F(PipelineCommandsTest, NamesThatWouldBecomePathsAreRefused) {
  for (const std::string type :
       {"Pipeline.save", "Pipeline.load", "Pipeline.delete",
        "DataContainer.save", "DataContainer.load"}) {
    for (const std::string name : {"", ".", "..", "a/b", "a\\b"}) {
      auto cmd = make_cmd(type, name);
      // Set for every type, so that DataContainer.save cannot fail merely because its document is
      // missing, which would hide whether the name was refused.
      cmd->set("container_", parse_object("{}"));
      const auto reply = request(engine_.port(), *cmd);
      EXPECT_NE(reply, "Success!") << type << " " << name;
      // A reply with "not found" would mean that the engine had looked the name up, in memory or
      // on disk. The refusal has to come from the name itself.
      EXPECT_EQ(reply.find("not found"), std::string::npos)
          << type << " '" << name << "': " << reply;
    }
  }
  EXPECT_TRUE(fs::is_directory(engine_.project_dir() + "pipelines/"));
}

TEST_F(PipelineCommandsTest, DataContainersKeepTheirDocument) {
  auto save = make_cmd("DataContainer.save", "c");
  save->set("container_", parse_object(R"({"b":1,"a":[2]})"));
  ASSERT_EQ(request(engine_.port(), *save), "Success!");
  // The keys were sent as b, a and are stored sorted as a, b. What is kept is the content of the
  // document, not its text.
  EXPECT_EQ(read_file(engine_.project_dir() + "data_containers/c.json"),
            R"({"a":[2],"b":1})");
  EXPECT_EQ(request_all(engine_.port(), *make_cmd("DataContainer.load", "c")),
            (std::vector<std::string>{"Success!", R"({"a":[2],"b":1})"}));
  EXPECT_EQ(
      request(engine_.port(), *make_cmd("DataContainer.load", "x")),
      "File '" + engine_.project_dir() + "data_containers/x.json' not found!");
}

TEST_F(PipelineCommandsTest, LoadsDuringFitsLeaveBothWhole) {
  load_frames();
  add_pipeline();
  ASSERT_EQ(fit().back(), "Trained pipeline.");
  // Saved before the thread starts, so that the loads have a whole folder to read from the first
  // round on.
  ASSERT_EQ(request(engine_.port(), *make_cmd("Pipeline.save", "p1")),
            "Success!");

  // One client fits again and again while another loads the saved pipeline
  // under the same name; every command answers as it would alone.
  std::vector<std::string> fits;
  // Only this thread touches fits, and the main thread reads it after the join, so no lock is
  // needed. The replies are checked there too, after both loops are done.
  std::thread fitter([&] {
    for (int i = 0; i < 5; ++i) {
      fits.push_back(fit().back());
    }
  });
  std::vector<std::string> loads;
  for (int i = 0; i < 5; ++i) {
    loads.push_back(request(engine_.port(), *make_cmd("Pipeline.load", "p1")));
  }
  fitter.join();
  for (const auto& reply : fits) {
    EXPECT_EQ(reply, "Trained pipeline.");
  }
  for (const auto& reply : loads) {
    EXPECT_EQ(reply, "Success!");
  }
  // Whichever command came last, the fitted or the loaded pipeline, the features are the same,
  // because both rest on the same frames and the same record.
  EXPECT_EQ(transform_array(engine_.port()),
            (std::vector<std::vector<double>>{{2}, {1}, {2}}));
}

namespace {

// ----------------------------------------------------------------------------

// Bounds hold when a record is defined: a pipeline saved while its
// 150,000 features were allowed loads and transforms as it was saved.
TEST_F(PipelineCommandsTest, APipelineSavedBeforeABoundLoadsAsItWasSaved) {
  load_frames();
  add_pipeline();
  ASSERT_EQ(fit().back(), "Trained pipeline.");
  const auto before = transform_array(engine_.port());
  ASSERT_EQ(request(engine_.port(), *make_cmd("Pipeline.save", "p1")),
            "Success!");
  for (const std::string df : {"population", "peripheral"}) {
    ASSERT_EQ(request(engine_.port(), *make_cmd("DataFrame.save", df)),
              "Success!");
  }

  // What the build of that time wrote.
  const auto folder = engine_.project_dir() + "pipelines/p1/";
  for (const std::string file : {"obj.json", "feature-learner-0.json"}) {
    auto text = read_file(folder + file);
    // Relies on the compact JSON, without a blank after the colon. The comma at the end makes sure
    // that the whole number is 1 and not just its first digit.
    const std::string from = "\"num_features_\":1,";
    const auto at = text.find(from);
    if (at == std::string::npos) {
      // Only obj.json must have the key, so the assertion fails for that file alone; the learner's
      // file may lack it and is then left as it is.
      ASSERT_NE(file, "obj.json") << text;
      continue;
    }
    text.replace(at, from.size(), "\"num_features_\":150000,");
    std::ofstream(folder + file, std::ios::binary) << text;
  }

  engine_.restart();
  for (const std::string df : {"population", "peripheral"}) {
    ASSERT_EQ(request(engine_.port(), *make_cmd("DataFrame.load", df)),
              "Success!");
  }
  ASSERT_EQ(request(engine_.port(), *make_cmd("Pipeline.load", "p1")),
            "Success!");
  // The record now says 150,000 features, but the fitted state still has the one it was trained
  // with, so the result must not change.
  EXPECT_EQ(transform_array(engine_.port()), before);

  // Defined anew, the record is held to today's bound.
  const auto cmd = parse_object(kelto::test::one_join_pipeline(
      "p2", LINEAR, kelto::test::kitespan_record(R"("COUNT")", 150000)));
  // The same number that was loaded above is refused here, since this record comes in as a new
  // definition.
  EXPECT_EQ(request(engine_.port(), *cmd),
            "KiteSpan: 'num_features_' must be at most 100000, got 150000.");
}

// ----------------------------------------------------------------------------

// A key no table knows is reported to the engine's log and among the
// check's warnings; the client still reads one reply.
TEST_F(PipelineCommandsTest, UnknownKeysLeaveTheReplyAsTheProtocolHasIt) {
  // The record has both the right key "num_features_" and the misspelt one. Nothing required is
  // missing, so the unknown key is the only thing to report.
  auto pipeline = parse_object(kelto::test::one_join_pipeline(
      "p1", LINEAR,
      R"({"type_": "KiteSpan", "aggregation_": ["COUNT"],
          "loss_function_": "SquareLoss", "min_df_": 1, "n_most_frequent_": 0,
          "num_features_": 1, "num_threads_": 1, "silent_": true,
          "vocab_size_": 0, "num_featurs_": 5})"));
  // request_all reads on to the end, so a warning sent to the client as a reply of its own would
  // show up here as a second entry.
  EXPECT_EQ(request_all(engine_.port(), *pipeline),
            (std::vector<std::string>{"Success!"}));
  const std::string warning = "KiteSpan: unknown key 'num_featurs_' ignored.";
  EXPECT_TRUE(engine_.monitor()->wait_for_text("log", warning));

  // A loader with a key of its own.
  const auto fname = dir_ + "/extra.csv";
  std::ofstream(fname, std::ios::binary) << "id,x\n1,2\n";
  auto csv = make_cmd("DataFrame.read_csv", "extra");
  csv->set("fnames_", array({fname}));
  csv->set("num_lines_read_", 0);
  csv->set("quotechar_", "\"");
  csv->set("sep_", ",");
  csv->set("skip_", 0);
  csv->set("time_formats_", array({}));
  csv->set("append_", false);
  for (const std::string role :
       {"categorical_", "numerical_", "targets_", "text_", "time_stamps_"}) {
    csv->set(role, array({}));
  }
  csv->set("join_keys_", array({"id"}));
  csv->set("unused_floats_", array({"x"}));
  // The real key "sep_" is set above, so the file is still split at commas and the frame loads in
  // spite of the unknown key.
  csv->set("seperator_", ";");
  EXPECT_EQ(request_all(engine_.port(), *csv),
            (std::vector<std::string>{"Success!"}));
  EXPECT_TRUE(engine_.monitor()->wait_for_text(
      "log", "DataFrame.read_csv: unknown key 'seperator_' ignored."));

  // The frames are loaded only now because defining the pipeline does not need them, while the
  // check does.
  load_frames();
  const auto check =
      request_all(engine_.port(), *views(make_cmd("Pipeline.check", "p1")));
  ASSERT_GE(check.size(), 3u);
  EXPECT_EQ(check.at(check.size() - 2), "Success!");
  const auto warnings = parse_object(check.back())->getArray("warnings_");
  ASSERT_TRUE(warnings);
  ASSERT_GE(warnings->size(), 1u);
  // The same words as in the log, and at the front of the list; further warnings may follow it.
  EXPECT_EQ(warnings->getElement<std::string>(0), warning);
}

}  // namespace
