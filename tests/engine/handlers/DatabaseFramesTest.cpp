// Black-box tests of DataFrame.from_db, DataFrame.from_query, DataFrame.to_db
// and View.to_db.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/handlers/DatabaseTestSupport.hpp"

namespace {

using namespace kelto::test;
using namespace kelto::test::db;
using Rows = std::vector<std::vector<std::string>>;

const std::vector<std::string> kCols = {"cat", "jk", "num", "tgt",
                                        "txt", "ts", "uf",  "us"};

// Gives each role one column of "src", except "discrete_", which stays empty. A new object is
// built on each call, so a test can change keys freely. The caller still has to add the connection
// and the table or query.
Poco::JSON::Object::Ptr schema_cmd() {
  return with({{"categorical_", texts({"cat"})},
               {"discrete_", texts({})},
               {"join_keys_", texts({"jk"})},
               {"numerical_", texts({"num"})},
               {"targets_", texts({"tgt"})},
               {"text_", texts({"txt"})},
               {"time_stamps_", texts({"ts"})},
               {"unused_floats_", texts({"uf"})},
               {"unused_strings_", texts({"us"})},
               {"append_", false}});
}

// Selects two values for each column, its type and then the column itself: "typeof(cat) AS t_cat,
// cat, typeof(jk) AS t_jk, jk" and so on, 16 in all. The type is needed because a NULL and the
// text 'NULL' look alike in the result. The table name is quoted as it stands, so it must not
// contain a double quote.
std::string select_typed(const std::string& table) {
  std::string sql = "SELECT ";
  for (size_t i = 0; i < kCols.size(); ++i) {
    // The comma goes before each column but the first, so none is left over in front of FROM.
    sql += (i ? ", " : "") + std::string("typeof(") + kCols[i] + ") AS t_" +
           kCols[i] + ", " + kCols[i];
  }
  // Rows come back in the order they were inserted, which the comparison with the expected rows
  // relies on.
  return sql + " FROM \"" + table + "\" ORDER BY rowid;";
}

// Must name the columns in the same order as select_typed: t_cat, cat, t_jk, jk and so on.
std::vector<std::string> typed_cols() {
  std::vector<std::string> out;
  for (const auto& c : kCols) {
    out.push_back("t_" + c);
    out.push_back(c);
  }
  return out;
}

class DatabaseFrames : public ::testing::Test {
 protected:
  // Runs before each test, on a new engine. A failed ASSERT here keeps GoogleTest from running the
  // test body, so no test works on a missing table. The second row is NULL in every column but
  // "tgt", and the others hold large, tiny and non-ASCII values.
  void SetUp() override {
    ASSERT_EQ(
        execute(port(), "default",
                "CREATE TABLE src (cat TEXT, jk TEXT, num INTEGER, tgt REAL, "
                "txt TEXT, ts TEXT, uf REAL, us TEXT);\n"
                "INSERT INTO src VALUES ('a', 'k1', 1099511627776, "
                "0.30000000000000004, '\xc3\xa4\xc3\xb6 \xe2\x82\xac', "
                "'2021-01-05 10:00:00', -9007199254740992, 'x');\n"
                "INSERT INTO src VALUES (NULL, NULL, NULL, 2.5, NULL, NULL, "
                "NULL, NULL);\n"
                "INSERT INTO src VALUES ('\xe6\x97\xa5\xe6\x9c\xac', 'k2', "
                "-7, 1e-300, 'quote\"s ''and'' |bars|', '2021-01-06', "
                "0.1, 'y');"),
        "Success!");
  }

  int port() const { return engine_.port(); }

  EngineProcess engine_;
};

// (Targets may not be missing.)
// What the frame built from "src" looks like after DataFrame.to_db: every
// role, NULLs kept NULL, 64-bit integers and doubles at full precision,
// non-ASCII text unchanged.
const Rows kExpected = {
    {"text", "a", "text", "k1", "real", "1099511627776", "real",
     "0.30000000000000004", "text", "\xc3\xa4\xc3\xb6 \xe2\x82\xac", "text",
     "2021-01-05 10:00:00", "real", "-9007199254740992", "text", "x"},
    {"null", "NULL", "null", "NULL", "null", "NULL", "real", "2.5", "null",
     "NULL", "null", "NULL", "null", "NULL", "null", "NULL"},
    {"text", "\xe6\x97\xa5\xe6\x9c\xac", "text", "k2", "real", "-7", "real",
     "1e-300", "text", "quote\"s 'and' |bars|", "text", "2021-01-06", "real",
     "0.1", "text", "y"}};

TEST_F(DatabaseFrames, FromDbToDbRoundTrip) {
  auto cmd = schema_cmd();
  cmd->set("conn_id_", "default");
  cmd->set("table_name_", "src");
  ASSERT_EQ(status(port(), "DataFrame.from_db", "df", cmd), "Success!");
  // Loading a frame also announces it to the monitor.
  EXPECT_TRUE(engine_.monitor()->wait_for("postdataframe"));

  ASSERT_EQ(status(port(), "DataFrame.to_db", "df",
                   with({{"conn_id_", "default"}, {"table_name_", "out"}})),
            "Success!");
  EXPECT_EQ(answer(port(), "Database.get_colnames", "out",
                   with({{"conn_id_", "default"}})),
            "[\"cat\",\"jk\",\"num\",\"tgt\",\"txt\",\"ts\",\"uf\",\"us\"]");
  // "num" is INTEGER in "src" but comes back as real, because the frame keeps it as a
  // floating-point number. 1099511627776 is 2 to the power of 40, which a double holds exactly.
  EXPECT_EQ(get_rows(port(), "default", select_typed("out"), typed_cols()),
            kExpected);

  // The statement was logged before it ran.
  EXPECT_TRUE(engine_.wait_for_output("CREATE TABLE \"out\"("));

  // The table written by the engine reads back into the same frame.
  auto again = schema_cmd();
  again->set("conn_id_", "default");
  again->set("table_name_", "out");
  ASSERT_EQ(status(port(), "DataFrame.from_db", "df2", again), "Success!");
  ASSERT_EQ(status(port(), "DataFrame.to_db", "df2",
                   with({{"conn_id_", "default"}, {"table_name_", "out2"}})),
            "Success!");
  // The same rows as after the first trip: the types have settled, and another round changes
  // nothing more.
  EXPECT_EQ(get_rows(port(), "default", select_typed("out2"), typed_cols()),
            kExpected);
}

TEST_F(DatabaseFrames, FromQueryToDbRoundTrip) {
  auto cmd = schema_cmd();
  cmd->set("conn_id_", "default");
  // The columns come in reverse order and with one that no role names. Roles are matched by name,
  // so neither may change the frame.
  cmd->set("query_",
           "SELECT us, uf, ts, txt, tgt, num, jk, cat, 1 AS extra "
           "FROM src ORDER BY rowid");
  ASSERT_EQ(status(port(), "DataFrame.from_query", "q", cmd), "Success!");
  ASSERT_EQ(status(port(), "DataFrame.to_db", "q",
                   with({{"conn_id_", "default"}, {"table_name_", "out_q"}})),
            "Success!");
  EXPECT_EQ(get_rows(port(), "default", select_typed("out_q"), typed_cols()),
            kExpected);

  auto missing = schema_cmd();
  missing->set("conn_id_", "default");
  // The reply lists all missing names at once, in the order of the roles, rather than stopping at
  // the first.
  missing->set("query_", "SELECT cat FROM src");
  EXPECT_EQ(status(port(), "DataFrame.from_query", "q", missing),
            "No column named 'jk', 'num', 'tgt', 'txt', 'ts', 'uf', 'us' in "
            "query! Its columns are 'cat'. Nothing was loaded: give each role "
            "names of these columns.");
}

// A misspelt column of a table is refused, naming the names the table lacks
// and those it has, and nothing is loaded: neither a new frame, nor a
// replacement, nor an append to the stored one. SQLite would otherwise read
// each quoted name it lacks as a text, in every row.
TEST_F(DatabaseFrames, FromDbRefusesColumnsTheTableLacks) {
  const std::string columns =
      "Its columns are 'cat', 'jk', 'num', 'tgt', 'txt', 'ts', 'uf', 'us'. "
      "Nothing was loaded: give each role names of these columns.";
  // There is no frame "df" yet, so with append_ set this also covers an append that would have to
  // create it.
  for (const auto append : {false, true}) {
    auto cmd = schema_cmd();
    cmd->set("conn_id_", "default");
    cmd->set("table_name_", "src");
    cmd->set("join_keys_", texts({"jkk"}));
    cmd->set("append_", append);
    EXPECT_EQ(status(port(), "DataFrame.from_db", "df", cmd),
              "No column named 'jkk' in table 'src'! " + columns);
    // "Cat" is not reported, since the case of a name does not matter, but "kat" is. "jkk" is
    // still set from above and appears between the two new names, because the reply goes by role:
    // categorical, join keys, numerical.
    cmd->set("categorical_", texts({"Cat", "kat"}));
    cmd->set("numerical_", texts({"numb"}));
    EXPECT_EQ(
        status(port(), "DataFrame.from_db", "df", cmd),
        "No column named 'kat', 'jkk', 'numb' in table 'src'! " + columns);
  }
  // None of the four refused commands left a frame behind.
  EXPECT_EQ(status(port(), "DataFrame.nrows", "df", obj()), "'df' not found. ");

  // A stored frame stays as it was.
  auto good = schema_cmd();
  good->set("conn_id_", "default");
  good->set("table_name_", "src");
  ASSERT_EQ(status(port(), "DataFrame.from_db", "df", good), "Success!");
  for (const auto append : {false, true}) {
    auto bad = schema_cmd();
    bad->set("conn_id_", "default");
    bad->set("table_name_", "src");
    // One good name next to a bad one: the whole load is refused, not just the unknown column.
    bad->set("unused_strings_", texts({"us", "usx"}));
    bad->set("append_", append);
    EXPECT_EQ(status(port(), "DataFrame.from_db", "df", bad),
              "No column named 'usx' in table 'src'! " + columns);
  }
  ASSERT_EQ(status(port(), "DataFrame.to_db", "df",
                   with({{"conn_id_", "default"}, {"table_name_", "kept"}})),
            "Success!");
  // Exactly the three rows of the good load. An append that had got through would show as extra
  // rows, and a replacement as changed ones.
  EXPECT_EQ(get_rows(port(), "default", select_typed("kept"), typed_cols()),
            kExpected);

  // SQLite finds a column whatever the case of its name, as before.
  auto upper = schema_cmd();
  upper->set("conn_id_", "default");
  upper->set("table_name_", "src");
  upper->set("categorical_", texts({"CAT"}));
  EXPECT_EQ(status(port(), "DataFrame.from_db", "upper", upper), "Success!");
}

TEST_F(DatabaseFrames, Errors) {
  auto cmd = schema_cmd();
  cmd->set("conn_id_", "nowhere");
  cmd->set("table_name_", "src");
  EXPECT_EQ(status(port(), "DataFrame.from_db", "df", cmd),
            "'nowhere' not found. ");
  cmd->set("conn_id_", "default");
  cmd->set("table_name_", "missing");
  // The wording around these words is left open, as the message comes from SQLite.
  EXPECT_NE(
      status(port(), "DataFrame.from_db", "df", cmd).find("no such table"),
      std::string::npos);
  EXPECT_EQ(status(port(), "DataFrame.to_db", "nothing",
                   with({{"conn_id_", "default"}, {"table_name_", "out"}})),
            "'nothing' not found. ");
  // A failed load leaves the engine usable.
  cmd->set("table_name_", "src");
  // The same command as the failed one, with only the table put right.
  EXPECT_EQ(status(port(), "DataFrame.from_db", "df", cmd), "Success!");
}

TEST_F(DatabaseFrames, FromDbAppends) {
  auto cmd = schema_cmd();
  cmd->set("conn_id_", "default");
  cmd->set("table_name_", "src");
  ASSERT_EQ(status(port(), "DataFrame.from_db", "df", cmd), "Success!");
  // The only key that changes between the two loads, so the frame gets the three rows of "src" a
  // second time.
  cmd->set("append_", true);
  ASSERT_EQ(status(port(), "DataFrame.from_db", "df", cmd), "Success!");
  ASSERT_EQ(status(port(), "DataFrame.to_db", "df",
                   with({{"conn_id_", "default"}, {"table_name_", "twice"}})),
            "Success!");
  // 3 + 3 = 6 rows. COUNT(DISTINCT cat) leaves out NULL, so the two texts in "cat" give 2.
  EXPECT_EQ(
      get_rows(port(), "default",
               "SELECT COUNT(*) AS n, COUNT(DISTINCT cat) AS c FROM twice;",
               {"n", "c"}),
      (Rows{{"6", "2"}}));
  // Without the flag the frame is replaced.
  cmd->set("append_", false);
  ASSERT_EQ(status(port(), "DataFrame.from_db", "df", cmd), "Success!");
  // Writes to a table that already has 6 rows. The count of 3 below shows that DataFrame.to_db
  // replaces the table: adding to it would give 9.
  ASSERT_EQ(status(port(), "DataFrame.to_db", "df",
                   with({{"conn_id_", "default"}, {"table_name_", "twice"}})),
            "Success!");
  EXPECT_EQ(
      get_rows(port(), "default", "SELECT COUNT(*) AS n FROM twice;", {"n"}),
      (Rows{{"3"}}));
}

TEST_F(DatabaseFrames, ViewToDb) {
  auto cmd = schema_cmd();
  cmd->set("conn_id_", "default");
  cmd->set("table_name_", "src");
  ASSERT_EQ(status(port(), "DataFrame.from_db", "df", cmd), "Success!");

  Poco::JSON::Object::Ptr base =
      with({{"type_", "DataFrame"}, {"name_", "df"}});
  // A constant column has no length of its own. It takes that of the base frame, so the value must
  // appear in all three rows.
  Poco::JSON::Object::Ptr col = with({{"type_", "StringColumnView"},
                                      {"operator_", "const"},
                                      {"value_", "brand-new"}});
  Poco::JSON::Object::Ptr added = with({{"col_", col},
                                        {"name_", "fresh"},
                                        {"role_", "categorical"},
                                        {"subroles_", texts({})},
                                        {"unit_", ""}});
  // The view is described as nested objects: the stored frame "df" as base, one column added, two
  // dropped. It is sent whole with the command, so it needs no name of its own.
  Poco::JSON::Object::Ptr view = with({{"type_", "View"},
                                       {"base_", base},
                                       {"added_", added},
                                       {"dropped_", texts({"txt", "us"})}});
  ASSERT_EQ(status(port(), "View.to_db", "",
                   with({{"conn_id_", "default"},
                         {"table_name_", "v"},
                         {"view_", view}})),
            "Success!");
  // The added column sits next to columns of the base, and the rows keep the order of "df". In the
  // second row "cat" and "num" are NULL while "fresh" still has its value.
  EXPECT_EQ(get_rows(port(), "default",
                     "SELECT cat, fresh, num FROM v ORDER BY rowid;",
                     {"cat", "fresh", "num"}),
            (Rows{{"a", "brand-new", "1099511627776"},
                  {"NULL", "brand-new", "NULL"},
                  {"\xe6\x97\xa5\xe6\x9c\xac", "brand-new", "-7"}}));
}

}  // namespace
