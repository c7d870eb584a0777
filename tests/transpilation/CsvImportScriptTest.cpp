// Tables exported to CSV as pandas writes them (a missing number is an empty
// field), read by the engine's CSV reader and by each database's own CSV
// import (the sqlite3 shell's ".import", psql's "\copy", MariaDB's "LOAD
// DATA"): the preprocessors' columns, staged together, give the engine's
// features on SQLite, PostgreSQL and MariaDB within 1e-9 relative.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/EngineProcess.hpp"
#include "support/OneJoinPipeline.hpp"
#include "support/PipelineOverTcp.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/ScriptHarness.hpp"
#include "transpilation/ServerClients.hpp"

namespace {

using kelto::test::EngineProcess;
namespace scripts = kelto::test::scripts;
namespace servers = kelto::test::servers;

const std::vector<std::string> kGenres = {"drama", "comedy", "horror",
                                          "documentary", "it's"};
const std::vector<std::string> kTitles = {
    "The Long Night",       "night of the long knives", "A Quiet Place",
    "quiet days in clichy", "The Place Beyond",         "days of heaven"};
const std::vector<std::string> kMails = {
    "anna@example.com", "bob@mail.example.org", "carl@localhost", "no address",
    "eve@example.com"};

/// The films: sixty rows over seven ids (one without films), time stamps
/// at four hours and four minutes of the hour (and seconds) in four months
/// of two years, a budget missing
/// in every fifth row (and every row of id 6), a missing title and address
/// now and then.
std::string films_csv() {
  std::string csv = "id,ts,budget,genre,title,mail\n";
  for (int i = 0; i < 60; ++i) {
    const int id = 1 + (i * 11) % 7;
    if (id == 7) {
      continue;
    }
    const int month = 1 + (i * 5) % 4 * 3;
    const int day = 1 + (i * 13) % 28;
    char ts[32];
    std::snprintf(ts, sizeof(ts), "%d-%02d-%02d %02d:%02d:%02d", 2020 + i % 2,
                  month, day, 8 + (i * 7) % 4, (i * 15) % 60, (i * 29) % 60);
    std::string budget;
    if (i % 5 != 2 && id != 6) {
      budget = kelto::test::sql_number(1000.0 * ((i * 37) % 23) + 0.25 * i);
    }
    const std::string genre = kGenres[static_cast<size_t>((i * 3) % 5)];
    const std::string title =
        i % 9 == 4 ? "" : kTitles[static_cast<size_t>((i * 5) % 6)];
    const std::string mail =
        i % 8 == 5 ? "" : kMails[static_cast<size_t>((i * 3) % 5)];
    csv += std::to_string(id) + "," + ts + "," + budget + ",\"" + genre +
           "\"," + title + "," + mail + "\n";
  }
  return csv;
}

/// The population: keys that repeat, one without films, time stamps with
/// minutes.
std::string population_csv() {
  return "id,ts,y\n"
         "1,2021-12-31 23:59:00,10.5\n"
         "2,2021-10-15 12:30:00,0\n"
         "3,2021-07-01 08:15:00,20\n"
         "1,2021-04-20 17:45:00,3\n"
         "4,2021-12-01 00:01:00,7.25\n"
         "5,2021-11-11 11:11:00,1\n"
         "6,2021-12-31 10:00:00,4\n"
         "7,2021-06-30 18:00:00,2\n"
         "3,2022-01-02 03:04:00,15\n";
}

/// KiteSpan over AVG, COUNT, COUNT DISTINCT, MAX, MIN, MODE and SUM,
/// keeping _num_features features.
std::string kite_span(const int _num_features) {
  return R"({"type_": "KiteSpan", "aggregation_": ["AVG", "COUNT",
      "COUNT DISTINCT", "MAX", "MIN", "MODE", "SUM"],
      "loss_function_": "SquareLoss", "min_df_": 1, "n_most_frequent_": 3,
      "num_features_": )" +
         std::to_string(_num_features) +
         R"(, "num_threads_": 1, "silent_": true, "vocab_size_": 20})";
}

struct Case {
  std::string name_;
  std::string preprocessors_;
  std::string memory_;
  int num_features_;
};

void PrintTo(const Case& _case, std::ostream* _os) { *_os << _case.name_; }

class CsvImportScript : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    population_file_ = engine_.root() + "/population.csv";
    films_file_ = engine_.root() + "/films.csv";
    std::ofstream(population_file_, std::ios::binary) << population_csv();
    std::ofstream(films_file_, std::ios::binary) << films_csv();
    scripts::read_csv_file(
        engine_.port(), "population", population_file_,
        {.join_keys = {"id"}, .targets = {"y"}, .time_stamps = {"ts"}});
    scripts::read_csv_file(engine_.port(), "peripheral", films_file_,
                           {.categorical = {"genre"},
                            .join_keys = {"id"},
                            .numerical = {"budget"},
                            .text = {"title", "mail"},
                            .time_stamps = {"ts"}});
    scripts::set_subroles(engine_.port(), "peripheral", "mail", "text",
                          {"include email"});
    scripts::set_subroles(engine_.port(), "peripheral", "genre", "categorical",
                          {"include substring"});

    const auto& c = GetParam();
    features_ = scripts::fit_pipeline(
        engine_.port(),
        kelto::test::timed_join_pipeline("p1", kite_span(c.num_features_),
                                         c.memory_, c.preprocessors_),
        "population", {"peripheral"});
    ASSERT_EQ(features_.size(), 9u);
    ASSERT_FALSE(features_.front().empty());
  }

  /// The first _n features of every row equal the script's, which are
  /// _rows[i][j] (NULL as 0); the transform adds the population's own
  /// numerical columns after the features.
  void expect_features(const std::vector<std::vector<std::string>>& _rows,
                       const size_t _n, const std::string& _what,
                       const std::string& _sql) const {
    ASSERT_GT(_n, 0u);
    ASSERT_LE(_n, features_.front().size());
    scripts::expect_same_features(scripts::first_features(features_, _n), _rows,
                                  GetParam().name_ + _what, _sql);
  }

  /// The number of feature columns of FEATURES, as _server lists them.
  static size_t count_features(const servers::Server& _server, const bool _pg) {
    const auto out = servers::run(
        _server,
        std::string("SELECT COUNT(*) FROM information_schema.columns WHERE ") +
            (_pg ? "table_schema = current_schema()"
                 : "table_schema = DATABASE()") +
            " AND table_name = 'FEATURES' AND column_name LIKE "
            "'feature%';\n");
    return static_cast<size_t>(std::stoul(out));
  }

  /// Loads both files into the server with its own CSV import and runs
  /// the script there.
  void check_server(const std::optional<servers::Server>& _server) {
    if (!_server) {
      GTEST_SKIP() << servers::kNoServer;
    }
    const bool pg = _server->name_ == "postgres";
    auto server = *_server;
    if (!pg) {
      // LOAD DATA LOCAL reads the file on the client's side.
      server.command_ = "mariadb --local-infile=1" +
                        server.command_.substr(std::string("mariadb").size());
    }
    const auto [q, ts, dbl, text] = scripts::source_types(server.name_);
    const auto name = [q = q](const std::string& _n) { return q + _n + q; };
    std::string tables = pg ? "SET client_min_messages TO WARNING;\n" : "";
    tables += "DROP TABLE IF EXISTS " + name("population") + ";\n";
    tables += "DROP TABLE IF EXISTS " + name("peripheral") + ";\n";
    tables += "CREATE TABLE " + name("population") + " (" + name("id") + " " +
              text + ", " + name("ts") + " " + ts + ", " + name("y") + " " +
              dbl + ");\n";
    tables += "CREATE TABLE " + name("peripheral") + " (" + name("id") + " " +
              text + ", " + name("ts") + " " + ts + ", " + name("budget") +
              " " + dbl + ", " + name("genre") + " " + text + ", " +
              name("title") + " " + text + ", " + name("mail") + " " + text +
              ");\n";
    if (pg) {
      // An empty field is NULL in psql's CSV format.
      tables += "\\copy \"population\" FROM " +
                servers::shell_quote(population_file_) +
                " WITH ( FORMAT csv, HEADER true )\n";
      tables += "\\copy \"peripheral\" FROM " +
                servers::shell_quote(films_file_) +
                " WITH ( FORMAT csv, HEADER true )\n";
    } else {
      // MariaDB reads an empty field into a DOUBLE as 0: the documented
      // form reads it into a variable and makes it NULL.
      const std::string fields =
          " FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\"' IGNORE 1 "
          "LINES";
      tables += "LOAD DATA LOCAL INFILE " +
                servers::shell_quote(population_file_) +
                " INTO TABLE `population`" + fields + ";\n";
      tables += "LOAD DATA LOCAL INFILE " + servers::shell_quote(films_file_) +
                " INTO TABLE `peripheral`" + fields +
                " ( `id`, `ts`, @budget, `genre`, @title, @mail ) SET "
                "`budget` = NULLIF( @budget, '' ), `title` = @title, "
                "`mail` = @mail;\n";
    }
    for (int part = 2; part <= 3; ++part) {
      tables += "DROP TABLE IF EXISTS " +
                name("FEATURES_PART_" + std::to_string(part)) + ";\n";
    }
    ASSERT_NO_THROW(servers::run(server, tables));
    const auto sql = kelto::test::sql_script(engine_.port(), "p1",
                                             pg ? "postgres" : "mysql");
    ASSERT_NO_THROW(servers::run(server, sql)) << sql;
    size_t n = 0;
    ASSERT_NO_THROW(n = count_features(server, pg));
    std::string out;
    ASSERT_NO_THROW(out = servers::run(server, scripts::features_query(q, n)));
    expect_features(scripts::server_rows(server, out), n, scripts::on(server),
                    sql);
  }

  EngineProcess engine_;
  std::string population_file_;
  std::string films_file_;
  std::vector<std::vector<double>> features_;
};

TEST_P(CsvImportScript, SQLiteShellAfterItsImportGivesTheEnginesFeatures) {
  const auto file = scripts::fresh_database_file("csv_import");
  // ".import" makes each table from the file's header, every column TEXT:
  // an empty field is the empty text.
  ASSERT_NO_THROW(kelto::test::run_in_sqlite_shell(
      file, ".import --csv " + population_file_ + " population\n" +
                ".import --csv " + films_file_ + " peripheral\n"));
  const auto sql = kelto::test::sql_script(engine_.port(), "p1", "sqlite3");
  ASSERT_NO_THROW(kelto::test::run_in_sqlite_shell(file, sql)) << sql;
  size_t n = 0;
  for (const auto& row : kelto::test::SQLiteTestDatabase(file).query(
           "PRAGMA table_info(\"FEATURES\");")) {
    n += row.at(1) && row.at(1)->rfind("feature_", 0) == 0 ? 1 : 0;
  }
  expect_features(scripts::sqlite_rows(file, scripts::features_query("\"", n)),
                  n, " on SQLite", sql);
  std::filesystem::remove(file);
}

TEST_P(CsvImportScript, PostgreSQLAfterCopyGivesTheEnginesFeatures) {
  check_server(servers::postgres());
}

TEST_P(CsvImportScript, MariaDBAfterLoadDataGivesTheEnginesFeatures) {
  check_server(servers::mariadb());
}

INSTANTIATE_TEST_SUITE_P(
    Preprocessors, CsvImportScript,
    testing::Values(
        // The minute and the month of a time stamp, and a window.
        Case{"SeasonalThroughAMemory", R"({"type_": "Seasonal"})", "2592000.0",
             100000},
        // Missing budgets replaced by the mean, and counted.
        Case{"ImputationOfEmptyFields",
             R"({"type_": "Imputation", "add_dummies_": true})", "0.0", 100000},
        // Every preprocessor's columns in one staging table.
        Case{"EveryPreprocessorTogether",
             R"({"type_": "EmailDomain"}, {"type_": "Seasonal"},
                 {"type_": "Imputation", "add_dummies_": true},
                 {"type_": "Substring", "begin_": 0, "length_": 3,
                  "unit_": ""},
                 {"type_": "CategoryTrimmer", "min_freq_": 3,
                  "max_num_categories_": 4},
                 {"type_": "Mapping", "aggregation_": ["AVG", "COUNT"],
                  "min_freq_": 0, "multithreading_": false},
                 {"type_": "TextFieldSplitter"})",
             "2592000.0", 150}),
    [](const testing::TestParamInfo<Case>& _info) {
      return _info.param.name_;
    });

}  // namespace
