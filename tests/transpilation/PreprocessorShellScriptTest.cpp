// Every preprocessor, fitted in a KiteSpan pipeline, exported through the
// engine's "Pipeline.to_sql" as sqlite3 SQL and run in Debian's sqlite3
// command-line shell with only the extension loaded: the FEATURES table the
// script writes equals the engine's transform within 1e-9 relative.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/EngineProcess.hpp"
#include "support/OneJoinPipeline.hpp"
#include "support/PipelineOverTcp.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/ScriptHarness.hpp"

namespace {

using kelto::test::EngineProcess;
using kelto::test::SQLiteTestDatabase;
namespace scripts = kelto::test::scripts;

// Builds one fixed data set twice, as JSON columns for the engine and as INSERT statements for
// SQLite, and checks that both routes lead to the same features. The fixture loads the engine; the
// test then fits pipeline "p1", fetches its SQL, fills a database file with the same rows, runs
// the script in the shell and compares the FEATURES table with the engine's result. The comparison
// holds only while load and tables_sql write the same values, so a change to a column or row has
// to reach both.
struct Row {
  std::string id;
  std::string ts;
  std::optional<double> x;
  std::optional<std::string> c;
  std::optional<std::string> note;
};

// The first five are dealt out in turn to rows 0 to 35, the last two only to rows 36 to 39. "it's"
// needs its quote escaped in SQL, and the accented word has non-ASCII bytes.
const std::vector<std::string> kCategories = {
    "red", "green", "blue", "it's", "\u00c9p\u00e9e", "rare one", "rare two"};

const std::vector<std::string> kNotes = {
    "good stuff",   "bad stuff, sadly",         "Good good GOOD",
    "nothing here", "\u00c9p\u00e9e and sword", "it's fine"};

/// Forty peripheral rows over five ids and ten days: NULLs in every
/// column, categories frequent enough to be kept and rare ones to be
/// trimmed, texts with repeated, upper-case and non-ASCII words.
std::vector<Row> peripheral_rows() {
  std::vector<Row> rows;
  for (int i = 0; i < 40; ++i) {
    Row r;
    // The id and the day repeat together every ten rows, so a day belongs to a single id: id 1
    // gets days 1 and 6. Four rows therefore share each pair of id and stamp.
    r.id = std::to_string(1 + (i * 7) % 5);
    r.ts = "2020-01-" + std::string(i % 10 < 9 ? "0" : "") +
           std::to_string(1 + i % 10);
    // NULL for rows 4, 13, 22 and 31. The other values are quarters between -2.0 and 3.5, which a
    // double holds exactly.
    if (i % 9 != 4) {
      r.x = static_cast<double>((i * 37) % 23) / 4.0 - 2.0;
    }
    // NULL for rows 3, 14, 25 and 36. That leaves "rare one" with one row (38) and "rare two" with
    // two (37 and 39), both under the min_freq_ of 3 in the trimmer cases, while the first five
    // have six or seven rows each, one category more than max_num_categories_ 4.
    if (i % 11 != 3) {
      r.c = kCategories[i < 36 ? static_cast<std::size_t>(i % 5)
                               : static_cast<std::size_t>(5 + i % 2)];
    }
    if (i % 13 != 6) {
      r.note = kNotes[static_cast<std::size_t>((i * 5) % 6)];
    }
    rows.push_back(r);
  }
  return rows;
}

struct PopulationRow {
  std::string id;
  std::string ts;
  double y;
};

// Id 6 has no peripheral rows, and id 4 is asked for on the 4th, a day before its first one, so
// joins without a match are covered. No stamp here equals a peripheral stamp of the same id, so
// the result does not hang on how ties in time are treated.
const std::vector<PopulationRow> kPopulation = {
    {"1", "2020-01-05", 1.0}, {"2", "2020-01-08", 0.0},
    {"3", "2020-01-10", 5.0}, {"4", "2020-01-04", 3.0},
    {"5", "2020-01-11", 4.0}, {"6", "2020-01-11", 2.0},
    {"1", "2020-01-10", 7.0}, {"3", "2020-01-03", 6.0},
};

/// A text literal with ' doubled, NULL for nothing.
std::string literal(const std::optional<std::string>& _s) {
  if (!_s) {
    return "NULL";
  }
  std::string out = "'";
  // Going byte by byte is fine for UTF-8, whose multi-byte characters never contain the byte of a
  // quote. For example, it's becomes 'it''s'.
  for (const char ch : *_s) {
    out += ch == '\'' ? std::string("''") : std::string(1, ch);
  }
  return out + "'";
}

// Rows go in by the same order in which load adds them to the JSON arrays, and a missing x is
// written as the bare word NULL, not as a quoted text.
std::string tables_sql(const std::vector<Row>& _peripheral) {
  std::string sql =
      "CREATE TABLE \"population\" (\"id\" TEXT, \"ts\" TEXT, \"y\" REAL);\n"
      "CREATE TABLE \"peripheral\" (\"id\" TEXT, \"ts\" TEXT, \"x\" REAL, "
      "\"c\" TEXT, \"note\" TEXT);\n";
  for (const auto& r : kPopulation) {
    sql += "INSERT INTO \"population\" VALUES (" + literal(r.id) + ", " +
           literal(r.ts) + ", " + kelto::test::sql_number(r.y) + ");\n";
  }
  for (const auto& r : _peripheral) {
    sql += "INSERT INTO \"peripheral\" VALUES (" + literal(r.id) + ", " +
           literal(r.ts) + ", " +
           (r.x ? kelto::test::sql_number(*r.x) : std::string("NULL")) + ", " +
           literal(r.c) + ", " + literal(r.note) + ");\n";
  }
  return sql;
}

// _preprocessor is handed on as JSON text, so it may hold one object or several separated by
// commas, as the AllInOrder case does.
std::string pipeline_json(const std::string& _preprocessor) {
  return kelto::test::timed_join_pipeline(
      "p1",
      R"({"type_": "KiteSpan", "aggregation_": ["AVG", "COUNT",
        "COUNT DISTINCT", "MAX", "MEDIAN", "MIN", "MODE", "SUM"],
        "loss_function_": "SquareLoss", "min_df_": 1, "n_most_frequent_": 4,
        "num_features_": 100000, "num_threads_": 1, "silent_": true,
        "vocab_size_": 20})",
      "0.0", _preprocessor);
}

// name_ also becomes part of the GoogleTest test name and of the database file name, so it must be
// unique and made of letters, digits or underscores.
struct Case {
  std::string name_;
  std::string preprocessor_;
};

// The case by its name in test output, not its bytes.
void PrintTo(const Case& _case, std::ostream* _os) { *_os << _case.name_; }

class PreprocessorShellScript : public testing::TestWithParam<Case> {
 protected:
  // Sends both tables column by column. Every array gets one entry per row, with a null for a
  // missing value, because only the position ties the columns of a row together.
  void load(const std::vector<Row>& _peripheral) {
    Poco::JSON::Object population;
    Poco::JSON::Array::Ptr ids(new Poco::JSON::Array()),
        stamps(new Poco::JSON::Array()), ys(new Poco::JSON::Array());
    for (const auto& r : kPopulation) {
      ids->add(r.id);
      stamps->add(r.ts);
      ys->add(r.y);
    }
    population.set("id", ids);
    population.set("ts", stamps);
    population.set("y", ys);
    kelto::test::load_json_frame(
        engine_.port(), "population", population,
        {.join_keys = {"id"}, .targets = {"y"}, .time_stamps = {"ts"}});

    Poco::JSON::Object peripheral;
    Poco::JSON::Array::Ptr pids(new Poco::JSON::Array()),
        pstamps(new Poco::JSON::Array()), xs(new Poco::JSON::Array()),
        cs(new Poco::JSON::Array()), notes(new Poco::JSON::Array());
    // An empty Var is written as JSON null, which keeps a missing text distinct from an empty one.
    const auto text = [](const std::optional<std::string>& _s) {
      return _s ? Poco::Dynamic::Var(*_s) : Poco::Dynamic::Var();
    };
    for (const auto& r : _peripheral) {
      pids->add(r.id);
      pstamps->add(r.ts);
      xs->add(r.x ? Poco::Dynamic::Var(*r.x) : Poco::Dynamic::Var());
      cs->add(text(r.c));
      notes->add(text(r.note));
    }
    peripheral.set("id", pids);
    peripheral.set("ts", pstamps);
    peripheral.set("x", xs);
    peripheral.set("c", cs);
    peripheral.set("note", notes);
    kelto::test::load_json_frame(engine_.port(), "peripheral", peripheral,
                                 {.categorical = {"c"},
                                  .join_keys = {"id"},
                                  .numerical = {"x"},
                                  .text = {"note"},
                                  .time_stamps = {"ts"}});
  }

  // GoogleTest makes a new fixture object for each parameter, so each case has its own
  // EngineProcess object and can reuse the pipeline name "p1".
  EngineProcess engine_;
};

TEST_P(PreprocessorShellScript,
       SQLiteShellWithTheExtensionOnlyGivesTheEnginesFeatures) {
  const auto peripheral = peripheral_rows();
  load(peripheral);
  const auto features = scripts::fit_pipeline(
      engine_.port(), pipeline_json(GetParam().preprocessor_), "population",
      {"peripheral"});
  ASSERT_EQ(features.size(), kPopulation.size());
  // With no columns there would be no values to compare, so this must hold before the script is
  // judged.
  ASSERT_FALSE(features.front().empty());

  const auto sql = kelto::test::sql_script(engine_.port(), "p1");
  ASSERT_FALSE(sql.empty());
  const auto file =
      scripts::fresh_database_file("preprocessor_" + GetParam().name_);
  // The database object is a temporary that ends with this statement, before the shell opens the
  // same file.
  SQLiteTestDatabase(file).execute(tables_sql(peripheral));
  ASSERT_NO_THROW(kelto::test::run_in_sqlite_shell(file, sql)) << sql;
  {
    // The inner block ends this object's life before the file is removed.
    SQLiteTestDatabase db(file);
    SCOPED_TRACE(sql);
    kelto::test::expect_features_table(db, features);
  }
  std::filesystem::remove(file);
}

INSTANTIATE_TEST_SUITE_P(
    EveryPreprocessor, PreprocessorShellScript,
    testing::Values(
        Case{"CategoryTrimmer",
             R"({"type_": "CategoryTrimmer", "min_freq_": 3,
                 "max_num_categories_": 4})"},
        Case{"Mapping",
             R"({"type_": "Mapping", "aggregation_": ["AVG", "COUNT",
                 "MAX"], "min_freq_": 0, "multithreading_": false})"},
        Case{"TextFieldSplitter", R"({"type_": "TextFieldSplitter"})"},
        Case{"Imputation", R"({"type_": "Imputation", "add_dummies_": true})"},
        Case{"Seasonal", R"({"type_": "Seasonal"})"},
        Case{"Substring", R"({"type_": "Substring", "begin_": 0,
                 "length_": 3, "unit_": ""})"},
        Case{"AllInOrder",
             R"({"type_": "Seasonal"}, {"type_": "Imputation",
                 "add_dummies_": true}, {"type_": "TextFieldSplitter"},
                 {"type_": "CategoryTrimmer", "min_freq_": 3,
                 "max_num_categories_": 4}, {"type_": "Mapping",
                 "aggregation_": ["AVG", "COUNT"], "min_freq_": 0,
                 "multithreading_": false})"}),
    [](const testing::TestParamInfo<Case>& _info) {
      return _info.param.name_;
    });

}  // namespace
