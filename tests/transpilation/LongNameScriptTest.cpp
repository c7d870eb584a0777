// Tables and columns whose names are 60, 110 and 300 characters long and
// share their first 55: every name that the scripts make (staging, word,
// mapping and trimming tables, indices, staged columns) fits the dialect's
// longest name and stays apart from every other after the dialect's own
// cutting (PostgreSQL keeps 63 bytes, MariaDB takes 64 characters, SQL
// Server 128, BigQuery 300), in every dialect; and the scripts run on SQLite,
// PostgreSQL and MariaDB (whose own tables take names of 64 characters at
// most) and give the engine's features; the Spark, BigQuery and T-SQL
// scripts parse.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/EngineProcess.hpp"
#include "support/OneJoinPipeline.hpp"
#include "support/PipelineOverTcp.hpp"
#include "transpilation/Dialects.hpp"
#include "transpilation/NameLimits.hpp"
#include "transpilation/ScriptHarness.hpp"
#include "transpilation/ScriptParsers.hpp"
#include "transpilation/ServerClients.hpp"

namespace {

using kelto::test::EngineProcess;
namespace scripts = kelto::test::scripts;
namespace servers = kelto::test::servers;

/// The start that every name shares: 55 characters.
const std::string kShared =
    "quarterly_figures_of_the_shops_in_the_northern_region_";

/// The name of _length characters: the shared start, _tag, then "_z...".
std::string long_name(const std::string& _tag, const std::size_t _length) {
  // The padding branch runs when the name is short of _length, so the unsigned subtraction cannot
  // wrap below zero. At 60, "key" reaches 57 characters and gets "_zz", "yield" reaches 59 and
  // gets just "_", and "population" reaches 64 and is cut back to end in "popula".
  auto name = kShared + _tag;
  if (name.size() < _length) {
    name += "_" + std::string(_length - name.size() - 1, 'z');
  }
  return name.substr(0, _length);
}

/// The source's names at one length.
struct Names {
  std::string population_, peripheral_, key_, time_, target_, number_,
      category_, text1_, text2_;

  // The tags have to differ early. At 60 characters six are left after the shared start, which
  // gives "popula", "periph", "key_zz", "answer", "awards" and so on, all distinct. A new tag that
  // shares its first six letters with one of these would make two equal names at that length.
  explicit Names(const std::size_t _n)
      : population_(long_name("population", _n)),
        peripheral_(long_name("peripheral", _n)),
        key_(long_name("key", _n)),
        time_(long_name("time", _n)),
        target_(long_name("yield", _n)),
        number_(long_name("number", _n)),
        category_(long_name("category", _n)),
        text1_(long_name("answer", _n)),
        text2_(long_name("awards", _n)) {}

  // The name test uses this set to tell names the user chose, which may exceed a dialect's limit,
  // from names the scripts make.
  std::set<std::string> all() const {
    return {population_, peripheral_, key_,   time_, target_,
            number_,     category_,   text1_, text2_};
  }
};

// peripheral_rows() picks from this list by a remainder of 5 and from kCategories by a remainder
// of 4, so a shorter list would be read past its end. The texts hold no comma, quote or
// apostrophe, because csv() and tables() write them without escaping.
const std::vector<std::string> kWords = {"fresh bread daily",
                                         "closed on monday", "fresh fish",
                                         "bread and fish", "new owner"};
const std::vector<std::string> kCategories = {"bakery", "fishmonger", "grocer",
                                              "butcher"};

/// The population: keys that repeat, one without peripheral rows, and the
/// two texts (whose words the features read from the word tables), one
/// missing once.
const std::vector<std::vector<std::string>> kPopulation = {
    {"1", "2021-12-31 23:59:00", "10.5", "fresh bread daily", "new owner"},
    {"2", "2021-10-15 12:30:00", "0", "closed on monday", "fresh fish"},
    {"3", "2021-07-01 08:15:00", "20", "fresh fish", "bread and fish"},
    {"1", "2021-04-20 17:45:00", "3", "", "closed on monday"},
    {"4", "2021-12-01 00:01:00", "7.25", "bread and fish", "fresh bread"},
    {"5", "2021-11-11 11:11:00", "1", "new owner", "new bread"},
    {"3", "2022-01-02 03:04:00", "15", "fresh bread", "fish and fish"}};

/// The peripheral table: 36 rows over the keys 1 to 4, numbers missing
/// now and then, two texts (one missing now and then) and a category.
std::vector<std::vector<std::string>> peripheral_rows() {
  // Everything is computed from k, so the CSV file and the INSERT statements, which call this
  // separately, hold the same rows.
  std::vector<std::vector<std::string>> rows;
  for (int k = 0; k < 36; ++k) {
    // Days stay within 1 to 28, so the date is valid in every month. The text takes 19 characters
    // and the terminator, well inside the buffer.
    char ts[32];
    std::snprintf(ts, sizeof(ts), "%d-%02d-%02d %02d:%02d:00", 2020 + k % 2,
                  1 + (k * 5) % 12, 1 + (k * 13) % 28, (k * 7) % 24,
                  (k * 15) % 60);
    // For k = 1 this gives key 2, number "-13.5" (37 - 50, then ".5"), "butcher", "new owner" and
    // "fresh fish". Numbers are missing at k = 3, 10, 17, 24 and 31, the first text at 5, 13, 21
    // and 29. Each of the four categories occurs exactly 9 times, the same figure as the
    // CategoryTrimmer's min_freq_, so a change to the row count or the remainders also changes
    // what the trimmer sees.
    rows.push_back(
        {std::to_string(1 + (k * 5) % 4), ts,
         k % 7 == 3 ? "" : std::to_string((k * 37) % 200 - 50) + ".5",
         kCategories[static_cast<std::size_t>((k * 3) % 4)],
         k % 8 == 5 ? "" : kWords[static_cast<std::size_t>((k * 3) % 5)],
         kWords[static_cast<std::size_t>((k * 2) % 5)]});
  }
  return rows;
}

// Joins fields with commas and quotes nothing, so no field may hold a comma, a quote or a line
// break. An empty string becomes an empty field, which is how the rows express a missing value.
std::string csv(const std::vector<std::string>& _header,
                const std::vector<std::vector<std::string>>& _rows) {
  std::string text;
  for (const auto& row : std::vector<std::vector<std::string>>{_header}) {
    for (std::size_t j = 0; j < row.size(); ++j) {
      text += (j == 0 ? "" : ",") + row[j];
    }
    text += "\n";
  }
  for (const auto& row : _rows) {
    for (std::size_t j = 0; j < row.size(); ++j) {
      text += (j == 0 ? "" : ",") + row[j];
    }
    text += "\n";
  }
  return text;
}

/// _text with every occurrence of "\"_from\"" replaced by "\"_to\"".
std::string rename(std::string _text, const std::string& _from,
                   const std::string& _to) {
  // Including the quotes limits the match to a whole JSON string: "id" is replaced, while a longer
  // string that merely contains id is left alone.
  const auto from = "\"" + _from + "\"";
  const auto to = "\"" + _to + "\"";
  // The search resumes behind the inserted text, so a replacement that contained the searched
  // string could not be matched again and loop forever.
  for (auto pos = _text.find(from); pos != std::string::npos;
       pos = _text.find(from, pos + to.size())) {
    _text.replace(pos, from.size(), to);
  }
  return _text;
}

/// Dravik over sub-features that KiteSpan learns from the peripheral
/// table's own tables: those of the word tables among them.
std::string learner() {
  // The last argument is a bare JSON member without enclosing braces, so it has to end up inside
  // an object to be valid.
  return scripts::tree_learner_record("Dravik", 3, "0.0", 20,
                                      R"("propositionalization_": {
      "aggregation_": ["AVG", "COUNT", "COUNT DISTINCT", "MAX"],
      "loss_function_": "SquareLoss", "min_df_": 1, "n_most_frequent_": 4,
      "num_features_": 10, "num_threads_": 1, "silent_": true,
      "vocab_size_": 20})");
}

// These are the items of a JSON list without its brackets.
const std::string kPreprocessors =
    R"({"type_": "Imputation", "add_dummies_": true}, {"type_": "Seasonal"},
       {"type_": "CategoryTrimmer", "min_freq_": 9, "max_num_categories_": 2},
       {"type_": "Mapping", "aggregation_": ["AVG", "COUNT"], "min_freq_": 0,
        "multithreading_": false},
       {"type_": "TextFieldSplitter"})";

/// Every identifier that _script quotes (between _open and _close, the
/// closing quote doubled inside), outside string literals and comments.
std::set<std::string> identifiers(const std::string& _script, const char _open,
                                  const char _close,
                                  const bool _backslash_escapes) {
  std::set<std::string> result;
  // A small scanner: each branch consumes one comment, literal or quoted name and leaves i on its
  // last character, so the loop's own ++i moves on to what follows.
  for (std::size_t i = 0; i < _script.size(); ++i) {
    const char c = _script[i];
    if (c == '-' && i + 1 < _script.size() && _script[i + 1] == '-') {
      i = _script.find('\n', i);
      // A comment on the last line may have no line break. Without this exit, ++i would wrap npos
      // to 0 and scan the script again from the start.
      if (i == std::string::npos) {
        break;
      }
    } else if (c == '\'') {
      // A doubled apostrophe stays inside the literal: 'it''s' is one literal, not two. Quote
      // characters within it are thereby never taken for the start of a name. With
      // _backslash_escapes, the character after a backslash is skipped as well.
      for (++i; i < _script.size(); ++i) {
        if (_backslash_escapes && _script[i] == '\\') {
          ++i;
        } else if (_script[i] == '\'') {
          if (i + 1 < _script.size() && _script[i + 1] == '\'') {
            ++i;
          } else {
            break;
          }
        }
      }
    } else if (c == _open) {
      std::string name;
      // Of a doubled closing quote one is kept, so [a]]b] yields a]b, the name as the database
      // would know it. Its length can then be compared with the limit directly.
      for (++i; i < _script.size(); ++i) {
        if (_script[i] == _close) {
          if (i + 1 < _script.size() && _script[i + 1] == _close) {
            ++i;
          } else {
            break;
          }
        }
        name += _script[i];
      }
      result.insert(name);
    }
  }
  return result;
}

// GoogleTest builds a new fixture for each test, so every test has its own engine_ and repeats the
// load and the fit. SetUp leaves the engine's features as the reference, and the tests fetch the
// script of pipeline "p1" and compare it with them. A fatal failure in SetUp keeps the test body
// from running.
class LongNameScript : public testing::TestWithParam<std::size_t> {
 protected:
  LongNameScript() : names_(GetParam()) {}

  void SetUp() override {
    const auto& n = names_;
    // The files have short names: a name of 300 characters is longer than
    // a file system's.
    const auto population = engine_.root() + "/population.csv";
    const auto peripheral = engine_.root() + "/peripheral.csv";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the engine is asked to read it. The header's order must match the fields of the
    // rows.
    std::ofstream(population, std::ios::binary)
        << csv({n.key_, n.time_, n.target_, n.text1_, n.text2_}, kPopulation);
    std::ofstream(peripheral, std::ios::binary)
        << csv({n.key_, n.time_, n.number_, n.category_, n.text1_, n.text2_},
               peripheral_rows());
    scripts::read_csv_file(engine_.port(), n.population_, population,
                           {.join_keys = {n.key_},
                            .targets = {n.target_},
                            .text = {n.text1_, n.text2_},
                            .time_stamps = {n.time_}});
    scripts::read_csv_file(engine_.port(), n.peripheral_, peripheral,
                           {.categorical = {n.category_},
                            .join_keys = {n.key_},
                            .numerical = {n.number_},
                            .text = {n.text1_, n.text2_},
                            .time_stamps = {n.time_}});
    // The helper's pipeline uses short names, which are swapped for the long ones here. They must
    // equal the names given to read_csv_file above, or the pipeline would refer to tables and
    // columns that were not loaded.
    auto pipeline = kelto::test::timed_join_pipeline("p1", learner(), "0.0",
                                                     kPreprocessors);
    pipeline = rename(pipeline, "population", n.population_);
    pipeline = rename(pipeline, "peripheral", n.peripheral_);
    pipeline = rename(pipeline, "id", n.key_);
    pipeline = rename(pipeline, "ts", n.time_);
    features_ = scripts::fit_pipeline(engine_.port(), pipeline, n.population_,
                                      {n.peripheral_});
    ASSERT_EQ(features_.size(), kPopulation.size());
    // The features' tables are "FEATURE_1_1", "FEATURE_1_2", ...; the
    // transform adds the population's own numbers after the features.
    const auto sql = kelto::test::sql_script(engine_.port(), "p1", "sqlite3");
    // Counts upwards until a number is absent. The closing quote matters: without it,
    // "FEATURE_1_1" would also be found in "FEATURE_1_10".
    while (sql.find("\"FEATURE_1_" + std::to_string(num_features_ + 1) +
                    "\"") != std::string::npos) {
      ++num_features_;
    }
    ASSERT_GE(features_.front().size(), num_features_);
    // Pins the count, so a change to the data or the learner that alters it stops here, and the
    // comparisons can never pass on zero columns.
    ASSERT_EQ(num_features_, 6u);
    features_ = scripts::first_features(features_, num_features_);
  }

  /// The statements that make the source tables in _dialect.
  std::string tables(const std::string& _dialect) const {
    const auto [q, ts, dbl, text] = scripts::source_types(_dialect);
    // Adds the quotes without doubling any inside, which suffices because the names consist of
    // letters and underscores.
    const auto name = [q = q](const std::string& _n) { return q + _n + q; };
    // An empty field becomes NULL, matching the empty CSV field the engine read. Text and time
    // stamps are put in apostrophes, numbers are not: "10.5" stays 10.5, while a time stamp
    // becomes a literal.
    const auto value = [](const std::string& _field, const bool _text) {
      return _field.empty() ? std::string("NULL")
             : _text        ? "'" + _field + "'"
                            : _field;
    };
    const auto& n = names_;
    // PostgreSQL raises a notice when DROP TABLE IF EXISTS finds no table and when it truncates a
    // long identifier. Raising the threshold to WARNING silences both.
    std::string sql =
        _dialect == "postgres" ? "SET client_min_messages TO WARNING;\n" : "";
    // A server's database can still hold tables from an earlier run, and CREATE TABLE would fail
    // on them. FEATURES_PART_2 is dropped too, though nothing here creates it.
    for (const auto& t :
         {n.population_, n.peripheral_, std::string("FEATURES_PART_2")}) {
      sql += "DROP TABLE IF EXISTS " + name(t) + ";\n";
    }
    sql += "CREATE TABLE " + name(n.population_) + " (" + name(n.key_) + " " +
           text + ", " + name(n.time_) + " " + ts + ", " + name(n.target_) +
           " " + dbl + ", " + name(n.text1_) + " " + text + ", " +
           name(n.text2_) + " " + text + ");\n";
    // The INSERT names no columns, so values go by position: key, time, target, then the two
    // texts, as in the CREATE TABLE above.
    for (const auto& r : kPopulation) {
      sql += "INSERT INTO " + name(n.population_) + " VALUES (" +
             value(r[0], true) + ", " + value(r[1], true) + ", " +
             value(r[2], false) + ", " + value(r[3], true) + ", " +
             value(r[4], true) + ");\n";
    }
    sql += "CREATE TABLE " + name(n.peripheral_) + " (" + name(n.key_) + " " +
           text + ", " + name(n.time_) + " " + ts + ", " + name(n.number_) +
           " " + dbl + ", " + name(n.category_) + " " + text + ", " +
           name(n.text1_) + " " + text + ", " + name(n.text2_) + " " + text +
           ");\n";
    // The same positional rule holds here, with the number third and the category fourth.
    for (const auto& r : peripheral_rows()) {
      sql += "INSERT INTO " + name(n.peripheral_) + " VALUES (" +
             value(r[0], true) + ", " + value(r[1], true) + ", " +
             value(r[2], false) + ", " + value(r[3], true) + ", " +
             value(r[4], true) + ", " + value(r[5], true) + ");\n";
    }
    return sql;
  }

  // The server's name_ doubles as the dialect for both the tables and the script. GTEST_SKIP
  // returns from this function alone, so the tests call it as their last statement.
  void check_server(const std::optional<servers::Server>& _server) {
    if (!_server) {
      GTEST_SKIP() << servers::kNoServer;
    }
    const auto dialect = _server->name_;
    const auto sql = kelto::test::sql_script(engine_.port(), "p1", dialect);
    scripts::expect_same_features(
        features_,
        scripts::features_on_server(*_server, tables(dialect), sql,
                                    num_features_),
        scripts::on(*_server), sql);
  }

  const Names names_;
  EngineProcess engine_;
  // After SetUp: one row per population row, in that order, cut to the first num_features_
  // columns.
  std::vector<std::vector<double>> features_;
  std::size_t num_features_ = 0;
};

TEST_P(LongNameScript, EveryNameTheScriptsMakeFitsAndStaysApartInEveryDialect) {
  for (const auto& d : transpilation::dialects()) {
    const std::string dialect(d.name_);
    if (dialect == "human-readable sql") {
      continue;
    }
    SCOPED_TRACE(dialect);
    const auto script = kelto::test::sql_script(engine_.port(), "p1", dialect);
    ASSERT_FALSE(script.empty());
    const bool tsql = dialect == "tsql";
    // SQLite and PostgreSQL scripts are scanned for double quotes, T-SQL for brackets, and the
    // remaining dialects for backticks.
    const char q = dialect == "sqlite3" || dialect == "postgres" ? '"'
                   : tsql                                        ? '['
                                                                 : '`';
    // A limit of 0 means that the dialect has none to check; names are then compared uncut.
    const auto limit = kelto::test::longest_name(dialect);
    const auto source = names_.all();
    std::map<std::string, std::string> cut;
    for (const auto& id :
         identifiers(script, q, tsql ? ']' : q, dialect != "tsql")) {
      // Spark's trimming selects every column but one by a regular
      // expression written as a quoted name.
      if (id.starts_with("(") && id.ends_with(")?+.+")) {
        continue;
      }
      // Source names are exempt from the length check, since a 300-character column is the input
      // itself. They still enter the map below, so a made name may not collide with a cut source
      // name.
      if (limit > 0 && source.count(id) == 0) {
        EXPECT_LE(id.size(), limit) << id;
      }
      const auto key = limit > 0 ? id.substr(0, limit) : id;
      // identifiers() returns a set, so the same name never arrives twice. A refused insertion
      // therefore means that two different names agree up to the limit, and the message shows
      // both.
      const auto [it, inserted] = cut.emplace(key, id);
      EXPECT_TRUE(inserted)
          << id << " and " << it->second << " are one name to the database";
    }
  }
}

TEST_P(LongNameScript, SparkBigQueryAndTSQLScriptsParse) {
  KELTO_REQUIRE_SQL_PARSERS();
  for (const std::string dialect : {"spark sql", "bigquery", "tsql"}) {
    SCOPED_TRACE(dialect);
    // The lower bound on the statement count keeps an empty or nearly empty script from passing as
    // parsed.
    EXPECT_GT(
        kelto::test::parsers::expect_every_statement_parses(
            dialect, kelto::test::sql_script(engine_.port(), "p1", dialect)),
        10);
  }
}

TEST_P(LongNameScript, SQLiteScriptGivesTheEnginesFeatures) {
  const auto sql = kelto::test::sql_script(engine_.port(), "p1", "sqlite3");
  scripts::expect_same_features(
      features_,
      scripts::features_in_sqlite("long_names", tables("sqlite3"), sql,
                                  num_features_),
      " on SQLite", sql);
}

TEST_P(LongNameScript, PostgreSQLScriptGivesTheEnginesFeatures) {
  check_server(servers::postgres());
}

TEST_P(LongNameScript, MariaDBScriptGivesTheEnginesFeatures) {
  if (GetParam() > 64) {
    GTEST_SKIP() << "MariaDB's own tables take names of 64 characters at most";
  }
  check_server(servers::mariadb());
}

// The lengths straddle the limits: 60 fits all of them, 110 exceeds PostgreSQL's 63 and MariaDB's
// 64 but not SQL Server's 128, and 300 exceeds that too and just meets BigQuery's.
INSTANTIATE_TEST_SUITE_P(Lengths, LongNameScript,
                         testing::Values(std::size_t{60}, std::size_t{110},
                                         std::size_t{300}),
                         [](const testing::TestParamInfo<std::size_t>& _info) {
                           // GoogleTest accepts only letters, digits and underscores here, and the
                           // suffixes must be unique; the length supplies that.
                           return "Names" + std::to_string(_info.param);
                         });

}  // namespace
