// Every preprocessor, fitted in a pipeline, exported through the engine's
// "Pipeline.to_sql" for "postgres" and "mysql" and run on PostgreSQL and
// MariaDB: the FEATURES table the script writes equals the engine's
// transform within 1e-9 relative. The text-field splitter also feeds every
// tree learner, whose sub-features read the table of split words.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/EngineProcess.hpp"
#include "support/OneJoinPipeline.hpp"
#include "support/PipelineOverTcp.hpp"
#include "transpilation/ScriptHarness.hpp"
#include "transpilation/ServerClients.hpp"

namespace {

using kelto::test::EngineProcess;
namespace scripts = kelto::test::scripts;
namespace servers = kelto::test::servers;

// One peripheral row, held once and used twice: load() sends it to the engine and tables_sql()
// writes it to the server, so both sides see the same data. An empty optional becomes a JSON null
// on one side and NULL on the other, which keeps it apart from an empty text.
struct Row {
  std::string id;
  std::string ts;
  std::optional<double> x;
  std::optional<std::string> c;
  std::optional<std::string> note;
  std::optional<std::string> mail;
};

// The first five names fill rows 0 to 35 and come 6 or 7 times each. The last two serve rows 36 to
// 39 only; row 36 is NULL (36 % 11 is 3), so "rare one" occurs once and "rare two" twice, below
// the min_freq_ of 3 that the trimming cases pass. Moving the bound of 36 or the row count changes
// what gets trimmed.
const std::vector<std::string> kCategories = {
    "red", "green", "blue", "it's", "\u00c9p\u00e9e", "rare one", "rare two"};

// The texts mix case, repeat a word within one text and put commas and an apostrophe beside words,
// so word splitting and lower-casing on the server have to agree with the engine's.
const std::vector<std::string> kNotes = {
    "good stuff",   "bad stuff, sadly",         "Good good GOOD",
    "nothing here", "\u00c9p\u00e9e and sword", "it's fine"};

// Addresses with one domain, a domain without a dot (none), no "@" at all
// (none), two "@" (the domain starts at the first), a line break.
const std::vector<std::string> kMails = {
    "anna@example.com", "bob@mail.example.org", "carl@localhost", "no address",
    "dora@@two.at",     "eve@example.com",      "line@break\n.de"};

/// Forty peripheral rows over five ids and ten days, NULLs in every column.
std::vector<Row> peripheral_rows() {
  std::vector<Row> rows;
  for (int i = 0; i < 40; ++i) {
    Row r;
    // The ids run 1, 3, 5, 2, 4 and repeat, since 7 % 5 is 2. The day depends on i % 10, so an id
    // meets just two days: id 1 has days 1 and 6, id 4 has days 5 and 10. The population row of id
    // 4 on day 4 therefore has no earlier peripheral row, and id 6 has none at all.
    r.id = std::to_string(1 + (i * 7) % 5);
    // The leading zero is added up to day 9; i % 10 == 9 gives "2020-01-10" without it.
    r.ts = "2020-01-" + std::string(i % 10 < 9 ? "0" : "") +
           std::to_string(1 + i % 10);
    // The moduli 9, 11, 13 and 8 scatter the NULLs: x lacks a value in rows 4, 13, 22 and 31, c in
    // rows 3, 14, 25 and 36. Only row 13 misses two values, x and mail. The id and ts are set in
    // every row.
    if (i % 9 != 4) {
      // The values run from -2.0 to 3.5 in steps of 0.25, which a double holds exactly; row 1
      // gives 37 % 23 = 14, so 14 / 4 - 2 = 1.5.
      r.x = static_cast<double>((i * 37) % 23) / 4.0 - 2.0;
    }
    if (i % 11 != 3) {
      r.c = kCategories[i < 36 ? static_cast<std::size_t>(i % 5)
                               : static_cast<std::size_t>(5 + i % 2)];
    }
    if (i % 13 != 6) {
      // 5 and 6 share no factor, so the index walks through all six notes (0, 5, 4, 3, 2, 1)
      // before it repeats; the 3 and 7 used for the mails do the same for the seven addresses.
      r.note = kNotes[static_cast<std::size_t>((i * 5) % 6)];
    }
    if (i % 8 != 5) {
      r.mail = kMails[static_cast<std::size_t>((i * 3) % 7)];
    }
    rows.push_back(r);
  }
  return rows;
}

// A population row; y is the target. In kPopulation it is ten times the number of times "good"
// stands in remark: "good good" gives 20, a NULL remark 0. Keep the two in step when a row is
// added. Ids 1 and 3 come twice with different time stamps, so the time condition and not the id
// alone decides their features.
struct PopulationRow {
  std::string id;
  std::string ts;
  double y;
  std::optional<std::string> remark;
};

// A text in the population table too: its words become a table that is
// joined to the population directly. The target counts the word "good",
// so that the learners find the table of words.
const std::vector<PopulationRow> kPopulation = {
    {"1", "2020-01-05", 10.0, "good stuff"},
    {"2", "2020-01-08", 0.0, "bad stuff"},
    {"3", "2020-01-10", 20.0, "good good"},
    {"4", "2020-01-04", 0.0, std::nullopt},
    {"5", "2020-01-11", 0.0, "fine stuff"},
    {"6", "2020-01-11", 0.0, "bad"},
    {"1", "2020-01-10", 10.0, "good, fine"},
    {"3", "2020-01-03", 0.0, "stuff"},
};

/// A text literal with ' doubled, NULL for nothing; a line break written
/// by the dialect's character function, so that the clients read the
/// statement as one line.
std::string literal(const std::optional<std::string>& _s, const bool _pg) {
  // Nothing becomes the bare keyword; an empty text would still come out as ''.
  if (!_s) {
    return "NULL";
  }
  std::string out = "'";
  for (const char ch : *_s) {
    if (ch == '\n') {
      // Closes the open quote, adds the character and opens a new quote. "line@break\n.de" becomes
      // 'line@break' || CHR(10) || '.de' on PostgreSQL. MySQL's CHAR() gives a binary string
      // unless USING names a character set.
      out += _pg ? "' || CHR(10) || '" : "', CHAR(10 USING utf8mb4), '";
      continue;
    }
    // Only the quote is doubled; a backslash passes through unchanged, which is why tables_sql()
    // turns on NO_BACKSLASH_ESCAPES for MariaDB.
    out += ch == '\'' ? std::string("''") : std::string(1, ch);
  }
  out += "'";
  // With a line break the text is now several pieces. CONCAT joins them on MariaDB, where || means
  // a logical OR by default; the parentheses keep the PostgreSQL expression together as one value.
  if (_s->find('\n') != std::string::npos) {
    out = _pg ? "( " + out + " )" : "CONCAT( " + out + " )";
  }
  return out;
}

// Builds the source tables that the engine's script reads. The INSERTs name no columns, so their
// values must keep the column order of the CREATE statements. Dropping first lets the cases run
// one after another on the same database.
std::string tables_sql(const bool _pg, const std::vector<Row>& _peripheral) {
  const std::string q = _pg ? "\"" : "`";
  const auto name = [&](const std::string& _n) { return q + _n + q; };
  const std::string ts = _pg ? "TIMESTAMP" : "DATETIME";
  const std::string dbl = _pg ? "DOUBLE PRECISION" : "DOUBLE";
  // The binary collation makes MariaDB compare texts by code point, so "Good" and "good" stay
  // different, as they do on PostgreSQL; a case-insensitive collation would merge them in COUNT
  // DISTINCT and in joins on words.
  const std::string text = _pg ? "TEXT"
                               : "VARCHAR(400) CHARACTER SET utf8mb4 COLLATE "
                                 "utf8mb4_bin";
  // On PostgreSQL this hides the notices that DROP TABLE IF EXISTS gives for absent tables. On
  // MariaDB the new mode is appended to @@sql_mode, so the modes already set stay in force.
  std::string sql = _pg ? "SET client_min_messages TO WARNING;\n"
                        : "SET SESSION sql_mode = CONCAT( @@sql_mode, "
                          "',NO_BACKSLASH_ESCAPES' );\n";
  sql += "DROP TABLE IF EXISTS " + name("population") + ";\n";
  sql += "DROP TABLE IF EXISTS " + name("peripheral") + ";\n";
  sql += "CREATE TABLE " + name("population") + " (" + name("id") + " " + text +
         ", " + name("ts") + " " + ts + ", " + name("y") + " " + dbl + ", " +
         name("remark") + " " + text + ");\n";
  sql += "CREATE TABLE " + name("peripheral") + " (" + name("id") + " " + text +
         ", " + name("ts") + " " + ts + ", " + name("x") + " " + dbl + ", " +
         name("c") + " " + text + ", " + name("note") + " " + text + ", " +
         name("mail") + " " + text + ");\n";
  // Rows go in in the order in which load() sends them, because check() compares the two results
  // by position.
  for (const auto& r : kPopulation) {
    sql += "INSERT INTO " + name("population") + " VALUES (" +
           literal(r.id, _pg) + ", " + literal(r.ts, _pg) + ", " +
           kelto::test::sql_number(r.y) + ", " + literal(r.remark, _pg) +
           ");\n";
  }
  for (const auto& r : _peripheral) {
    sql += "INSERT INTO " + name("peripheral") + " VALUES (" +
           literal(r.id, _pg) + ", " + literal(r.ts, _pg) + ", " +
           (r.x ? kelto::test::sql_number(*r.x) : std::string("NULL")) + ", " +
           literal(r.c, _pg) + ", " + literal(r.note, _pg) + ", " +
           literal(r.mail, _pg) + ");\n";
  }
  return sql;
}

const std::string kKiteSpan = R"({"type_": "KiteSpan", "aggregation_": ["AVG",
    "COUNT", "COUNT DISTINCT", "MAX", "MEDIAN", "MIN", "MODE", "SUM"],
    "loss_function_": "SquareLoss", "min_df_": 1, "n_most_frequent_": 4,
    "num_features_": 100000, "num_threads_": 1, "silent_": true,
    "vocab_size_": 20})";

// This is a member of a JSON object, key and value without outer braces, so it is no valid
// document alone; the record builders called by tree_learner() set it into the learner's record.
const std::string kPropositionalization = R"("propositionalization_": {
    "aggregation_": ["AVG", "COUNT", "COUNT DISTINCT", "MAX"],
    "loss_function_": "SquareLoss", "min_df_": 1, "n_most_frequent_": 4,
    "num_features_": 20, "num_threads_": 1, "silent_": true,
    "vocab_size_": 20})";

/// A tree learner of _type whose sub-features KiteSpan learns.
std::string tree_learner(const std::string& _type) {
  // Quillan has a record builder of its own that takes its aggregations as a list; the other tree
  // learners share one builder and differ only in the type name.
  if (_type == "Quillan") {
    return scripts::quillan_record(
        R"("AVG", "COUNT", "COUNT DISTINCT", "MAX", "SUM")", 12, 3, "0.0", 20,
        kPropositionalization);
  }
  return scripts::tree_learner_record(_type, 3, "0.0", 20,
                                      kPropositionalization);
}

// One test case. learner_ is "KiteSpan" or a type that tree_learner() accepts. preprocessor_ is
// one JSON object or several separated by commas, without the brackets of an array; "AllInOrder"
// passes six. name_ also becomes part of the test's name, so it must be unique and hold only
// letters and digits.
struct Case {
  std::string name_;
  std::string learner_;
  std::string preprocessor_;
};

// The case by its name in test output, not its bytes.
void PrintTo(const Case& _case, std::ostream* _os) { *_os << _case.name_; }

// Drives a case from end to end: check() loads both frames into the engine, fits the pipeline,
// fetches its script, runs that on the server and compares the FEATURES columns with the
// transform. GoogleTest builds a new fixture object for each test, so every case has its own
// engine and the names "p1", "population" and "peripheral" can be reused.
class ServerPreprocessorScript : public testing::TestWithParam<Case> {
 protected:
  // Sends the frames as one array per column. Every loop pass adds one entry to each array, nulls
  // included; skipping a null would shift all later values of that column to the wrong row.
  void load(const std::vector<Row>& _peripheral) {
    Poco::JSON::Object population;
    // An empty Var is written as JSON null.
    const auto text = [](const std::optional<std::string>& _s) {
      return _s ? Poco::Dynamic::Var(*_s) : Poco::Dynamic::Var();
    };
    Poco::JSON::Array::Ptr ids(new Poco::JSON::Array()),
        stamps(new Poco::JSON::Array()), ys(new Poco::JSON::Array()),
        remarks(new Poco::JSON::Array());
    for (const auto& r : kPopulation) {
      ids->add(r.id);
      stamps->add(r.ts);
      ys->add(r.y);
      remarks->add(text(r.remark));
    }
    population.set("id", ids);
    population.set("ts", stamps);
    population.set("y", ys);
    population.set("remark", remarks);
    kelto::test::load_json_frame(engine_.port(), "population", population,
                                 {.join_keys = {"id"},
                                  .targets = {"y"},
                                  .text = {"remark"},
                                  .time_stamps = {"ts"}});

    Poco::JSON::Object peripheral;
    Poco::JSON::Array::Ptr pids(new Poco::JSON::Array()),
        pstamps(new Poco::JSON::Array()), xs(new Poco::JSON::Array()),
        cs(new Poco::JSON::Array()), notes(new Poco::JSON::Array()),
        mails(new Poco::JSON::Array());
    for (const auto& r : _peripheral) {
      pids->add(r.id);
      pstamps->add(r.ts);
      xs->add(r.x ? Poco::Dynamic::Var(*r.x) : Poco::Dynamic::Var());
      cs->add(text(r.c));
      notes->add(text(r.note));
      mails->add(text(r.mail));
    }
    peripheral.set("id", pids);
    peripheral.set("ts", pstamps);
    peripheral.set("x", xs);
    peripheral.set("c", cs);
    peripheral.set("note", notes);
    peripheral.set("mail", mails);
    kelto::test::load_json_frame(engine_.port(), "peripheral", peripheral,
                                 {.categorical = {"c"},
                                  .join_keys = {"id"},
                                  .numerical = {"x"},
                                  .text = {"note", "mail"},
                                  .time_stamps = {"ts"}});
    // Only mail gets the subrole, so note stays a plain text column. The call stands after the
    // frame is loaded and before fit(), so that the pipeline is fitted with it.
    scripts::set_subroles(engine_.port(), "peripheral", "mail", "text",
                          {"include email"});
  }

  /// Fits the case's pipeline and returns the transform's features.
  std::vector<std::vector<double>> fit() {
    const auto& c = GetParam();
    const auto learner =
        c.learner_ == "KiteSpan" ? kKiteSpan : tree_learner(c.learner_);
    // The name "p1" must match the one check() gives to sql_script(), or the script would not be
    // that of the pipeline fitted here.
    return scripts::fit_pipeline(
        engine_.port(),
        kelto::test::timed_join_pipeline("p1", learner, "0.0", c.preprocessor_),
        "population", {"peripheral"});
  }

  // The order matters: the engine must be fitted before its script can be fetched, and the source
  // tables must stand before the script runs. GTEST_SKIP and the ASSERT macros only return from
  // this function, which is enough because the tests do nothing after calling it.
  void check(const std::optional<servers::Server>& _server) {
    if (!_server) {
      GTEST_SKIP() << servers::kNoServer;
    }
    const bool pg = _server->name_ == "postgres";
    const auto peripheral = peripheral_rows();
    load(peripheral);
    const auto features = fit();
    ASSERT_EQ(features.size(), kPopulation.size());
    ASSERT_FALSE(features.front().empty());
    const auto sql =
        kelto::test::sql_script(engine_.port(), "p1", _server->name_);
    std::string tables = tables_sql(pg, peripheral);
    // A wider case run earlier may have left FEATURES_PART_n tables. The catalog query below would
    // find them, and their columns would be joined and compared as if this case had written them.
    for (int part = 2; part <= 9; ++part) {
      tables += "DROP TABLE IF EXISTS " + scripts::quote(*_server) +
                "FEATURES_PART_" + std::to_string(part) +
                scripts::quote(*_server) + ";\n";
    }
    ASSERT_NO_THROW(servers::run(*_server, tables));
    ASSERT_NO_THROW(servers::run(*_server, sql)) << sql;

    // The feature columns of FEATURES and of the tables it is split into
    // when it is wide, in their order.
    const auto names = scripts::server_rows(
        *_server,
        servers::run(*_server,
                     std::string("SELECT table_name, column_name FROM "
                                 "information_schema.columns WHERE ") +
                         (pg ? "table_schema = current_schema()"
                             : "table_schema = DATABASE()") +
                         " AND ( table_name = 'FEATURES' OR table_name LIKE "
                         "'FEATURES_PART_%' ) AND column_name LIKE "
                         "'feature%' ORDER BY LENGTH( table_name ), "
                         "table_name, ordinal_position;\n"));
    // The transform adds the population's numerical columns (mapped texts)
    // after the features.
    ASSERT_FALSE(names.empty());
    // Fewer columns than the transform gives are allowed, more are not: first_features() below
    // cuts the transform to this count. Sorting by name length first puts FEATURES ahead of its
    // parts, and a part 10 would follow part 9 instead of part 2.
    ASSERT_LE(names.size(), features.front().size());
    const auto q = scripts::quote(*_server);
    std::string select = "SELECT ";
    std::string from = " FROM " + q + "FEATURES" + q;
    std::string last_table = "FEATURES";
    // The names arrive grouped by table, so a change of table name is the moment to add a join.
    // FEATURES comes first and is already in FROM; FEATURES, FEATURES, FEATURES_PART_2 gives a
    // single INNER JOIN on rowid. Ungrouped names would join one table twice.
    for (size_t j = 0; j < names.size(); ++j) {
      const auto& t = names[j].at(0);
      if (t != last_table) {
        from += " INNER JOIN " + q + t + q + " ON " + q + "FEATURES" + q + "." +
                q + "rowid" + q + " = " + q + t + q + "." + q + "rowid" + q;
        last_table = t;
      }
      select += std::string(j == 0 ? "" : ", ") + q + t + q + "." + q +
                names[j].at(1) + q;
    }
    std::string out;
    // The server promises no row order without ORDER BY, and the comparison is by position.
    ASSERT_NO_THROW(out = servers::run(*_server, select + from + " ORDER BY " +
                                                     q + "FEATURES" + q + "." +
                                                     q + "rowid" + q + ";\n"));
    scripts::expect_same_features(
        scripts::first_features(features, names.size()),
        scripts::server_rows(*_server, out),
        GetParam().name_ + scripts::on(*_server), sql);
  }

  EngineProcess engine_;
};

TEST_P(ServerPreprocessorScript, PostgreSQLGivesTheEnginesFeatures) {
  check(servers::postgres());
}

TEST_P(ServerPreprocessorScript, MariaDBGivesTheEnginesFeatures) {
  check(servers::mariadb());
}

// Shared by the KiteSpan case and the three tree learner cases, so these differ in the learner
// alone.
const std::string kSplitter = R"({"type_": "TextFieldSplitter"})";

// Eleven cases, each run by both tests above. "AllInOrder" chains several preprocessors in one
// pipeline, so the script also has to get their combined effect right.
INSTANTIATE_TEST_SUITE_P(
    EveryPreprocessor, ServerPreprocessorScript,
    testing::Values(
        Case{"CategoryTrimmer", "KiteSpan",
             R"({"type_": "CategoryTrimmer", "min_freq_": 3,
                 "max_num_categories_": 4})"},
        Case{"EmailDomain", "KiteSpan", R"({"type_": "EmailDomain"})"},
        Case{"Mapping", "KiteSpan",
             R"({"type_": "Mapping", "aggregation_": ["AVG", "COUNT",
                 "MAX"], "min_freq_": 0, "multithreading_": false})"},
        Case{"TextFieldSplitter", "KiteSpan", kSplitter},
        Case{"Imputation", "KiteSpan",
             R"({"type_": "Imputation", "add_dummies_": true})"},
        Case{"Seasonal", "KiteSpan", R"({"type_": "Seasonal"})"},
        Case{"Substring", "KiteSpan", R"({"type_": "Substring", "begin_": 0,
                 "length_": 3, "unit_": ""})"},
        Case{"AllInOrder", "KiteSpan",
             R"({"type_": "EmailDomain"}, {"type_": "Seasonal"},
                 {"type_": "Imputation", "add_dummies_": true},
                 {"type_": "TextFieldSplitter"}, {"type_": "CategoryTrimmer",
                 "min_freq_": 3, "max_num_categories_": 4},
                 {"type_": "Mapping", "aggregation_": ["AVG", "COUNT"],
                 "min_freq_": 0, "multithreading_": false})"},
        Case{"TextFieldSplitterQuillan", "Quillan", kSplitter},
        Case{"TextFieldSplitterDravik", "Dravik", kSplitter},
        Case{"TextFieldSplitterVesko", "Vesko", kSplitter}),
    [](const testing::TestParamInfo<Case>& _info) {
      return _info.param.name_;
    });

}  // namespace
