// Black-box tests of where a transform puts its result: into a data frame of
// the engine, into a table of the project's SQLite database, back to the
// client; with frames sent along on the same connection (the data phase).

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ArrowSupport.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/Framing.hpp"
#include "support/TextChecks.hpp"
#include "support/OneJoinPipeline.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelto::test;
using namespace kelto::test::arrow;

/// A population joined to one peripheral table on id, one KiteSpan learner
/// (COUNT) and a linear regression.
const std::string PIPELINE = one_join_pipeline("p1");

/// Rows of a table of an SQLite file, each row's values as text ("NULL" for
/// nulls), ordered by rowid.
std::vector<std::vector<std::string>> sqlite_rows(const std::string& _file,
                                                  const std::string& _query) {
  // Stays null if SQLite cannot even allocate a handle; sqlite3_close accepts null, so the error
  // path below needs no check of its own.
  sqlite3* db = nullptr;
  std::vector<std::vector<std::string>> rows;
  // Read-only and without the create flag, a missing file is an error here instead of a new, empty
  // database.
  if (sqlite3_open_v2(_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    // The fatal ASSERT macros cannot be used in a function that returns a value. The failure is
    // recorded and the caller goes on with an empty result.
    ADD_FAILURE() << "cannot open " << _file;
    return rows;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, _query.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    // The message belongs to the connection, so it has to be read before the connection is closed.
    ADD_FAILURE() << sqlite3_errmsg(db);
    sqlite3_close(db);
    return rows;
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const auto* text = sqlite3_column_text(stmt, i);
      // SQLite's text pointer is valid only until the next step or finalize, so the value is
      // copied at once. A null pointer means an SQL null; constructing a std::string from it would
      // be undefined.
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows.push_back(row);
  }
  // The statement has to go first: sqlite3_close refuses to close a connection that still has
  // unfinalized statements.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// Gives each test an engine with two loaded frames and the trained pipeline p1. GoogleTest builds
// a new fixture object per test, so engine_ and what is stored in it are not shared, and several
// tests can use a frame name such as "feats". The transform helpers open a connection, wait for
// "Found!" and then send the command built by outputs(); frame(), nrows() and sqlite_rows() look
// at what was written.
class PipelineTransformOutputsTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto dir = engine_.root() + "/files";
    fs::create_directories(dir);
    // The expected numbers of the tests come from these rows. Keys 1, 2 and 3 have 2, 1 and 2
    // peripheral rows, which are the COUNT features. The targets for count 2 are 10 and 5, with
    // mean 7.5, and the one for count 1 is 0, so the fitted line is 7.5 * (count - 1) and predicts
    // 7.5, 0 and 7.5.
    read_csv(dir, "population", "id,y\n1,10\n2,0\n3,5\n", {}, {"y"});
    read_csv(dir, "peripheral", "id,x\n1,5\n1,7\n2,1\n3,4\n3,9\n", {"x"}, {});
    ASSERT_EQ(request(engine_.port(), *parse_object(PIPELINE)), "Success!");
    // The fit comes last because it needs both frames and the pipeline by name. Only the last
    // reply is compared, since others may come before it.
    auto fit = views(make_cmd("Pipeline.fit", "p1"), "population");
    ASSERT_EQ(request_all(engine_.port(), *fit).back(), "Trained pipeline.");
  }

  void read_csv(const std::string& _dir, const std::string& _name,
                const std::string& _content,
                const std::vector<std::string>& _numerical,
                const std::vector<std::string>& _targets) {
    const auto fname = _dir + "/" + _name + ".csv";
    // The stream is a temporary: it is destroyed at the end of this statement, which flushes and
    // closes the file before the engine is asked to read it.
    std::ofstream(fname, std::ios::binary) << _content;
    auto cmd = make_cmd("DataFrame.read_csv", _name);
    cmd->set("fnames_", array({fname}));
    cmd->set("num_lines_read_", 0);
    cmd->set("quotechar_", "\"");
    cmd->set("sep_", ",");
    cmd->set("skip_", 0);
    cmd->set("time_formats_", array({"%Y-%m-%d"}));
    cmd->set("append_", false);
    // The command carries a list for every role, with an empty one for roles these files do not
    // use. The key "id" is the join key in both files.
    for (const std::string key : {"categorical_", "text_", "time_stamps_",
                                  "unused_floats_", "unused_strings_"}) {
      cmd->set(key, array({}));
    }
    cmd->set("join_keys_", array({"id"}));
    cmd->set("numerical_", array(_numerical));
    cmd->set("targets_", array(_targets));
    ASSERT_EQ(request(engine_.port(), *cmd), "Success!");
  }

  /// The command with the views of _population and "peripheral".
  static Poco::JSON::Object::Ptr views(Poco::JSON::Object::Ptr _cmd,
                                       const std::string& _population) {
    // The object behind the pointer is changed in place and returned for chaining. The name is
    // pasted into the JSON text unescaped, so it must not contain quotes or backslashes.
    _cmd->set("population_df_",
              parse_object(R"({"type_":"DataFrame","name_":")" + _population +
                           R"("})"));
    Poco::JSON::Array::Ptr peripheral(new Poco::JSON::Array());
    peripheral->add(
        parse_object(R"({"type_":"DataFrame","name_":"peripheral"})"));
    _cmd->set("peripheral_dfs_", peripheral);
    return _cmd;
  }

  /// The transform command with the output keys.
  static Poco::JSON::Object::Ptr outputs(const std::string& _population,
                                         const std::string& _table,
                                         const std::string& _df, bool _score,
                                         bool _predict) {
    // An empty table or frame name means that this output is not wanted; with both empty the
    // result goes back on the connection. With _score and _predict both false the result is the
    // features; with either one true it is the predictions.
    auto cmd = views(make_cmd("Pipeline.transform", "p1"), _population);
    cmd->set("table_name_", _table);
    cmd->set("df_name_", _df);
    cmd->set("score_", _score);
    cmd->set("predict_", _predict);
    return cmd;
  }

  /// Opens a transform conversation: "Found!" must come first.
  void open(Connection* _conn) {
    // This first command only announces the transform. The full command, and any frames sent
    // along, follow on the same connection after "Found!".
    auto first = make_cmd("Pipeline.transform", "p1");
    first->set("http_request_", false);
    _conn->send_command(*first);
    ASSERT_EQ(_conn->recv_string(), "Found!");
  }

  /// The whole conversation without a data phase: every reply.
  std::vector<std::string> transform(const Poco::JSON::Object& _cmd) {
    Connection conn(engine_.port());
    open(&conn);
    conn.send_command(_cmd);
    std::vector<std::string> replies;
    // Reads until no further message comes, so a test that compares the whole list also notices a
    // reply too many. "Found!" was already taken by open() and is not in the list.
    while (const auto reply = conn.try_recv_string()) {
      // rfind with position 0 can match only at the start, so it is a prefix test. Log lines are
      // dropped to let the tests compare the replies exactly.
      if (reply->rfind("log: ", 0) != 0) {
        replies.push_back(*reply);
      }
    }
    return replies;
  }

  std::shared_ptr<const columnar::Table> frame(const std::string& _name) {
    Connection conn(engine_.port());
    conn.send_command(*make_cmd("DataFrame.to_arrow", _name));
    // The status has to be read before the table, because both arrive on the same connection.
    // EXPECT is used since the method returns a value.
    EXPECT_EQ(conn.recv_string(), "Success!");
    return recv_table(&conn);
  }

  /// The row count of a frame, or the error.
  std::string nrows(const std::string& _name) {
    return request_all(engine_.port(), *make_cmd("DataFrame.nrows", _name))
        .back();
  }

  std::vector<std::string> in_memory() {
    const auto replies =
        request_all(engine_.port(), *make_cmd("list_data_frames", ""));
    std::vector<std::string> names;
    const auto arr = parse_object(replies.back())->getArray("in_memory");
    for (std::size_t i = 0; i < arr->size(); ++i) {
      // Poco takes the index as an unsigned int, hence the cast from std::size_t.
      names.push_back(arr->getElement<std::string>(static_cast<unsigned>(i)));
    }
    return names;
  }

  static void expect_values(const columnar::Table& _t, const std::string& _col,
                            const std::vector<double>& _expected) {
    // A wrong row count ends the check here, before the loop asks for cells past the end of the
    // table.
    ASSERT_EQ(_t.num_rows(), static_cast<int64_t>(_expected.size())) << _col;
    for (std::size_t i = 0; i < _expected.size(); ++i) {
      const auto text = cell(_t, _col, static_cast<int64_t>(i));
      EXPECT_NEAR(std::strtod(text.c_str(), nullptr), _expected[i], 1e-6)
          << _col << " row " << i << ": " << text;
    }
  }

  // The file name is appended directly, so project_dir() has to end with a separator; the other
  // paths built from it rely on that too.
  std::string database() const { return engine_.project_dir() + "database.db"; }

  EngineProcess engine_;
};

// ----------------------------------------------------------------------------

TEST_F(PipelineTransformOutputsTest, PredictionsBecomeAFrameAndATable) {
  EXPECT_EQ(transform(*outputs("population", "", "preds", false, true)),
            (std::vector<std::string>{"Success!"}));
  const auto preds = frame("preds");
  ASSERT_TRUE(preds);
  expect_values(*preds, "prediction_1__y", {7.5, 0, 7.5});
  expect_values(*preds, "y", {10, 0, 5});
  EXPECT_EQ(cell(*preds, "id", 2), "3");
  // Storing a frame is also announced to the monitor, which may happen after the client has its
  // reply, so the test waits for the notice.
  ASSERT_TRUE(engine_.monitor()->wait_for("postdataframe"));

  EXPECT_EQ(transform(*outputs("population", "t", "", false, true)),
            (std::vector<std::string>{"Success!"}));
  // SQL promises no order by itself; sorting by rowid makes row i comparable with row i of the
  // population.
  const auto rows = sqlite_rows(
      database(),
      R"(SELECT "prediction_1__y", "id", "y" FROM "t" ORDER BY rowid)");
  // Fatal, because the lines below index into the rows.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NEAR(std::stod(rows[0][0]), 7.5, 1e-6);
  EXPECT_NEAR(std::stod(rows[1][0]), 0.0, 1e-6);
  EXPECT_EQ(rows[2][1], "3");
  // Numbers are compared as numbers because the text SQLite gives for a real, such as "10.0",
  // differs from the "10" in the CSV file. The join key is text and is compared as it stands.
  EXPECT_EQ(std::stod(rows[0][2]), 10.0);

  // Both at once: the table first, then the frame; one "Success!".
  EXPECT_EQ(transform(*outputs("population", "t2", "preds2", false, true)),
            (std::vector<std::string>{"Success!"}));
  EXPECT_EQ(sqlite_rows(database(), R"(SELECT COUNT(*) FROM "t2")"),
            (std::vector<std::vector<std::string>>{{"3"}}));
  expect_values(*frame("preds2"), "prediction_1__y", {7.5, 0, 7.5});
}

TEST_F(PipelineTransformOutputsTest,
       FeaturesBecomeAFrameThatRemembersItsMaking) {
  EXPECT_EQ(transform(*outputs("population", "", "feats", false, false)),
            (std::vector<std::string>{"Success!"}));
  const auto feats = frame("feats");
  ASSERT_TRUE(feats);
  // One feature, the join key and the target: columns of the population are carried over next to
  // the features.
  ASSERT_EQ(feats->num_columns(), 3);
  expect_values(*feats, "feature_1_1", {2, 1, 2});
  expect_values(*feats, "y", {10, 0, 5});

  // Saved, the frame keeps how it was made.
  ASSERT_EQ(request(engine_.port(), *make_cmd("DataFrame.save", "feats")),
            "Success!");
  std::ifstream in(engine_.project_dir() + "data/feats/build_history.json");
  // The extra parentheses keep this from being parsed as a function declaration. A file that
  // cannot be opened gives an empty text, which the next check reports.
  const std::string history((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(history.find("\"df_fingerprints_\""), std::string::npos) << history;

  // Loaded again, it is the same frame.
  ASSERT_EQ(request(engine_.port(), *make_cmd("DataFrame.load", "feats")),
            "Success!");
  expect_values(*frame("feats"), "feature_1_1", {2, 1, 2});
}

// A stored frame of features that is saved and, after a restart, loaded
// again is found by a later fit on the same data: the fit scores the
// features of the frame. The saved values are changed on disk so that the
// scores tell where the features came from.
TEST_F(PipelineTransformOutputsTest, AReloadedFrameOfFeaturesIsFoundByAFit) {
  ASSERT_EQ(transform(*outputs("population", "", "feats", false, false)),
            (std::vector<std::string>{"Success!"}));
  // Everything the test needs after the restart has to be on disk by then, including the pipeline
  // saved below.
  for (const std::string df : {"population", "peripheral", "feats"}) {
    ASSERT_EQ(request(engine_.port(), *make_cmd("DataFrame.save", df)),
              "Success!");
  }
  ASSERT_EQ(request(engine_.port(), *make_cmd("Pipeline.save", "p1")),
            "Success!");

  // The features (2, 1, 2) in the column file (big-endian doubles) become
  // (2, 1, 1).
  const auto big_endian = [](const std::vector<double>& _values) {
    std::string bytes;
    for (const double v : _values) {
      std::uint64_t bits = 0;
      // Copies the bit pattern without breaking the aliasing rules. The shifts below work on the
      // value, not on memory, so the result does not depend on the byte order of the machine: 2.0
      // is 0x4000000000000000 and always gives the byte 0x40 followed by seven zero bytes.
      std::memcpy(&bits, &v, sizeof(v));
      for (int shift = 56; shift >= 0; shift -= 8) {
        bytes += static_cast<char>((bits >> shift) & 0xff);
      }
    }
    return bytes;
  };
  const auto pattern = big_endian({2.0, 1.0, 2.0});
  // Has the same 24 bytes as the pattern, so overwriting moves nothing else in the file.
  const auto replacement = big_endian({2.0, 1.0, 1.0});
  bool changed = false;
  for (const auto& entry :
       fs::directory_iterator(engine_.project_dir() + "data/feats")) {
    std::fstream file(entry.path(),
                      std::ios::in | std::ios::out | std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), {});
    const auto pos = content.find(pattern);
    // The directory also holds files for other columns and the build history. Only a file with
    // both the feature's name and the three values in a row is changed; the targets 10, 0 and 5 do
    // not match.
    if (content.find("feature_1_1") == std::string::npos ||
        pos == std::string::npos) {
      continue;
    }
    file.clear();
    // A file stream needs a seek between reading and writing, and this one also puts the write at
    // the place of the match.
    file.seekp(static_cast<std::streamoff>(pos));
    file.write(replacement.data(),
               static_cast<std::streamsize>(replacement.size()));
    changed = true;
  }
  // If no file was changed, the two fits below could not be told apart, so the test stops here.
  ASSERT_TRUE(changed);

  // Fits p1 again and returns the mean absolute error for the only target, as the engine describes
  // the pipeline afterwards.
  const auto fit_mae = [this] {
    auto fit = views(make_cmd("Pipeline.fit", "p1"), "population");
    EXPECT_EQ(request_all(engine_.port(), *fit).back(), "Trained pipeline.");
    const auto description = parse_object(
        request(engine_.port(), *make_cmd("Pipeline.refresh", "p1")));
    return description->getObject("scores")
        ->getArray("mae_")
        ->getElement<double>(0);
  };

  // Ends the engine's memory of the frames. "feats" is left out of the loop below on purpose, so
  // that the first fit has no stored features to find.
  engine_.restart();
  for (const std::string df : {"population", "peripheral"}) {
    ASSERT_EQ(request(engine_.port(), *make_cmd("DataFrame.load", df)),
              "Success!");
  }
  ASSERT_EQ(request(engine_.port(), *make_cmd("Pipeline.load", "p1")),
            "Success!");
  // Without the frame the features are made anew: (2, 1, 2) predict
  // (7.5, 0, 7.5) for the targets (10, 0, 5).
  EXPECT_NEAR(fit_mae(), 5.0 / 3.0, 1e-9);

  ASSERT_EQ(request(engine_.port(), *make_cmd("DataFrame.load", "feats")),
            "Success!");
  // With it, the fit takes its features (2, 1, 1): predictions (7.5, 0, 0).
  EXPECT_NEAR(fit_mae(), 7.5 / 3.0, 1e-9);
}

TEST_F(PipelineTransformOutputsTest, ScoringIntoAFrameStoresPredictions) {
  const auto replies =
      transform(*outputs("population", "", "scored", true, false));
  // One "Success!" more than without scoring, and then the scores as JSON.
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], "Success!");
  EXPECT_EQ(replies[1], "Success!");
  const auto scores = parse_object(replies[2]);
  // From the errors 2.5, 0 and 2.5: the mean is 5 / 3, the root of 12.5 / 3 is 2.0412, and with a
  // total sum of squares of 50 around the mean target 5, R squared is 1 - 12.5 / 50 = 0.75.
  EXPECT_NEAR(scores->getArray("mae_")->getElement<double>(0),
              1.6666666666666667, 1e-12);
  EXPECT_NEAR(scores->getArray("rmse_")->getElement<double>(0),
              2.041241452319315, 1e-12);
  EXPECT_NEAR(scores->getArray("rsquared_")->getElement<double>(0), 0.75,
              1e-12);
  // The frame holds predictions although predict_ was false; asking for scores is enough.
  expect_values(*frame("scored"), "prediction_1__y", {7.5, 0, 7.5});
  const auto description = parse_object(
      request(engine_.port(), *make_cmd("Pipeline.refresh", "p1")));
  // One entry is from the fit in SetUp and one from this scoring.
  EXPECT_EQ(description->getObject("scores")->getArray("history_")->size(), 2u);
}

TEST_F(PipelineTransformOutputsTest, AMissingKeyWritesNothing) {
  struct Case {
    std::string missing, table, df;
  };
  // Each case names an output that a complete command would write, so the checks after the loop
  // can tell whether anything was stored before the missing key was noticed.
  for (const auto& c : std::vector<Case>{{"predict_", "", "f1"},
                                         {"score_", "t1", ""},
                                         {"score_", "", "f1"},
                                         {"table_name_", "", "f1"},
                                         {"df_name_", "t1", ""}}) {
    auto cmd = outputs("population", c.table, c.df, false, true);
    cmd->remove(c.missing);
    // The error has to be the only reply; a "Success!" before it would make the lists differ.
    EXPECT_EQ(transform(*cmd),
              (std::vector<std::string>{"Value named '" + c.missing +
                                        "' not found!"}))
        << c.missing;
  }
  EXPECT_EQ(nrows("f1"), "'f1' not found. ");
  // Asking sqlite_master gives no rows for a missing table, whereas selecting from t1 itself would
  // fail to prepare and be recorded as a failure.
  EXPECT_TRUE(sqlite_rows(database(),
                          "SELECT name FROM sqlite_master WHERE name = 't1'")
                  .empty());

  // Names the engine could not store are refused before any work.
  for (const std::string name : {".", "..", "a/b"}) {
    // A saved frame lives in a directory of its own name under data/, and these names would point
    // to another directory or a nested one. The wording of the refusal is left open; what counts
    // is a single reply that is not "Success!".
    const auto replies =
        transform(*outputs("population", "", name, false, true));
    ASSERT_EQ(replies.size(), 1u) << name;
    EXPECT_NE(replies[0], "Success!") << name;
  }
}

TEST_F(PipelineTransformOutputsTest, FramesSentAlongStayPrivate) {
  // The population arrives on the connection, with a key the engine has
  // never seen: it keeps its text in the stored frame and in the table.
  Connection conn(engine_.port());
  // Frames are sent between "Found!" and the full transform command. Only the population is sent;
  // "peripheral" is the engine's own frame.
  open(&conn);
  conn.send_command(*make_cmd("DataFrame", "newpop"));
  ASSERT_EQ(conn.recv_string(), "Success!");
  auto id = make_cmd("StringColumn", "id");
  id->set("role_", "join_key");
  conn.send_command(*id);
  // The column command gets no answer of its own. The data follows at once, and one "Success!"
  // covers both, so waiting for a reply before sending the table would block.
  send_table(&conn, *TableBuilder().strings("id", {"1", "new key"}).table());
  ASSERT_EQ(conn.recv_string(), "Success!");
  auto y = make_cmd("FloatColumn", "y");
  y->set("role_", "target");
  conn.send_command(*y);
  send_table(&conn, *TableBuilder().doubles("y", {10, 4}).table());
  ASSERT_EQ(conn.recv_string(), "Success!");
  // Ends the frame that "DataFrame" began; the transform below can then use it by name.
  conn.send_command(*make_cmd("DataFrame.close", "newpop"));
  ASSERT_EQ(conn.recv_string(), "Success!");
  conn.send_command(*outputs("newpop", "newt", "feat", false, false));
  EXPECT_EQ(conn.recv_reply(), "Success!");
  // The table and the frame together are answered by one "Success!", and nothing may follow it.
  EXPECT_FALSE(conn.try_recv_string());

  const auto feat = frame("feat");
  ASSERT_TRUE(feat);
  // Key "1" has two peripheral rows. "new key" has none, and its count is 0 while the row itself
  // is kept.
  expect_values(*feat, "feature_1_1", {2, 0});
  EXPECT_EQ(cell(*feat, "id", 0), "1");
  EXPECT_EQ(cell(*feat, "id", 1), "new key");
  EXPECT_EQ(
      sqlite_rows(database(), R"(SELECT "id" FROM "newt" ORDER BY rowid)"),
      (std::vector<std::vector<std::string>>{{"1"}, {"new key"}}));

  // The result is a frame of the engine, while the population that came over the connection must
  // show up neither in this list nor in the notices to the monitor.
  const auto names = in_memory();
  EXPECT_EQ(std::count(names.begin(), names.end(), "feat"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "newpop"), 0);
  for (const auto& notice : engine_.monitor()->received("postdataframe")) {
    EXPECT_EQ(notice.body.find("newpop"), std::string::npos) << notice.body;
  }

  // A frame sent along under the name of one of the engine's frames hides
  // it for this transform only.
  Connection other(engine_.port());
  open(&other);
  auto json = make_cmd("DataFrame.from_json", "population");
  json->set("time_formats_", array({}));
  set_roles(json.get(), Roles{.join_keys = {"id"}, .targets = {"y"}});
  other.send_command(*json);
  // The data follows its command directly, as with the columns above, and a single reply covers
  // both.
  other.send_string(R"({"id": ["2"], "y": [1]})");
  ASSERT_EQ(other.recv_string(), "Success!");
  // With no table and no frame named, the features themselves come back after "Success!".
  other.send_command(*outputs("population", "", "", false, false));
  ASSERT_EQ(other.recv_reply(), "Success!");
  // One row for the single row sent, with the count 1 for key "2". The engine's own population
  // would have given three rows, and it still has them afterwards.
  EXPECT_EQ(recv_features(other.socket()),
            (std::vector<std::vector<double>>{{1}}));
  EXPECT_EQ(nrows("population"), "3");
}

}  // namespace
