// What the engine answers to records it cannot use, through its TCP
// protocol: every fault named at once and before "Success!", unknown keys as
// warnings, names as the user gave them, and thread counts a machine can run.

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/TextChecks.hpp"

namespace {

namespace fs = std::filesystem;
using kelto::test::array;
using kelto::test::Connection;
using kelto::test::EngineProcess;
using kelto::test::make_cmd;
using kelto::test::parse_object;
using kelto::test::request;
using kelto::test::request_all;

// A complete learner record. Tests change single keys through with(), so a reply about missing or
// mistyped keys can name only what the test changed.
const char* const KITESPAN = R"({"type_": "KiteSpan", "aggregation_": ["COUNT"],
  "loss_function_": "SquareLoss", "min_df_": 1, "n_most_frequent_": 0,
  "num_features_": 1, "num_threads_": 1, "silent_": true, "vocab_size_": 0})";

const char* const LINEAR =
    R"({"type_": "LinearRegression", "learning_rate_": 0.9, "reg_lambda_": 0.0})";

// A complete predictor record with two trees, which keeps a fit short, but a million jobs, the
// count that the XGBoost fit test expects the engine to lower.
const char* const XGBOOST = R"({"type_": "XGBoostRegressor",
  "booster_": "gbtree", "colsample_bylevel_": 1.0, "colsample_bytree_": 1.0,
  "early_stopping_rounds_": 10, "gamma_": 0.0, "learning_rate_": 0.2,
  "max_delta_step_": 0.0, "max_depth_": 3, "min_child_weights_": 1.0,
  "n_estimators_": 2, "n_jobs_": 1000000, "normalize_type_": "tree",
  "num_parallel_tree_": 1, "objective_": "reg:squarederror",
  "one_drop_": false, "rate_drop_": 0.0, "reg_alpha_": 0.0,
  "reg_lambda_": 1.0, "sample_type_": "uniform", "silent_": true,
  "skip_drop_": 0.0, "subsample_": 1.0})";

/// A pipeline joining "population" to "peripheral" on _join_key, with the
/// given learner, predictor and preprocessor records.
std::string pipeline_json(const std::string& _learner,
                          const std::string& _predictor,
                          const std::string& _preprocessors = "",
                          const std::string& _population = "population",
                          const std::string& _join_key = "id") {
  // The arguments are pasted in unescaped: _learner and _predictor must be JSON records, and the
  // two names must need no escaping. An empty _preprocessors gives an empty array. The arrays
  // beside joined_tables_ hold one entry for each joined table, so entry 0 describes the join to
  // "peripheral", whose own arrays are empty because it joins nothing further. Only the
  // population's key follows _join_key; the peripheral side stays "id".
  return R"({"type_": "Pipeline", "name_": "p1", "include_categorical_": false,
    "data_model_": {"name_": ")" +
         _population + R"(", "join_keys_used_": [")" + _join_key +
         R"("], "other_join_keys_used_": ["id"], "time_stamps_used_": [""],
      "other_time_stamps_used_": [""], "upper_time_stamps_used_": [""],
      "allow_lagged_targets_": [false], "horizon_": [0], "memory_": [0],
      "joined_tables_": [{"name_": "peripheral", "joined_tables_": [],
        "join_keys_used_": [], "other_join_keys_used_": [],
        "time_stamps_used_": [], "other_time_stamps_used_": [],
        "upper_time_stamps_used_": [], "allow_lagged_targets_": [],
        "horizon_": [], "memory_": []}]},
    "peripheral_": [{"name_": "peripheral"}],
    "preprocessors_": [)" +
         _preprocessors + R"(], "feature_learners_": [)" + _learner +
         R"(], "feature_selectors_": [], "predictors_": [)" + _predictor +
         R"(], "share_selected_features_": 0.0, "tags_": []})";
}

std::string join(const std::vector<std::string>& _lines, const char* _sep) {
  std::string text;
  for (const auto& line : _lines) {
    // The separator goes in front of a line once there is text before it, so "a" and "b" give "a",
    // separator, "b", with none at the end.
    text += (text.empty() ? "" : _sep) + line;
  }
  return text;
}

/// _record with the keys of _changes set (a null removes the key).
std::string with(const char* _record, const std::string& _changes) {
  // The record is parsed anew on each call, so changes never reach the shared constant.
  auto obj = parse_object(_record);
  const auto changes = parse_object(_changes);
  for (const auto& [key, value] : *changes) {
    // Poco parses a JSON null as an empty value. For example, {"min_df_": null, "num_features_":
    // "ten"} drops the first key and turns the second into a string.
    if (value.isEmpty()) {
      obj->remove(key);
    } else {
      // Replaces the value of a key the record has and adds one it lacks, which is how a
      // misspelled key gets in beside the correct one.
      obj->set(key, value);
    }
  }
  return kelto::test::to_json(*obj);
}

// GoogleTest builds a new fixture object for each test, so each has its own engine process, and no
// frame or pipeline carries over from one test to the next.
class RecordErrors : public testing::Test {
 protected:
  RecordErrors() {
    dir_ = engine_.root() + "/files";
    fs::create_directories(dir_);
  }

  // Writes the CSV file but only builds the command, so a test can still remove or replace keys
  // before sending it. The join key is fixed to "id", so the content needs a column of that name.
  // The unused_ roles are left out, which the loader accepts.
  Poco::JSON::Object::Ptr read_csv_cmd(const std::string& _name,
                                       const std::string& _content,
                                       const std::vector<std::string>& _num,
                                       const std::vector<std::string>& _y) {
    const auto fname = dir_ + "/" + _name + ".csv";
    // The temporary stream closes at the end of this statement, so the file is complete before any
    // command names it.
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
    cmd->set("numerical_", array(_num));
    cmd->set("targets_", array(_y));
    cmd->set("text_", array({}));
    cmd->set("time_stamps_", array({}));
    return cmd;
  }

  // Loads three population rows and five peripheral rows; ids 1 and 3 match two peripheral rows
  // each, id 2 matches one. The function returns void because ASSERT_EQ leaves it with a plain
  // return.
  void load_frames() {
    ASSERT_EQ(request(engine_.port(),
                      *read_csv_cmd("population", "id,y\n1,10\n2,0\n3,5\n", {},
                                    {"y"})),
              "Success!");
    ASSERT_EQ(
        request(engine_.port(),
                *read_csv_cmd("peripheral", "id,x\n1,5\n1,7\n2,1\n3,4\n3,9\n",
                              {"x"}, {})),
        "Success!");
  }

  // Adds the frames to the command it is given and returns that same object, so calls can be
  // nested. The single peripheral view corresponds to the one entry in the pipeline's
  // "peripheral_" list.
  static Poco::JSON::Object::Ptr views(Poco::JSON::Object::Ptr _cmd) {
    Poco::JSON::Object::Ptr population(new Poco::JSON::Object());
    population->set("type_", "DataFrame");
    population->set("name_", "population");
    Poco::JSON::Object::Ptr peripheral(new Poco::JSON::Object());
    peripheral->set("type_", "DataFrame");
    peripheral->set("name_", "peripheral");
    Poco::JSON::Array::Ptr peripherals(new Poco::JSON::Array());
    peripherals->add(peripheral);
    _cmd->set("population_df_", population);
    _cmd->set("peripheral_dfs_", peripherals);
    return _cmd;
  }

  // Returns the replies in the order they came, progress lines included, so callers either take
  // the last one or filter out those that start with "log: ".
  std::vector<std::string> fit() {
    return request_all(engine_.port(), *views(make_cmd("Pipeline.fit", "p1")));
  }

  EngineProcess engine_;
  std::string dir_;
};

// No frame is loaded here, so each fault has to be found from the pipeline record alone. The cases
// share one engine and the name "p1"; a refused pipeline is not stored, so it can't affect the
// next case.
TEST_F(RecordErrors, PipelineRefusesWhatNoFitCouldUseBeforeAnsweringSuccess) {
  struct Case {
    const char* what;
    std::string pipeline;
    std::string reply;
  };
  // Where a record has several faults, one reply lists them all: first the missing keys, then the
  // mistyped ones.
  const std::vector<Case> cases = {
      {"an unknown predictor",
       pipeline_json(KITESPAN, R"({"type_": "RandomForest"})"),
       "Predictor of type 'RandomForest' not known!"},
      {"an unknown learner", pipeline_json(R"({"type_": "Forest"})", LINEAR),
       "Feature learning algorithm of type 'Forest' not known!"},
      {"an unknown preprocessor",
       pipeline_json(KITESPAN, LINEAR, R"({"type_": "Scaler"})"),
       "Preprocessor of type 'Scaler' not known!"},
      {"a learner with missing and mistyped keys",
       pipeline_json(with(KITESPAN, R"({"min_df_": null, "silent_": null,
                                        "num_features_": "ten"})"),
                     LINEAR),
       "KiteSpan: missing keys 'min_df_', 'silent_'; 'num_features_' must be "
       "an integer."},
      {"a preprocessor with a mistyped key",
       pipeline_json(KITESPAN, LINEAR,
                     R"({"type_": "Substring", "begin_": 0, "length_": 1,
                         "unit_": 5})"),
       "Substring: 'unit_' must be a string."},
      {"a predictor asked for a billion trees",
       pipeline_json(KITESPAN,
                     with(XGBOOST, R"({"n_estimators_": 1000000000})")),
       "XGBoostRegressor: 'n_estimators_' must be at most 100000, got "
       "1000000000."},
      {"a learner asked for a billion features",
       pipeline_json(with(KITESPAN, R"({"num_features_": 1000000000})"),
                     LINEAR),
       "KiteSpan: 'num_features_' must be at most 100000, got 1000000000."},
      {"a data model without a population",
       pipeline_json(KITESPAN, LINEAR, "", ""),
       "The data model has no population: 'data_model_' needs a 'name_', the "
       "name of the population table."},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a wrong reply, and c.what tells
  // which case failed.
  for (const auto& c : cases) {
    EXPECT_EQ(request(engine_.port(), *parse_object(c.pipeline)), c.reply)
        << c.what;
    // A refresh finds "p1" only if the refused record was stored after all. The space at the end
    // belongs to the reply.
    EXPECT_EQ(request(engine_.port(), *make_cmd("Pipeline.refresh", "p1")),
              "'p1' not found. ")
        << c.what;
  }
}

// The warning goes to the engine's log (and Pipeline.check's warnings), not
// ahead of the one reply a client reads.
TEST_F(RecordErrors, UnknownKeysAreNamedInAWarningInTheEnginesLog) {
  // An open connection is used because recv_reply hands over the log lines that came before the
  // reply, which lets the test check that there were none.
  Connection conn(engine_.port());
  conn.send_command(*parse_object(
      pipeline_json(with(KITESPAN, R"({"num_featurs_": 5})"), LINEAR)));
  std::vector<std::string> logs;
  EXPECT_EQ(conn.recv_reply(&logs), "Success!");
  // The message after << is evaluated only on failure, when logs has at least one entry, so
  // front() is never called on an empty vector.
  EXPECT_TRUE(logs.empty()) << logs.front();
  // The monitor gets the warning apart from the command's reply, so the test waits for the text
  // instead of looking once.
  EXPECT_TRUE(engine_.monitor()->wait_for_text(
      "log", "KiteSpan: unknown key 'num_featurs_' ignored."));
}

TEST_F(RecordErrors, AFailingFitAnswersFoundThenOneErrorNamingTheUsersFrame) {
  load_frames();
  // The population frame has the columns id and y but no "customer". The record itself is well
  // formed, so the pipeline is accepted and the fault comes up only in the fit.
  ASSERT_EQ(request(engine_.port(),
                    *parse_object(pipeline_json(KITESPAN, LINEAR, "",
                                                "population", "customer"))),
            "Success!");
  // Progress lines may come between "Found!" and the error; nothing else.
  std::vector<std::string> replies;
  for (const auto& reply : fit()) {
    // rfind with position 0 matches only at the start of the text, so this is a prefix test.
    if (reply.rfind("log: ", 0) != 0) {
      replies.push_back(reply);
    }
  }
  // Has to be an ASSERT, because the lines below read entries 0 and 1.
  ASSERT_EQ(replies.size(), 2u) << join(replies, "\n");
  EXPECT_EQ(replies.at(0), "Found!");
  EXPECT_NE(replies.at(1).find("customer"), std::string::npos) << replies.at(1);
  EXPECT_NE(replies.at(1).find("'population'"), std::string::npos)
      << replies.at(1);
  // The error must use the frame's name as the user gave it, with no "$KELTO" text in it.
  EXPECT_EQ(replies.at(1).find("$KELTO"), std::string::npos) << replies.at(1);
}

TEST_F(RecordErrors, AMillionXGBoostJobsAreLoweredAndTheFitSucceeds) {
  load_frames();
  ASSERT_EQ(
      request(engine_.port(), *parse_object(pipeline_json(KITESPAN, XGBOOST))),
      "Success!");
  // The last reply tells how the fit ended; the check after it makes sure that the engine process
  // survived the request for a million jobs.
  EXPECT_EQ(fit().back(), "Trained pipeline.");
  EXPECT_TRUE(engine_.running());
}

TEST_F(RecordErrors, TheLastTransformProgressLineCountsTheRowsBuilt) {
  load_frames();
  ASSERT_EQ(
      request(engine_.port(), *parse_object(pipeline_json(KITESPAN, LINEAR))),
      "Success!");
  ASSERT_EQ(fit().back(), "Trained pipeline.");

  // A transform takes two commands on the same connection: the first names the pipeline and is
  // answered with "Found!", and only then does the second bring the frames and the output options.
  // Separate request calls would not fit this exchange.
  Connection conn(engine_.port());
  auto first = make_cmd("Pipeline.transform", "p1");
  first->set("http_request_", false);
  conn.send_command(*first);
  ASSERT_EQ(conn.recv_string(), "Found!");
  auto second = views(make_cmd("Pipeline.transform", "p1"));
  second->set("table_name_", "");
  second->set("df_name_", "");
  second->set("score_", false);
  second->set("predict_", false);
  conn.send_command(*second);
  std::vector<std::string> logs;
  ASSERT_EQ(conn.recv_reply(&logs), "Success!");
  std::string last;
  for (const auto& line : logs) {
    // Each match overwrites the one before, so last ends up as the final progress line. It stays
    // empty if no line matches, and the comparison below then fails.
    if (line.rfind("log: Built ", 0) == 0 &&
        line.find(" rows.") != std::string::npos) {
      last = line;
    }
  }
  // The count is that of the three population rows, not of the five peripheral rows joined to
  // them.
  EXPECT_EQ(last, "log: Built 3 rows. Progress: 100%.") << join(logs, "\n");
}

TEST_F(RecordErrors, ToCsvOfANameEndingInCsvWritesThatFile) {
  load_frames();
  auto cmd = make_cmd("DataFrame.to_csv", "population");
  cmd->set("fname_", dir_ + "/out.csv");
  cmd->set("batch_size_", 0);
  cmd->set("quotechar_", "\"");
  cmd->set("sep_", ",");
  ASSERT_EQ(request(engine_.port(), *cmd), "Success!");
  // The name already ends in ".csv", so the file must appear under exactly that name, without a
  // second ending.
  EXPECT_TRUE(fs::exists(dir_ + "/out.csv"));
  EXPECT_FALSE(fs::exists(dir_ + "/out.csv.csv"));
}

// Poco can convert booleans and numbers to text, so a reader that merely converted would take true
// as the name "true". These records check that the engine looks at the JSON type instead.
TEST_F(RecordErrors, LoadersNameEveryFaultAndRefuseNamesThatAreNoStrings) {
  auto cmd = read_csv_cmd("df", "id\n1\n", {}, {});
  // The keys are removed in one order and reported in another: the reply lists them
  // alphabetically, 'sep_' before 'skip_'.
  cmd->remove("skip_");
  cmd->remove("sep_");
  Poco::JSON::Array::Ptr names(new Poco::JSON::Array());
  names->add(true);
  cmd->set("fnames_", names);
  cmd->set("quotechar_", 1.5);
  EXPECT_EQ(request(engine_.port(), *cmd),
            "DataFrame.read_csv: missing keys 'sep_', 'skip_'; 'fnames_' must "
            "be an array of strings; 'quotechar_' must be a string.");

  // The load above was refused, so no frame "df" exists. The reply still speaks of 'fname_', which
  // shows that the record is checked before the frame is looked up.
  auto to_csv = make_cmd("DataFrame.to_csv", "df");
  to_csv->set("fname_", true);
  to_csv->set("batch_size_", 0);
  to_csv->set("quotechar_", "\"");
  to_csv->set("sep_", ",");
  EXPECT_EQ(request(engine_.port(), *to_csv),
            "DataFrame.to_csv: 'fname_' must be a string.");
  // A true converted to text would have given the file name "true.csv", either in the engine's
  // folder or in the directory the test runs in.
  EXPECT_FALSE(fs::exists(engine_.root() + "/true.csv"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "true.csv"));

  // The other loaders: their own keys and the roles, all named at once.
  const struct {
    const char* type;
    const char* message;
  } loaders[] = {
      {"DataFrame.read_parquet",
       "DataFrame.read_parquet: missing keys 'append_', 'fname_', "
       "'categorical_', 'join_keys_', 'numerical_', 'targets_', 'text_', "
       "'time_stamps_'."},
      {"DataFrame.read_s3",
       "DataFrame.read_s3: missing keys 'append_', 'bucket_', 'keys_', "
       "'num_lines_read_', 'region_', 'sep_', 'skip_', 'time_formats_', "
       "'categorical_', 'join_keys_', 'numerical_', 'targets_', 'text_', "
       "'time_stamps_'."},
      {"DataFrame.from_db",
       "DataFrame.from_db: missing keys 'append_', 'conn_id_', "
       "'table_name_', 'categorical_', 'join_keys_', 'numerical_', "
       "'targets_', 'text_', 'time_stamps_'."},
      {"DataFrame.from_query",
       "DataFrame.from_query: missing keys 'append_', 'conn_id_', 'query_', "
       "'categorical_', 'join_keys_', 'numerical_', 'targets_', 'text_', "
       "'time_stamps_'."}};
  // Sent with no keys beyond those make_cmd sets, each command is missing everything it needs. The
  // expected text lists the loader's own keys first and the column roles second, each group in
  // alphabetical order.
  for (const auto& loader : loaders) {
    EXPECT_EQ(request(engine_.port(), *make_cmd(loader.type, "df")),
              loader.message);
  }
}

TEST_F(RecordErrors, LibraryErrorsNameTheKeyAndWhatWasExpected) {
  // A value out of the getter's range and text where a number belongs.
  auto lift = make_cmd("Pipeline.lift_curve", "p1");
  // One below the lower bound; the upper bound in the reply is the largest 32-bit unsigned
  // integer. No pipeline "p1" exists here, so the value is refused before any lookup.
  lift->set("target_num_", -1);
  EXPECT_EQ(request(engine_.port(), *lift),
            "'target_num_' must be an integer from 0 to 4294967295, got -1.");
  auto del = make_cmd("Pipeline.delete", "p1");
  del->set("mem_only_", "perhaps");
  EXPECT_EQ(request(engine_.port(), *del),
            "'mem_only_' must be a boolean, got \"perhaps\".");
}

TEST_F(RecordErrors, FieldsThatDoNotParseAreReportedNotLoadedSilentlyAsNaN) {
  // Some fields of each column parse: warnings, and the load goes on.
  auto some = read_csv_cmd("some",
                           "id,x,ts\n1,5,2020-01-01\n2,abc,2020-01-02\n"
                           "3,,2020-01-03\n4,x7,soon\n5,NULL,\n",
                           {"x"}, {});
  // Replaces the empty list from read_csv_cmd. The time format set there, "%Y-%m-%d", fits the
  // three dates in the column.
  some->set("time_stamps_", array({"ts"}));
  const auto fname = dir_ + "/some.csv";
  Connection conn(engine_.port());
  conn.send_command(*some);
  std::vector<std::string> logs;
  EXPECT_EQ(conn.recv_reply(&logs), "Success!");
  EXPECT_EQ(logs,
            (std::vector<std::string>{
                "log: Column 'x': 2 values are not a number, read as NaN; "
                "the first is 'abc' on line 3 of '" +
                    fname + "'.",
                "log: Column 'ts': 1 value is not a time stamp of the given "
                "time formats or a number, read as NaN; the first is 'soon' "
                "on line 5 of '" +
                    fname + "'."}));

  // No field of a column parses: the load fails and stores nothing.
  const auto none = read_csv_cmd("none", "id,x\n1,a\n2,\n3,b\n", {"x"}, {});
  // The column has three rows, but the reply counts two values because the empty field is left
  // out. With neither 'a' nor 'b' a number, the load is refused instead of giving a column of
  // nothing but NaN.
  EXPECT_EQ(request(engine_.port(), *none),
            "Column 'x': no value is a number (2 values, the first 'a' on "
            "line 2 of '" +
                dir_ +
                "/none.csv'). Load the column with another role or give the "
                "formats its values have.");
  // Asking for the row count shows that the refused load left no frame behind under that name.
  auto nrows = make_cmd("DataFrame.nrows", "none");
  EXPECT_EQ(request(engine_.port(), *nrows), "'none' not found. ");
}

}  // namespace
