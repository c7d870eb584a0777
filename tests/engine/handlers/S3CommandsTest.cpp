// Black-box tests of DataFrame.to_s3, View.to_s3, DataFrame.read_s3,
// Database.read_s3 and Database.sniff_s3 against the local object store that
// scripts/test-services/databases.sh starts; the cases skip without it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/handlers/DatabaseTestSupport.hpp"

namespace {

using namespace kelto::test;
using namespace kelto::test::db;
using Rows = std::vector<std::vector<std::string>>;

// Turns an unset variable into an empty string, because building a std::string from the null that
// getenv returns is undefined. SetUp thus treats an unset and an empty endpoint alike.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Gives each case an engine of its own, with the S3 credentials already sent and a three-row frame
// "df" loaded from the table src. The cases then send commands over the engine's port and judge
// the reply text or the rows read back through SQL. Credentials changed by one case do not reach
// the next, since gtest builds a new fixture object for each test.
class S3Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so engine_ stays empty
    // and port() is not reached.
    if (env("KELTO_TEST_S3_ENDPOINT").empty()) {
      GTEST_SKIP() << "The S3 test server is not running: start the test "
                      "services (scripts/test-services/databases.sh start "
                      "<dir>) and source their env.sh, or run scripts/test.sh.";
    }
    // The engine reaches the local store through the endpoint variable.
    setenv("KELTO_S3_ENDPOINT", env("KELTO_TEST_S3_ENDPOINT").c_str(), 1);
    // Must follow the setenv above: a process gets its environment when it starts, so a later
    // change would not reach the engine.
    engine_.emplace();
    // The credentials travel in the list after the command, not in its JSON, which is null here.
    ASSERT_EQ(status(port(), "set_s3_access_key_id", "", nullptr,
                     {env("KELTO_TEST_S3_ACCESS_KEY_ID")}),
              "Success!");
    ASSERT_EQ(status(port(), "set_s3_secret_access_key", "", nullptr,
                     {env("KELTO_TEST_S3_SECRET_ACCESS_KEY")}),
              "Success!");
    bucket_ = env("KELTO_TEST_S3_BUCKET");
    region_ = env("KELTO_TEST_S3_REGION");
    // The test name in the prefix keeps the cases from overwriting each other's objects:
    // ViewsGoToS3 writes below "engine/ViewsGoToS3/".
    prefix_ =
        "engine/" +
        std::string(
            ::testing::UnitTest::GetInstance()->current_test_info()->name()) +
        "/";

    // The values are picked to break a careless CSV writer: a number that needs 17 significant
    // digits, a text holding both the separator and quotes, a non-ASCII category and two NULLs.
    ASSERT_EQ(execute(port(), "default",
                      "CREATE TABLE src (cat TEXT, num REAL, txt TEXT);\n"
                      "INSERT INTO src VALUES ('a', 0.30000000000000004, "
                      "'x, \"y\"'), ('\xc3\xa4', NULL, NULL), "
                      "('c', -2.5, 'z');"),
              "Success!");
    auto cmd = schema();
    cmd->set("conn_id_", "default");
    cmd->set("table_name_", "src");
    ASSERT_EQ(status(port(), "DataFrame.from_db", "df", cmd), "Success!");
  }

  int port() const { return engine_->port(); }

  // Holds the column roles alone. Callers add the source themselves: conn_id_ and table_name_ for
  // a database, bucket_, keys_, region_ and the reading options for S3.
  static Poco::JSON::Object::Ptr schema() {
    return with({{"categorical_", texts({"cat"})},
                 {"discrete_", texts({})},
                 {"join_keys_", texts({})},
                 {"numerical_", texts({"num"})},
                 {"targets_", texts({})},
                 {"text_", texts({"txt"})},
                 {"time_stamps_", texts({})},
                 {"unused_floats_", texts({})},
                 {"unused_strings_", texts({})},
                 {"append_", false}});
  }

  // The key is a stem without an extension, which the engine completes. With batch_size 0 the stem
  // "view" becomes the single object "view.csv"; with batch_size 2 the stem "frame" becomes
  // numbered objects.
  Poco::JSON::Object::Ptr s3(const std::string& key, int batch_size) {
    return with({{"batch_size_", batch_size},
                 {"bucket_", bucket_},
                 {"key_", prefix_ + key},
                 {"region_", region_},
                 {"sep_", ","}});
  }

  // Optional so that the engine starts in SetUp, after the skip check and the endpoint variable,
  // and not when the fixture is constructed.
  std::optional<EngineProcess> engine_;
  std::string bucket_;
  std::string prefix_;
  std::string region_;
};

// Follows the values of df through the store into a second frame and from there into a table, then
// loads the same objects straight into another table.
TEST_F(S3Commands, FramesGoToS3AndComeBack) {
  // Batches of two rows: "-00001.csv" and "-00002.csv".
  ASSERT_EQ(status(port(), "DataFrame.to_s3", "df", s3("frame", 2)),
            "Success!");

  auto read = schema();
  read->set("bucket_", bucket_);
  // The order of the keys decides the order of the rows, which the query by rowid below relies on:
  // the first object holds the rows "a" and "\xc3\xa4", the second the row "c".
  read->set("keys_",
            texts({prefix_ + "frame-00001.csv", prefix_ + "frame-00002.csv"}));
  read->set("region_", region_);
  // Zero means no limit, as all three rows are expected back.
  read->set("num_lines_read_", 0);
  read->set("sep_", ",");
  read->set("skip_", 0);
  read->set("time_formats_", texts({}));
  ASSERT_EQ(status(port(), "DataFrame.read_s3", "back", read), "Success!");
  // The frame goes to a table so that its values can be compared through SQL. Nothing here creates
  // "back" beforehand; the command has to.
  ASSERT_EQ(status(port(), "DataFrame.to_db", "back",
                   with({{"conn_id_", "default"}, {"table_name_", "back"}})),
            "Success!");
  // Numbers are compared as text, so a lost last digit of 0.30000000000000004 fails the case.
  // get_rows shows a NULL as the text "NULL".
  EXPECT_EQ(get_rows(port(), "default",
                     "SELECT cat, num, txt FROM back ORDER BY rowid;",
                     {"cat", "num", "txt"}),
            (Rows{{"a", "0.30000000000000004", "x, \"y\""},
                  {"\xc3\xa4", "NULL", "NULL"},
                  {"c", "-2.5", "z"}}));

  // The same objects into a table of the project's database.
  ASSERT_EQ(execute(port(), "default",
                    "CREATE TABLE loaded (cat TEXT, num REAL, txt TEXT);"),
            "Success!");
  auto load =
      with({{"bucket_", bucket_},
            {"conn_id_", "default"},
            {"keys_",
             texts({prefix_ + "frame-00001.csv", prefix_ + "frame-00002.csv"})},
            {"num_lines_read_", 0},
            {"region_", region_},
            {"sep_", ","},
            {"skip_", 0}});
  // Sniffing answers with a CREATE TABLE statement as text. The checks cover the table name and
  // one column name, not the column types.
  const auto sniffed =
      answer(port(), "Database.sniff_s3", "loaded",
             with({{"bucket_", bucket_},
                   {"conn_id_", "default"},
                   {"keys_", texts({prefix_ + "frame-00001.csv"})},
                   {"num_lines_sniffed_", 0},
                   {"region_", region_},
                   {"sep_", ","},
                   {"skip_", 0}}));
  EXPECT_NE(sniffed.find("CREATE TABLE \"loaded\""), std::string::npos)
      << sniffed;
  EXPECT_NE(sniffed.find("\"num\""), std::string::npos) << sniffed;
  ASSERT_EQ(status(port(), "Database.read_s3", "loaded", load), "Success!");
  // COUNT(*) includes the row whose num is NULL while SUM passes over it: 0.30000000000000004 +
  // (-2.5) gives -2.2 over three rows.
  EXPECT_EQ(
      get_rows(port(), "default",
               "SELECT COUNT(*) AS n, SUM(num) AS s FROM loaded;", {"n", "s"}),
      (Rows{{"3", "-2.2"}}));
}

TEST_F(S3Commands, ViewsGoToS3) {
  Poco::JSON::Object::Ptr base =
      with({{"type_", "DataFrame"}, {"name_", "df"}});
  // A view is sent as a description on top of its base frame; dropping txt leaves cat and num to
  // be written.
  Poco::JSON::Object::Ptr view =
      with({{"type_", "View"}, {"base_", base}, {"dropped_", texts({"txt"})}});
  auto cmd = s3("view", 0);
  cmd->set("view_", view);
  ASSERT_EQ(status(port(), "View.to_s3", "", cmd), "Success!");

  // The table has just the two columns that the view keeps, to match the object that is loaded
  // into it.
  ASSERT_EQ(execute(port(), "default", "CREATE TABLE v (cat TEXT, num REAL);"),
            "Success!");
  ASSERT_EQ(status(port(), "Database.read_s3", "v",
                   with({{"bucket_", bucket_},
                         {"conn_id_", "default"},
                         {"keys_", texts({prefix_ + "view.csv"})},
                         {"num_lines_read_", 0},
                         {"region_", region_},
                         {"sep_", ","},
                         {"skip_", 0}})),
            "Success!");
  EXPECT_EQ(
      get_rows(port(), "default", "SELECT cat, num FROM v ORDER BY rowid;",
               {"cat", "num"}),
      (Rows{
          {"a", "0.30000000000000004"}, {"\xc3\xa4", "NULL"}, {"c", "-2.5"}}));
}

TEST_F(S3Commands, FailuresAreReported) {
  auto cmd = s3("x", 0);
  // Replaces the bucket that s3() filled in, so the bucket is the one thing wrong with the
  // command.
  cmd->set("bucket_", "no-such-bucket-kelto");
  const auto reply = status(port(), "DataFrame.to_s3", "df", cmd);
  EXPECT_NE(reply.find("NoSuchBucket"), std::string::npos) << reply;

  auto read = schema();
  read->set("bucket_", bucket_);
  // No case writes this key, so the bucket is found and the object is not.
  read->set("keys_", texts({prefix_ + "missing.csv"}));
  read->set("region_", region_);
  read->set("num_lines_read_", 0);
  read->set("sep_", ",");
  read->set("skip_", 0);
  read->set("time_formats_", texts({}));
  const auto missing = status(port(), "DataFrame.read_s3", "m", read);
  EXPECT_NE(missing.find("NoSuchKey"), std::string::npos) << missing;

  // A secret sent with the credential command shows up nowhere.
  const std::string secret = "secret-that-must-not-show-0815";
  // Replaces the credentials that SetUp sent to this engine. They stay wrong for the rest of the
  // case, so requests that need valid ones belong above.
  ASSERT_EQ(status(port(), "set_s3_access_key_id", "", nullptr, {"WRONG-ID"}),
            "Success!");
  ASSERT_EQ(status(port(), "set_s3_secret_access_key", "", nullptr, {secret}),
            "Success!");
  const auto refused = status(port(), "DataFrame.to_s3", "df", s3("y", 0));
  // The refusal has to come from the store's HTTP status; the two checks after it look for the
  // secret in the reply and in what the engine process has printed.
  EXPECT_NE(refused.find("HTTP 403"), std::string::npos) << refused;
  EXPECT_EQ(refused.find(secret), std::string::npos) << refused;
  EXPECT_EQ(engine_->output().find(secret), std::string::npos);
}

}  // namespace
