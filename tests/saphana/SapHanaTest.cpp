// The SAP HANA connector against the test build of the connector library's
// SAP HANA functions (SqliteHana.cpp), which answers from an SQLite file.

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/TemporaryFile.h>

#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "database/DatabaseParser.hpp"
#include "database/DatabaseReader.hpp"
#include "database/DatabaseSniffer.hpp"
#include "database/SapHana.hpp"
#include "database/ServerTargets.hpp"
#include "io/StatementMaker.hpp"
#include "saphana/SqliteHana.hpp"

namespace {

using database::testing::Lines;
using database::testing::NullVectorReader;
using database::testing::VectorReader;

// GoogleTest builds a new fixture for each test, so each starts with its own database file and
// tables do not carry over. The description is kept beside the connector because some tests build
// further connectors from it.
class SapHanaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    description_.set("db_", "sap_hana");
    description_.set("default_schema_", "KELTO");
    // The test library takes the host as the path of the SQLite file, so connectors made from this
    // description see the same tables.
    description_.set("host_", file_.path());
    description_.set("port_", 39015);
    description_.set("ping_interval_", 60);
    description_.set("user_", "SYSTEM");
    description_.set("time_formats_", database::testing::time_formats());
    // The password is passed beside the description and not set in it.
    conn_ =
        database::DatabaseParser::parse(description_, kHanaTestPassword).ptr();
  }

  // Members are destroyed in reverse order, so the connector goes before the TemporaryFile, whose
  // destructor deletes the file. Keep this one declared first.
  Poco::TemporaryFile file_;
  Poco::JSON::Object description_;
  std::shared_ptr<database::Connector> conn_;
};

TEST_F(SapHanaTest, AWrongPasswordIsRefusedAndNoneIsDescribed) {
  std::ostringstream text;
  conn_->describe().stringify(text);
  // The whole description is searched as text, so the password would be found under any key that
  // held it unescaped.
  EXPECT_EQ(text.str().find(kHanaTestPassword), std::string::npos);
  EXPECT_EQ(conn_->describe().getValue<std::string>("dialect"), "sap_hana");
  EXPECT_EQ(conn_->describe().getValue<int>("port"), 39015);
  try {
    // The text expected below is thrown by open() in SqliteHana.cpp, so parsing a description
    // already calls the library and a wrong password shows up here, not at the first query.
    database::DatabaseParser::parse(description_, "wrong");
    FAIL();
  } catch (const std::runtime_error& ex) {
    EXPECT_EQ(std::string(ex.what()), "authentication failed for user");
  }
}

TEST_F(SapHanaTest, ScriptsSplitOutsideLiteralsAndKeepProcedures) {
  // A semicolon inside a literal does not split, the doubled one yields no empty statement, and
  // the last statement gains the semicolon it lacked. A procedure stays one statement up to its
  // END, its inner parts rejoined with a semicolon and a line break.
  EXPECT_EQ(database::SapHana::split(
                "CREATE TABLE \"t\" (\"s\" NVARCHAR(10));\n\n"
                "INSERT INTO \"t\" VALUES ('a;b')  ;;\n"
                "CREATE PROCEDURE p AS BEGIN x; y; END;\nSELECT 1"),
            (std::vector<std::string>{
                "CREATE TABLE \"t\" (\"s\" NVARCHAR(10));",
                "INSERT INTO \"t\" VALUES ('a;b');",
                "CREATE PROCEDURE p AS BEGIN x;\ny;\nEND;", "SELECT 1;"}));
  EXPECT_TRUE(database::SapHana::split(" ; ;\n").empty());

  // The test library prepares just the first statement of a text it is given, so a count of 2
  // shows that the connector sent the three statements one by one.
  conn_->execute(
      "CREATE TABLE \"t\" (\"s\" TEXT); INSERT INTO \"t\" VALUES ('a;b'); "
      "INSERT INTO \"t\" VALUES ('c')");
  EXPECT_EQ(conn_->get_nrows("t"), 2);
}

// The table of cases of the server connectors: list, names, rows, pages,
// sniffing, loads with a short line and with a wrong header, drops.
TEST_F(SapHanaTest, TablesAreListedPagedLoadedAndDropped) {
  const auto statement = io::StatementMaker::make_statement(
      "people", "sap_hana", conn_->describe(), {"id", "x", "name"},
      {transpilation::Datatype::integer,
       transpilation::Datatype::double_precision,
       transpilation::Datatype::string});
  // Running the same script twice shows that a table which already exists is no obstacle.
  conn_->execute(statement);
  conn_->execute(statement);  // replaces the table

  // Of the five lines, the second has two fields and is reported, and the empty one is passed
  // over. That leaves the ids 1, 3 and 4, hence three rows below.
  VectorReader reader({"id", "x", "name"}, {{"1", "0.5", "a"},
                                            {"2", "1.5"},
                                            {"3", "2.5", "c"},
                                            {},
                                            {"4", "3.5", "d"}});
  // The short line is reported on standard output and not by an exception, so the output is
  // captured around the load.
  testing::internal::CaptureStdout();
  conn_->read("people", 0, &reader);
  const auto out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Corrupted line: 2. Expected 3 fields, saw 2."),
            std::string::npos)
      << out;
  EXPECT_EQ(conn_->get_nrows("people"), 3);
  EXPECT_EQ(conn_->list_tables(), (std::vector<std::string>{"people"}));
  EXPECT_EQ(conn_->get_colnames("people"),
            (std::vector<std::string>{"id", "x", "name"}));
  EXPECT_EQ(conn_->get_coltypes("people", {}),
            (std::vector<transpilation::Datatype>{
                transpilation::Datatype::integer,
                transpilation::Datatype::double_precision,
                transpilation::Datatype::string}));

  // The page starts at row 1, counted from zero, and asks for five rows. The table has three, so
  // two remain and the last is the row named "d".
  const auto page = conn_->get_content("people", 5, 1, 5);
  EXPECT_EQ(page.getValue<int>("recordsTotal"), 3);
  const auto data = page.getArray("data");
  ASSERT_EQ(data->size(), 2u);
  EXPECT_EQ(data->getArray(1)->getElement<std::string>(2), "d");
  // A start of 3 equals the number of rows, so it lies just past the last one and is refused.
  EXPECT_THROW(conn_->get_content("people", 1, 3, 1), std::runtime_error);

  const auto sniffed = database::DatabaseSniffer::sniff(
      fct::Ref<database::SapHana>::make(description_, kHanaTestPassword,
                                        std::vector<std::string>()),
      "python", Poco::JSON::Object(), "people", "people");
  EXPECT_NE(sniffed.find("\"name\""), std::string::npos) << sniffed;

  // The header has y where the table has x. The load must fail before a row goes in, so the count
  // stays at 3.
  VectorReader wrong({"id", "y", "name"}, {{"9", "9", "z"}});
  EXPECT_THROW(conn_->read("people", 0, &wrong), std::runtime_error);
  EXPECT_EQ(conn_->get_nrows("people"), 3);

  // A header and skipped lines are consumed, not loaded.
  VectorReader skipping({"id", "x", "name"},
                        {{"skip", "me", "please"}, {"5", "4.5", "e"}});
  // With one line to skip, the row "skip", "me", "please" is dropped and the other is loaded,
  // which makes 3 + 1 = 4.
  conn_->read("people", 1, &skipping);
  EXPECT_EQ(conn_->get_nrows("people"), 4);

  conn_->drop_table("people");
  EXPECT_TRUE(conn_->list_tables().empty());
}

TEST_F(SapHanaTest, ValuesAndNamesSurvive) {
  const std::string odd = "c\"x";
  // The quotes in the names are doubled here because this is SQL. The calls below pass the plain
  // names and leave the quoting to the connector.
  conn_->execute(
      "CREATE TABLE \"v\"\"q\" (\"i\" TEXT, \"d\" REAL, \"c\"\"x\" "
      "TEXT);");
  // The first integer is 2 to the power 53 plus 1, which a double cannot hold, so a detour through
  // floating point would change it. The next is the smallest 64-bit integer, and the decimals need
  // up to 17 digits to come back exactly.
  const Lines lines = {
      {"9007199254740993", "0.30000000000000004", "Grüße – 東京 🎉"},
      {"-9223372036854775808", "1.2345678901234567e-300", "it's \"q\" \\"},
      {"NULL", "NULL", "NULL"}};
  // The flags mark the cells that are null, row by row; all three of the last row are.
  NullVectorReader reader(
      {"i", "d", odd}, lines,
      {{false, false, false}, {false, false, false}, {true, true, true}});
  conn_->read("v\"q", 0, &reader);
  auto it = conn_->select({"i", "d", odd}, "v\"q", "");
  EXPECT_EQ(it->colnames(), (std::vector<std::string>{"i", "d", odd}));
  // Each getter takes the next cell, so the calls must follow the order of the selected columns.
  for (size_t r = 0; r < 2; ++r) {
    EXPECT_EQ(it->get_string(), lines[r][0]);
    EXPECT_EQ(it->get_double(), std::stod(lines[r][1]));
    EXPECT_EQ(it->get_string(), lines[r][2]);
  }
  // A null reads as an empty optional, as NaN or as 0, depending on the getter that meets it.
  EXPECT_FALSE(it->get_optional_string().has_value());
  EXPECT_TRUE(std::isnan(it->get_double()));
  EXPECT_EQ(it->get_int(), 0);
  EXPECT_TRUE(it->end());
  try {
    it->get_string();
    FAIL();
  } catch (const std::runtime_error& ex) {
    EXPECT_EQ(std::string(ex.what()), "End of data reached.");
  }
}

TEST_F(SapHanaTest, LoadsGoInBatches) {
  conn_->execute("CREATE TABLE \"many\" (\"n\" INTEGER);");
  Lines lines;
  for (int i = 0; i < 100001; ++i) {
    lines.push_back({std::to_string(i)});
  }
  VectorReader reader({"n"}, lines);
  // The counter runs on through the whole program, so the test compares a difference and not the
  // total.
  const auto before = hana_test_load_calls;
  conn_->read("many", 0, &reader);
  // The 100001 rows go over in two calls, and the count below shows that none is lost or doubled
  // between the batches.
  EXPECT_EQ(hana_test_load_calls - before, 2);
  EXPECT_EQ(conn_->get_nrows("many"), 100001);
}

TEST_F(SapHanaTest, TablesCopyToAndFromSqlite) {
  // Row 1 holds both kinds of quotes and a letter outside ASCII, and row 2 holds a null.
  conn_->execute(
      "CREATE TABLE \"src\" (\"n\" INTEGER, \"s\" TEXT);"
      "INSERT INTO \"src\" VALUES (1, 'ä''\"'), (2, NULL);");
  Poco::TemporaryFile other;
  Poco::JSON::Object d;
  d.set("db_", "sqlite3");
  d.set("name_", other.path());
  d.set("create_", true);
  d.set("time_formats_", database::testing::time_formats());
  const auto sqlite = database::DatabaseParser::parse(d, "");
  // The sniffer reads the columns of "src" and writes the statement that creates "dst" in the
  // SQLite dialect. The table must exist before read() can fill it.
  sqlite->execute(database::DatabaseSniffer::sniff(
      fct::Ref<database::SapHana>::make(description_, kHanaTestPassword,
                                        std::vector<std::string>()),
      "sqlite3", sqlite->describe(), "src", "dst"));
  // The reader wraps the running query, so the rows pass from one database to the other without a
  // file between them.
  database::DatabaseReader rows(conn_->select({"n", "s"}, "src", ""));
  sqlite->read("dst", 0, &rows);
  {
    // The inner scope ends this iterator before the same SQLite connection is used again below.
    auto it = sqlite->select({"n", "s"}, "dst", "\"n\" = 1");
    EXPECT_EQ(it->get_int(), 1);
    EXPECT_EQ(it->get_string(), "ä'\"");
  }
  conn_->execute(database::DatabaseSniffer::sniff(
      sqlite, "sap_hana", conn_->describe(), "dst", "back"));
  database::DatabaseReader back(sqlite->select({"n", "s"}, "dst", ""));
  conn_->read("back", 0, &back);
  // The way back is checked by the count alone: the row with the null must arrive too.
  EXPECT_EQ(conn_->get_nrows("back"), 2);
}

}  // namespace
