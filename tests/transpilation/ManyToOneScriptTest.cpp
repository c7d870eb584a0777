// A population joined many-to-one to a lookup table that has neither a key
// nor an index, as a CSV import leaves it, and many-to-many in time to its
// events: the scripts of "Pipeline.to_sql" for sqlite3, postgres and mysql,
// run on SQLite (the shell with the extension), PostgreSQL and MariaDB,
// write FEATURES in the population's order, every cell equal to the
// engine's transform within 1e-9 relative. The lookup's text, split into
// words by the text-field splitter, feeds every learner. Where the lookup
// table lacks some of the population's codes, the unmatched rows' lookup
// columns are missing (as the LEFT JOIN leaves them): a missing text, a
// null category, NaN.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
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

constexpr int kPopulationRows = 300;
constexpr int kLookupRows = 30;
constexpr int kEventRows = 400;

/// A time stamp with minutes in January 2020, as the CSV file and the
/// databases' tables hold it.
std::string stamp(const int _day, const int _hour, const int _minute) {
  const auto two = [](const int _n) {
    return std::string(_n < 10 ? "0" : "") + std::to_string(_n);
  };
  return "2020-01-" + two(1 + _day) + " " + two(_hour) + ":" + two(_minute) +
         ":00";
}

struct PopulationRow {
  std::string id;
  std::string code;
  std::string ts;
  double y;
};

const std::vector<std::string> kNames = {
    "north shop", "south market hall", "", "NA", "east shop",
    "west hall",  "north market"};

/// The lookup table's text of a code.
const std::string& name_of(const int _code) {
  return kNames[static_cast<size_t>(_code) % kNames.size()];
}

/// 300 rows, their keys in no order; the target depends on the words of
/// the lookup table's text.
std::vector<PopulationRow> population_rows() {
  std::vector<PopulationRow> rows;
  for (int r = 0; r < kPopulationRows; ++r) {
    const int code = 1 + (r * 11 + 5) % kLookupRows;
    const auto& name = name_of(code);
    const double words = (name.find("shop") != std::string::npos ? 8.0 : 0.0) +
                         (name.find("market") != std::string::npos ? 5.0 : 0.0);
    rows.push_back({std::to_string(1 + (r * 7) % 20), std::to_string(code),
                    stamp(10 + (r * 13) % 20, (r * 5) % 24, (r * 17) % 60),
                    static_cast<double>((r * 37) % 17) + words});
  }
  return rows;
}

/// Which of the population's codes the lookup table holds.
enum class Lookup {
  every_code,
  /// All but every sixth: a sixth of the population's rows find no match.
  some_codes_missing
};

struct LookupRow {
  std::string code;
  std::string weight;  // as the CSV fields stand: empty is missing
  std::string name;
  std::string kind;
  std::string opened;
};

/// The codes 1 to 30 (or those of them that _lookup keeps) in another order
/// than the population's.
std::vector<LookupRow> lookup_rows(const Lookup _lookup) {
  const std::vector<std::string> kinds = {"shop", "hall", "", "NA", "kiosk"};
  std::vector<LookupRow> rows;
  for (int j = 0; j < kLookupRows; ++j) {
    const int code = 1 + (j * 7) % kLookupRows;
    if (_lookup == Lookup::some_codes_missing && code % 6 == 0) {
      continue;
    }
    rows.push_back(
        {std::to_string(code),
         j % 9 == 4 ? "" : kelto::test::sql_number(j * 1.5 - 4.0),
         name_of(code), kinds[static_cast<size_t>(j) % kinds.size()],
         j % 11 == 3 ? "" : stamp(j % 28, (j * 7) % 24, (j * 13) % 60)});
  }
  return rows;
}

struct EventRow {
  std::string id;
  std::string ts;
  std::string x;  // empty is missing
  std::string c;
};

std::vector<EventRow> event_rows() {
  const std::vector<std::string> colours = {"red", "blue", "green", ""};
  std::vector<EventRow> rows;
  for (int k = 0; k < kEventRows; ++k) {
    rows.push_back({std::to_string(1 + (k * 3) % 20),
                    stamp(k % 30, (k * 5) % 24, (k * 17) % 60),
                    k % 23 == 7
                        ? ""
                        : kelto::test::sql_number(((k * 29) % 41) / 4.0 - 3.0),
                    colours[static_cast<size_t>(k * 7) % colours.size()]});
  }
  return rows;
}

/// A text literal with ' doubled.
std::string literal(const std::string& _s) {
  std::string out = "'";
  for (const char ch : _s) {
    out += ch == '\'' ? std::string("''") : std::string(1, ch);
  }
  return out + "'";
}

/// The source tables as each database's CSV import fills them (an empty
/// number field is NULL); none has a key or an index.
std::string tables_sql(const std::string& _dialect, const Lookup _lookup) {
  const bool pg = _dialect == "postgres";
  const auto [q, ts, dbl, text] = scripts::source_types(_dialect);
  const auto name = [q = q](const std::string& _n) { return q + _n + q; };
  const auto number = [](const std::string& _x) {
    return _x.empty() ? std::string("NULL") : _x;
  };
  const auto stamp_or_null = [](const std::string& _ts) {
    return _ts.empty() ? std::string("NULL") : literal(_ts);
  };
  std::string sql = pg ? "SET client_min_messages TO WARNING;\n" : "";
  for (const auto* t : {"population", "lookup", "events"}) {
    sql += "DROP TABLE IF EXISTS " + name(t) + ";\n";
  }
  sql += "CREATE TABLE " + name("population") + " (" + name("id") + " " + text +
         ", " + name("code") + " " + text + ", " + name("ts") + " " + ts +
         ", " + name("y") + " " + dbl + ");\n";
  for (const auto& r : population_rows()) {
    sql += "INSERT INTO " + name("population") + " VALUES (" + literal(r.id) +
           ", " + literal(r.code) + ", " + literal(r.ts) + ", " +
           kelto::test::sql_number(r.y) + ");\n";
  }
  sql += "CREATE TABLE " + name("lookup") + " (" + name("code") + " " + text +
         ", " + name("weight") + " " + dbl + ", " + name("name") + " " + text +
         ", " + name("kind") + " " + text + ", " + name("opened") + " " + ts +
         ");\n";
  for (const auto& r : lookup_rows(_lookup)) {
    sql += "INSERT INTO " + name("lookup") + " VALUES (" + literal(r.code) +
           ", " + number(r.weight) + ", " + literal(r.name) + ", " +
           literal(r.kind) + ", " + stamp_or_null(r.opened) + ");\n";
  }
  sql += "CREATE TABLE " + name("events") + " (" + name("id") + " " + text +
         ", " + name("ts") + " " + ts + ", " + name("x") + " " + dbl + ", " +
         name("c") + " " + text + ");\n";
  for (const auto& r : event_rows()) {
    sql += "INSERT INTO " + name("events") + " VALUES (" + literal(r.id) +
           ", " + literal(r.ts) + ", " + number(r.x) + ", " + literal(r.c) +
           ");\n";
  }
  return sql;
}

const std::string kKiteSpan = R"({"type_": "KiteSpan", "aggregation_": [
    "AVG", "COUNT", "COUNT DISTINCT", "FIRST", "LAST", "MAX", "SUM"],
    "loss_function_": "SquareLoss", "min_df_": 1, "n_most_frequent_": 4,
    "num_features_": 40, "num_threads_": 1, "silent_": true,
    "vocab_size_": 20})";

/// The learner's record; KiteSpan learns the tree learners' sub-features.
std::string feature_learner(const std::string& _type) {
  if (_type == "KiteSpan") {
    return kKiteSpan;
  }
  const std::string kite_span = R"("propositionalization_": {
      "aggregation_": ["AVG", "COUNT", "COUNT DISTINCT", "MAX"],
      "loss_function_": "SquareLoss", "min_df_": 1, "n_most_frequent_": 4,
      "num_features_": 10, "num_threads_": 1, "silent_": true,
      "vocab_size_": 20})";
  if (_type == "Quillan") {
    return scripts::quillan_record(
        R"("AVG", "COUNT", "COUNT DISTINCT", "MAX", "SUM")", 12, 3, "0.0", 20,
        kite_span);
  }
  return scripts::tree_learner_record(_type, 3, "0.0", 20, kite_span);
}

struct Case {
  std::string name_;
  std::string learner_;
  std::string preprocessors_;  // a JSON list's items
  Lookup lookup_ = Lookup::every_code;
};

void PrintTo(const Case& _case, std::ostream* _os) { *_os << _case.name_; }

/// The population joined to its events on "id" up to its time stamp and
/// to the lookup table on "code", many-to-one.
std::string pipeline(const Case& _case) {
  return R"({"type_": "Pipeline", "name_": "p1", "include_categorical_": false,
    "data_model_": {"name_": "population", "join_keys_used_": ["id", "code"],
      "other_join_keys_used_": ["id", "code"], "time_stamps_used_": ["ts", ""],
      "other_time_stamps_used_": ["ts", ""],
      "upper_time_stamps_used_": ["", ""],
      "allow_lagged_targets_": [false, false], "horizon_": [0.0, 0.0],
      "memory_": [0.0, 0.0], "relationship_": ["many-to-many", "many-to-one"],
      "joined_tables_": [)" +
         std::string(R"({"name_": "events", "joined_tables_": [],
        "join_keys_used_": [], "other_join_keys_used_": [],
        "time_stamps_used_": [], "other_time_stamps_used_": [],
        "upper_time_stamps_used_": [], "allow_lagged_targets_": [],
        "horizon_": [], "memory_": []}, {"name_": "lookup",
        "joined_tables_": [], "join_keys_used_": [],
        "other_join_keys_used_": [], "time_stamps_used_": [],
        "other_time_stamps_used_": [], "upper_time_stamps_used_": [],
        "allow_lagged_targets_": [], "horizon_": [], "memory_": []}]},
    "peripheral_": [{"name_": "events"}, {"name_": "lookup"}],)") +
         (_case.preprocessors_.empty()
              ? std::string()
              : R"( "preprocessors_": [)" + _case.preprocessors_ + "],") +
         R"( "feature_learners_": [)" + feature_learner(_case.learner_) +
         R"(], "feature_selectors_": [], "predictors_": [)" +
         kelto::test::kLinearRegression +
         R"(], "share_selected_features_": 0.0, "tags_": []})";
}

class ManyToOneScript : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    std::string population = "id,code,ts,y\n";
    for (const auto& r : population_rows()) {
      population += "\"" + r.id + "\",\"" + r.code + "\"," + r.ts + "," +
                    kelto::test::sql_number(r.y) + "\n";
    }
    scripts::read_csv(
        engine_, "population", population,
        {.join_keys = {"id", "code"}, .targets = {"y"}, .time_stamps = {"ts"}});
    std::string lookup = "code,weight,name,kind,opened\n";
    for (const auto& r : lookup_rows(GetParam().lookup_)) {
      lookup += "\"" + r.code + "\"," + r.weight + ",\"" + r.name + "\",\"" +
                r.kind + "\"," + r.opened + "\n";
    }
    scripts::read_csv(engine_, "lookup", lookup,
                      {.categorical = {"kind"},
                       .join_keys = {"code"},
                       .numerical = {"weight"},
                       .text = {"name"},
                       .time_stamps = {"opened"}});
    std::string events = "id,ts,x,c\n";
    for (const auto& r : event_rows()) {
      events += "\"" + r.id + "\"," + r.ts + "," + r.x + ",\"" + r.c + "\"\n";
    }
    scripts::read_csv(engine_, "events", events,
                      {.categorical = {"c"},
                       .join_keys = {"id"},
                       .numerical = {"x"},
                       .time_stamps = {"ts"}});
  }

  /// Fits the case's pipeline; the transform's features.
  std::vector<std::vector<double>> fit() {
    auto features = scripts::fit_pipeline(engine_.port(), pipeline(GetParam()),
                                          "population", {"events", "lookup"});
    EXPECT_EQ(features.size(), static_cast<size_t>(kPopulationRows));
    EXPECT_FALSE(features.empty() || features.front().empty());
    return features;
  }

  std::string script(const std::string& _dialect) {
    return kelto::test::sql_script(engine_.port(), "p1", _dialect);
  }

  void check_on(const std::optional<servers::Server>& _server) {
    if (!_server) {
      GTEST_SKIP() << servers::kNoServer;
    }
    const auto features = fit();
    ASSERT_FALSE(features.empty() || features.front().empty());
    scripts::expect_same_features(
        features,
        scripts::features_on_server(
            *_server, tables_sql(_server->name_, GetParam().lookup_),
            script(_server->name_), features.front().size()),
        GetParam().name_ + scripts::on(*_server));
  }

  EngineProcess engine_;
};

TEST_P(ManyToOneScript, SQLiteShellWritesFeaturesInThePopulationsOrder) {
  const auto features = fit();
  ASSERT_FALSE(features.empty() || features.front().empty());
  const auto sql = script("sqlite3");
  if (const char* dump = std::getenv("KELTO_TEST_DUMP_SQL")) {
    std::ofstream(dump) << sql;
  }
  scripts::expect_same_features(
      features,
      scripts::features_in_sqlite("many_to_one_" + GetParam().name_,
                                  tables_sql("sqlite3", GetParam().lookup_),
                                  sql, features.front().size()),
      GetParam().name_ + " on SQLite");
}

TEST_P(ManyToOneScript, PostgreSQLWritesFeaturesInThePopulationsOrder) {
  check_on(servers::postgres());
}

TEST_P(ManyToOneScript, MariaDBWritesFeaturesInThePopulationsOrder) {
  check_on(servers::mariadb());
}

const char* const kSplitter = R"({"type_": "TextFieldSplitter"})";
const char* const kSubstring =
    R"({"type_": "Substring", "begin_": 0, "length_": 2, "unit_": ""})";
constexpr auto kSomeMissing = Lookup::some_codes_missing;

INSTANTIATE_TEST_SUITE_P(
    LookupTableWithoutAKey, ManyToOneScript,
    testing::Values(Case{"KiteSpan", "KiteSpan", ""},
                    Case{"Dravik", "Dravik", ""},
                    Case{"TextFieldSplitterKiteSpan", "KiteSpan", kSplitter},
                    Case{"TextFieldSplitterDravik", "Dravik", kSplitter},
                    Case{"TextFieldSplitterVesko", "Vesko", kSplitter},
                    Case{"TextFieldSplitterQuillan", "Quillan", kSplitter},
                    Case{"UnmatchedKiteSpan", "KiteSpan", "", kSomeMissing},
                    Case{"UnmatchedDravik", "Dravik", "", kSomeMissing},
                    Case{"UnmatchedVesko", "Vesko", "", kSomeMissing},
                    Case{"UnmatchedQuillan", "Quillan", "", kSomeMissing},
                    Case{"UnmatchedTextFieldSplitterDravik", "Dravik",
                         kSplitter, kSomeMissing},
                    Case{"UnmatchedTextFieldSplitterKiteSpan", "KiteSpan",
                         kSplitter, kSomeMissing},
                    Case{"UnmatchedSubstringDravik", "Dravik", kSubstring,
                         kSomeMissing}),
    [](const testing::TestParamInfo<Case>& _info) {
      return _info.param.name_;
    });

}  // namespace
