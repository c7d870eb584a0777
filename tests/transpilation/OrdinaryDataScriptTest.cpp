// Data as ordinary as a CSV export: empty fields and the words the engine
// reads as missing ("NA", "None", "nan", "NULL") in categories and texts,
// NaN among the doubles, groups of identical values and of values whose
// mean is one of them, time stamps with minutes (as numbers in SQLite's
// tables), a lookup table without a key that the population is joined to
// many-to-one, whose columns every preprocessor and learner reads. The
// engine reads the CSV file; the databases hold the same values as a load
// of that file gives them (NaN as 'NaN' in PostgreSQL, as NULL where a
// database has none). Every learner with every aggregation it knows, and
// the preprocessors, exported through "Pipeline.to_sql" for sqlite3,
// postgres and mysql and run on SQLite (the shell with the extension
// only), PostgreSQL and MariaDB: every feature equals the engine's
// transform within 1e-9 relative. One feature's SQL, as the client shows
// it, runs after the staging statements alone and gives that feature. The
// lookup table's addresses are read for their domains where a case says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/AggregationNames.hpp"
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

/// One row of the peripheral CSV file, its fields as they stand there; an
/// x of "nan" is NaN.
struct Row {
  std::string id;
  std::int64_t day;  // days since 2020-01-01
  std::string x;
  std::string c;
  std::string note;
};

// Key 1: the missing-value words and the empty field in the category and
// the text, beside the same words as parts of longer values ("NAN",
// "Nonesuch") that are values; NaN among the doubles. Key 2: identical
// values (0.1, whose sums do not return it). Key 3: values whose mean is
// one of them up to rounding (0.1, 0.2, 0.3). Key 4: NaN only. Key 5:
// identical large values and a category that is only missing words.
const std::vector<Row> kPeripheral = {
    {"1", 1, "1.5", "", "red apples"},
    {"1", 2, "nan", "NA", ""},
    {"1", 2, "2.5", "None", "NA"},
    {"1", 3, "-4", "nan", "None of these"},
    {"1", 4, "nan", "NULL", "green apples"},
    {"1", 4, "7", "red", "nan"},
    {"1", 5, "3", "NAN", "red"},
    {"1", 6, "8", "Nonesuch", ""},
    {"2", 1, "0.1", "red", "apples"},
    {"2", 2, "0.1", "", "apples"},
    {"2", 3, "0.1", "blue", ""},
    {"2", 4, "0.1", "NA", "NULL"},
    {"2", 5, "0.1", "red", "pears"},
    {"2", 6, "0.1", "blue", "apples"},
    {"2", 7, "0.1", "None", "pears"},
    {"3", 1, "0.1", "red", "apples"},
    {"3", 2, "0.2", "blue", "pears"},
    {"3", 3, "0.3", "", "NA"},
    {"3", 4, "0.2", "red", "apples pears"},
    {"3", 5, "0.3", "NA", ""},
    {"3", 6, "0.1", "blue", "pears"},
    {"3", 7, "0.2", "red", "none"},
    {"4", 2, "nan", "red", "apples"},
    {"4", 3, "nan", "", ""},
    {"5", 1, "1e15", "NA", "NA"},
    {"5", 2, "1e15", "", "red"},
    {"5", 3, "1e15", "None", ""},
};

struct PopulationRow {
  std::string id;
  std::int64_t day;
  double y;
  std::string remark;
  std::string shop;
};

// The remarks: the missing-value words and the empty field beside "null",
// which is a word, and words of which the target counts "good". The shops
// in no order.
const std::vector<PopulationRow> kPopulation = {
    {"1", 7, 10.0, "good good", "s2"}, {"2", 8, 0.0, "", "s4"},
    {"3", 8, 5.0, "good", "s1"},       {"4", 5, 3.0, "NA", "s3"},
    {"5", 4, 4.0, "None", "s2"},       {"6", 9, 1.0, "null", "s1"},
    {"1", 3, 2.0, "nan", "s4"},        {"3", 5, 7.0, "NULL", "s2"},
    {"2", 4, 6.0, "good stuff", "s3"}, {"5", 9, 8.0, "Good Good", "s1"},
    {"1", 10, 9.0, "bad", "s2"},       {"3", 10, 0.5, "null stuff", "s4"},
};

/// One row of the lookup table "shops" as its CSV fields stand; a size of
/// "nan" is NaN.
struct Shop {
  std::string shop;
  std::string size;
  std::string kind;
  std::string label;
  std::string mail;
};

// In another order than the population's; missing words and an empty
// field in the category and the texts; two addresses of one domain, one
// without a domain.
const std::vector<Shop> kShops = {
    {"s3", "2.5", "big", "corner shop", "corner@shops.example.com"},
    {"s1", "nan", "", "NA", "NA"},
    {"s4", "10", "NA", "market hall good", "Hall@Shops.example.com"},
    {"s2", "4", "small", "", "owner@localhost"},
};

constexpr std::int64_t kEpoch2020 = 1577836800;  // 2020-01-01 in seconds

/// The minute of the day of a row's time stamp: the same for the rows of
/// one day (so that their times tie), another for the population's.
std::int64_t minute_of(const std::int64_t _day, const bool _population) {
  return _population ? (_day * 53 + 31) % 1440 : (_day * 97) % 1440;
}

/// A time stamp with minutes, as the CSV file and the servers hold it.
std::string iso_day(const std::int64_t _day, const bool _population) {
  const auto d = 1 + _day;
  const auto m = minute_of(_day, _population);
  const auto two = [](const std::int64_t _n) {
    return std::string(_n < 10 ? "0" : "") + std::to_string(_n);
  };
  return "2020-01-" + two(d) + " " + two(m / 60) + ":" + two(m % 60) + ":00";
}

/// A peripheral time stamp as seconds since 1970 (SQLite's tables).
std::string seconds(const std::int64_t _day) {
  return std::to_string(kEpoch2020 + 86400 * _day +
                        60 * minute_of(_day, false));
}

bool is_nan(const Row& _r) { return _r.x == "nan"; }

/// A text literal with ' doubled.
std::string literal(const std::string& _s) {
  std::string out = "'";
  for (const char ch : _s) {
    out += ch == '\'' ? std::string("''") : std::string(1, ch);
  }
  return out + "'";
}

/// The source tables of _dialect as a load of the CSV file fills them:
/// the texts as they stand, NaN as PostgreSQL's 'NaN' and as NULL where
/// the database has none; SQLite's peripheral time stamps as seconds since
/// 1970, the population's as text.
std::string tables_sql(const std::string& _dialect) {
  const bool pg = _dialect == "postgres";
  const bool my = _dialect == "mysql";
  const auto [q, ts, dbl, text] = scripts::source_types(_dialect);
  const auto name = [q = q](const std::string& _n) { return q + _n + q; };
  std::string sql = pg ? "SET client_min_messages TO WARNING;\n" : "";
  sql += "DROP TABLE IF EXISTS " + name("population") + ";\n";
  sql += "DROP TABLE IF EXISTS " + name("peripheral") + ";\n";
  sql += "DROP TABLE IF EXISTS " + name("peripheral2") + ";\n";
  sql += "DROP TABLE IF EXISTS " + name("shops") + ";\n";
  sql += "CREATE TABLE " + name("population") + " (" + name("id") + " " + text +
         ", " + name("ts") + " " + ts + ", " + name("y") + " " + dbl + ", " +
         name("remark") + " " + text + ", " + name("shop") + " " + text +
         ");\n";
  for (const auto& r : kPopulation) {
    sql += "INSERT INTO " + name("population") + " VALUES (" + literal(r.id) +
           ", " + literal(iso_day(r.day, true)) + ", " +
           kelto::test::sql_number(r.y) + ", " + literal(r.remark) + ", " +
           literal(r.shop) + ");\n";
  }
  sql += "CREATE TABLE " + name("shops") + " (" + name("shop") + " " + text +
         ", " + name("size") + " " + dbl + ", " + name("kind") + " " + text +
         ", " + name("label") + " " + text + ", " + name("mail") + " " + text +
         ");\n";
  for (const auto& r : kShops) {
    const auto size = r.size != "nan" ? r.size : pg ? "'NaN'" : "NULL";
    sql += "INSERT INTO " + name("shops") + " VALUES (" + literal(r.shop) +
           ", " + size + ", " + literal(r.kind) + ", " + literal(r.label) +
           ", " + literal(r.mail) + ");\n";
  }
  sql += "CREATE TABLE " + name("peripheral") + " (" + name("id") + " " + text +
         ", " + name("ts") + " " + (pg || my ? ts : "REAL") + ", " + name("x") +
         " " + dbl + ", " + name("c") + " " + text + ", " + name("note") + " " +
         text + ");\n";
  for (const auto& r : kPeripheral) {
    const auto x = !is_nan(r) ? r.x : pg ? "'NaN'" : "NULL";
    const auto t = pg || my ? literal(iso_day(r.day, false)) : seconds(r.day);
    sql += "INSERT INTO " + name("peripheral") + " VALUES (" + literal(r.id) +
           ", " + t + ", " + x + ", " + literal(r.c) + ", " + literal(r.note) +
           ");\n";
  }
  sql += "CREATE TABLE " + name("peripheral2") + " AS SELECT * FROM " +
         name("peripheral") + ";\n";
  return sql;
}

/// The learner's record: every aggregation it knows, KiteSpan for the
/// tree learners' sub-features.
std::string feature_learner(const std::string& _type) {
  const std::string kite_span = R"("propositionalization_": {
      "aggregation_": ["AVG", "COUNT", "COUNT DISTINCT", "FIRST", "LAST",
        "STDDEV", "VAR"],
      "loss_function_": "SquareLoss", "min_df_": 1, "n_most_frequent_": 0,
      "num_features_": 8, "num_threads_": 1, "silent_": true,
      "vocab_size_": 0})";
  if (_type == "KiteSpan" || _type == "SomeKiteSpan") {
    std::string all;
    const std::vector<std::string> some = {
        "AVG",    "COUNT", "COUNT DISTINCT", "COUNT ABOVE MEAN", "MAX",
        "STDDEV", "VAR"};
    for (const auto& a :
         _type == "KiteSpan" ? kelto::test::kitespan_aggregations() : some) {
      all += (all.empty() ? "\"" : ", \"") + a + "\"";
    }
    // The smaller one reads the words of the texts too.
    return R"({"type_": "KiteSpan", "aggregation_": [)" + all +
           R"(], "loss_function_": "SquareLoss", "min_df_": 1,
      "n_most_frequent_": 6, "num_features_": 600, "num_threads_": 1,
      "silent_": true, "vocab_size_": )" +
           (_type == "KiteSpan" ? "0" : "20") + "}";
  }
  if (_type == "Quillan" || _type == "QuillanOfSubfeatures") {
    // Over the subfeatures of a snowflake, without COUNT DISTINCT: a
    // subfeature's mean is summed in the order of the database's join, so
    // that it may differ from the engine's in the last bit, which COUNT
    // DISTINCT counts as another value.
    const std::string distinct =
        _type == "Quillan"
            ? R"("COUNT DISTINCT", "COUNT MINUS COUNT DISTINCT", )"
            : "";
    return scripts::quillan_record(
        R"("AVG", "COUNT", )" + distinct +
            R"("FIRST", "LAST", "MAX", "MEDIAN", "MIN", "SKEW", "STDDEV",
            "SUM", "VAR")",
        26, 2, "86400.0", 0, kite_span);
  }
  return scripts::tree_learner_record(_type, 2, "86400.0", 0, kite_span);
}

/// A learner and the preprocessors before it (a JSON list's items); in a
/// snowflake the peripheral table is joined on "id" to "peripheral2", a
/// second load of the same file; the population's remark is read as a text
/// where the case says so.
struct Case {
  std::string name_;
  std::string learner_;
  std::string preprocessors_;
  bool snowflake_ = false;
  /// Whether the population's remark is read as a text.
  bool remark_ = false;
  /// Whether the lookup table's addresses are read, as texts that hold
  /// e-mail addresses.
  bool mail_ = false;
};

/// The tables the case's pipeline reads besides the population.
std::vector<std::string> peripheral_names(const Case& _case) {
  if (_case.snowflake_) {
    return {"peripheral", "peripheral2", "shops"};
  }
  return {"peripheral", "shops"};
}

/// The case's pipeline: the population joined in time to "peripheral"
/// within ten days, which in a snowflake is joined in time to
/// "peripheral2", and many-to-one to "shops" on "shop".
std::string case_pipeline(const Case& _case) {
  const auto leaf = [](const std::string& _name) {
    return R"({"name_": ")" + _name + R"(", "joined_tables_": [],
          "join_keys_used_": [], "other_join_keys_used_": [],
          "time_stamps_used_": [], "other_time_stamps_used_": [],
          "upper_time_stamps_used_": [], "allow_lagged_targets_": [],
          "horizon_": [], "memory_": []})";
  };
  const std::string join = R"("join_keys_used_": ["id"],
      "other_join_keys_used_": ["id"], "time_stamps_used_": ["ts"],
      "other_time_stamps_used_": ["ts"], "upper_time_stamps_used_": [""],
      "allow_lagged_targets_": [false], "horizon_": [0.0],
      "memory_": [864000.0])";
  const auto peripheral = _case.snowflake_
                              ? R"({"name_": "peripheral", )" + join +
                                    R"(, "joined_tables_": [)" +
                                    leaf("peripheral2") + "]}"
                              : leaf("peripheral");
  std::string tables;
  for (const auto& name : peripheral_names(_case)) {
    tables += std::string(tables.empty() ? "" : ", ") + R"({"name_": ")" +
              name + "\"}";
  }
  return R"({"type_": "Pipeline", "name_": "p1", "include_categorical_": false,
    "data_model_": {"name_": "population", "join_keys_used_": ["id", "shop"],
      "other_join_keys_used_": ["id", "shop"],
      "time_stamps_used_": ["ts", ""], "other_time_stamps_used_": ["ts", ""],
      "upper_time_stamps_used_": ["", ""],
      "allow_lagged_targets_": [false, false], "horizon_": [0.0, 0.0],
      "memory_": [864000.0, 0.0],
      "relationship_": ["many-to-many", "many-to-one"],
      "joined_tables_": [)" +
         peripheral + ", " + leaf("shops") + R"(]},
    "peripheral_": [)" +
         tables + "]," +
         (_case.preprocessors_.empty()
              ? std::string()
              : R"( "preprocessors_": [)" + _case.preprocessors_ + "],") +
         R"( "feature_learners_": [)" + feature_learner(_case.learner_) +
         R"(], "feature_selectors_": [], "predictors_": [)" +
         kelto::test::kLinearRegression +
         R"(], "share_selected_features_": 0.0, "tags_": []})";
}

void PrintTo(const Case& _case, std::ostream* _os) { *_os << _case.name_; }

class OrdinaryDataScript : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    std::string population = "id,ts,y,remark,shop\n";
    for (const auto& r : kPopulation) {
      population += "\"" + r.id + "\"," + iso_day(r.day, true) + "," +
                    kelto::test::sql_number(r.y) + ",\"" + r.remark + "\",\"" +
                    r.shop + "\"\n";
    }
    scripts::read_csv(
        engine_, "population", population,
        {.join_keys = {"id", "shop"},
         .targets = {"y"},
         .text = GetParam().remark_ ? std::vector<std::string>{"remark"}
                                    : std::vector<std::string>{},
         .time_stamps = {"ts"}});
    std::string peripheral = "id,ts,x,c,note\n";
    for (const auto& r : kPeripheral) {
      peripheral += "\"" + r.id + "\"," + iso_day(r.day, false) + "," + r.x +
                    ",\"" + r.c + "\",\"" + r.note + "\"\n";
    }
    for (const auto& name : peripheral_names(GetParam())) {
      if (name == "shops") {
        continue;
      }
      scripts::read_csv(engine_, name, peripheral,
                        {.categorical = {"c"},
                         .join_keys = {"id"},
                         .numerical = {"x"},
                         .text = {"note"},
                         .time_stamps = {"ts"}});
    }
    std::string shops = "shop,size,kind,label,mail\n";
    for (const auto& r : kShops) {
      shops += "\"" + r.shop + "\"," + r.size + ",\"" + r.kind + "\",\"" +
               r.label + "\",\"" + r.mail + "\"\n";
    }
    const bool mail = GetParam().mail_;
    scripts::read_csv(engine_, "shops", shops,
                      {.categorical = {"kind"},
                       .join_keys = {"shop"},
                       .numerical = {"size"},
                       .text = mail ? std::vector<std::string>{"label", "mail"}
                                    : std::vector<std::string>{"label"}});
    if (mail) {
      scripts::set_subroles(engine_.port(), "shops", "mail", "text",
                            {"include email"});
    }
  }

  /// Fits the case's pipeline and returns the transform's features (the
  /// learned ones, without the population's numerical columns that follow
  /// them, such as the lookup table's imputed or mapped values).
  std::vector<std::vector<double>> fit() {
    auto features =
        scripts::fit_pipeline(engine_.port(), case_pipeline(GetParam()),
                              "population", peripheral_names(GetParam()));
    // The learned features are "feature_1_1" to "feature_1_n".
    const auto sql = script("sqlite3");
    size_t n = 0;
    while (sql.find("\"feature_1_" + std::to_string(n + 1) + "\"") !=
           std::string::npos) {
      ++n;
    }
    for (auto& row : features) {
      EXPECT_LE(n, row.size());
      row.resize(std::min(n, row.size()));
    }
    return features;
  }

 public:
  /// The script in _dialect; _share_statements false: each feature
  /// computed by a statement of its own.
  std::string script(const std::string& _dialect,
                     const bool _share_statements = true) {
    return kelto::test::sql_script(engine_.port(), "p1", _dialect,
                                   _share_statements);
  }

 protected:
  /// Runs the sqlite3 script in the shell on the tables; the rows of
  /// FEATURES in population order, NULL as an empty field.
  std::vector<std::vector<std::string>> run_in_sqlite(const size_t _n) {
    return scripts::features_in_sqlite("ordinary_" + GetParam().name_,
                                       tables_sql("sqlite3"), script("sqlite3"),
                                       _n);
  }

  /// Fits, runs the script of the server's dialect on the server and
  /// compares FEATURES with the engine's transform.
  void check_on(const std::optional<servers::Server>& _server);

  EngineProcess engine_;
};

void OrdinaryDataScript::check_on(
    const std::optional<servers::Server>& _server) {
  if (!_server) {
    GTEST_SKIP() << servers::kNoServer;
  }
  const auto features = fit();
  ASSERT_EQ(features.size(), kPopulation.size());
  ASSERT_FALSE(features.front().empty());
  scripts::expect_same_features(
      features,
      scripts::features_on_server(*_server, tables_sql(_server->name_),
                                  script(_server->name_),
                                  features.front().size()),
      GetParam().name_ + scripts::on(*_server));
}

TEST_P(OrdinaryDataScript, SQLiteShellWithTheExtensionOnlyGivesEveryFeature) {
  const auto features = fit();
  ASSERT_EQ(features.size(), kPopulation.size());
  ASSERT_FALSE(features.front().empty());
  scripts::expect_same_features(features, run_in_sqlite(features[0].size()),
                                GetParam().name_ + " on SQLite");
}

TEST_P(OrdinaryDataScript, PostgreSQLGivesEveryFeature) {
  check_on(servers::postgres());
}

TEST_P(OrdinaryDataScript, MariaDBGivesEveryFeature) {
  check_on(servers::mariadb());
}

// The preprocessors whose server scripts run on both servers, each before a
// learner that reads what it makes.
const char* const kImputation =
    R"({"type_": "Imputation", "add_dummies_": true})";
const char* const kMapping =
    R"({"type_": "Mapping", "aggregation_": ["AVG", "COUNT", "MAX",
      "STDDEV", "VAR"], "min_freq_": 0, "multithreading_": false})";
const char* const kTrimmer =
    R"({"type_": "CategoryTrimmer", "min_freq_": 2, "max_num_categories_": 3})";
const char* const kSeasonal = R"({"type_": "Seasonal"})";
const char* const kSplitter = R"({"type_": "TextFieldSplitter"})";
const char* const kSubstring =
    R"({"type_": "Substring", "begin_": 0, "length_": 2, "unit_": ""})";
const char* const kEmailDomain = R"({"type_": "EmailDomain"})";
/// Every preprocessor, each reading what those before it made.
const std::string kEveryPreprocessor =
    std::string(kEmailDomain) + ", " + kSeasonal + ", " + kImputation + ", " +
    kSubstring + ", " + kTrimmer + ", " + kMapping + ", " + kSplitter;

INSTANTIATE_TEST_SUITE_P(
    EveryLearnerAndPreprocessor, OrdinaryDataScript,
    testing::Values(
        Case{"KiteSpan", "KiteSpan", ""}, Case{"Quillan", "Quillan", ""},
        Case{"Dravik", "Dravik", ""}, Case{"Vesko", "Vesko", ""},
        Case{"ImputationDravik", "Dravik", kImputation},
        Case{"Imputation", "SomeKiteSpan", kImputation},
        Case{"Mapping", "SomeKiteSpan", kMapping},
        Case{"CategoryTrimmer", "SomeKiteSpan", kTrimmer},
        Case{"Seasonal", "SomeKiteSpan", kSeasonal},
        Case{"Substring", "SomeKiteSpan", kSubstring},
        Case{"EmailDomain", "SomeKiteSpan", kEmailDomain, false, false, true},
        Case{"EmailDomainDravik", "Dravik", kEmailDomain, false, false, true}),
    [](const testing::TestParamInfo<Case>& _info) {
      return _info.param.name_;
    });

// The text splitter's word tables and the mapping of their words, which
// the sqlite3 script builds with the extension's word functions.
class OrdinaryDataWordScript : public OrdinaryDataScript {};

TEST_P(OrdinaryDataWordScript, SQLiteShellGivesEveryFeature) {
  const auto features = fit();
  ASSERT_EQ(features.size(), kPopulation.size());
  ASSERT_FALSE(features.front().empty());
  scripts::expect_same_features(features, run_in_sqlite(features[0].size()),
                                GetParam().name_ + " on SQLite");
}

TEST_P(OrdinaryDataWordScript, PostgreSQLGivesEveryFeature) {
  check_on(servers::postgres());
}

TEST_P(OrdinaryDataWordScript, MariaDBGivesEveryFeature) {
  check_on(servers::mariadb());
}

INSTANTIATE_TEST_SUITE_P(
    Words, OrdinaryDataWordScript,
    testing::Values(
        Case{"TextFieldSplitter", "SomeKiteSpan",
             R"({"type_": "TextFieldSplitter"})"},
        Case{"TextFieldSplitterMapping", "SomeKiteSpan",
             std::string(R"({"type_": "TextFieldSplitter"}, )") + kMapping},
        Case{"MappingOfTexts", "SomeKiteSpan", kMapping},
        Case{"MappingTextFieldSplitter", "SomeKiteSpan",
             std::string(kMapping) + R"(, {"type_": "TextFieldSplitter"})"},
        Case{"RemarkTextFieldSplitterMapping", "SomeKiteSpan",
             std::string(kSplitter) + ", " + kMapping, false, true},
        Case{"RemarkTextFieldSplitterDravik", "Dravik", kSplitter, false, true},
        Case{"TextFieldSplitterDravik", "Dravik", kSplitter},
        Case{"TextFieldSplitterQuillan", "Quillan", kSplitter},
        Case{"TextFieldSplitterVesko", "Vesko", kSplitter},
        Case{"SnowflakeTextFieldSplitter", "SomeKiteSpan", kSplitter, true},
        Case{"SnowflakeTextFieldSplitterDravik", "Dravik", kSplitter, true},
        Case{"SnowflakeTextFieldSplitterQuillan", "QuillanOfSubfeatures",
             kSplitter, true},
        Case{"SnowflakeTextFieldSplitterVesko", "Vesko", kSplitter, true},
        Case{"SnowflakeMappingTextFieldSplitterQuillan", "QuillanOfSubfeatures",
             std::string(kMapping) + ", " + kSplitter, true},
        // Every preprocessor on the tables, the one joined many-to-one too.
        Case{"EveryPreprocessor", "SomeKiteSpan", kEveryPreprocessor, false,
             true, true},
        Case{"EveryPreprocessorDravik", "Dravik", kEveryPreprocessor, false,
             true, true},
        Case{"EveryPreprocessorVesko", "Vesko", kEveryPreprocessor, false, true,
             true},
        Case{"EveryPreprocessorQuillan", "Quillan", kEveryPreprocessor, false,
             true, true}),
    [](const testing::TestParamInfo<Case>& _info) {
      return _info.param.name_;
    });

}  // namespace

namespace {

/// The statement of table _table in a script written with every feature
/// computed alone: from its DROP to the blank lines that end it.
std::string statement_of(const std::string& _script, const std::string& _q,
                         const std::string& _table) {
  const auto begin =
      _script.find("DROP TABLE IF EXISTS " + _q + _table + _q + ";");
  if (begin == std::string::npos) {
    return "";
  }
  const auto end = _script.find("\n\n\n", begin);
  return _script.substr(begin, end == std::string::npos ? end : end - begin) +
         "\n\n\n";
}

/// How many times _what stands in _text.
size_t occurrences(const std::string& _text, const std::string& _what) {
  size_t n = 0;
  for (auto pos = _text.find(_what); pos != std::string::npos;
       pos = _text.find(_what, pos + 1)) {
    ++n;
  }
  return n;
}

/// Each feature's table read as "FEATURES" reads it: the rows are
/// (feature, row number, value); a row that a table lacks or a NULL is 0.
std::vector<std::vector<std::string>> by_row(
    const std::vector<std::vector<std::string>>& _cells, const size_t _rows,
    const size_t _features) {
  std::vector<std::vector<std::string>> out(
      _rows, std::vector<std::string>(_features, "0"));
  for (const auto& c : _cells) {
    EXPECT_EQ(c.size(), 3u);
    if (c.size() != 3) {
      continue;
    }
    const auto f = std::stoul(c[0]) - 1;
    const auto r = std::stoul(c[1]) - 1;
    EXPECT_LT(f, _features);
    EXPECT_LT(r, _rows);
    if (f < _features && r < _rows) {
      out[r][f] = c[2];
    }
  }
  return out;
}

/// The dialect's identifier quote, the name of the feature tables' row
/// number and a runner of a script followed by a query (the query's rows
/// as the client prints them).
struct Database {
  std::string dialect_;
  std::string quote_;
  std::string rownum_;
  std::function<std::vector<std::vector<std::string>>(const std::string&,
                                                      const std::string&)>
      run_;
};

/// Fits the case's learner and runs, on _db, the source tables, the
/// staging statements of the script and then each feature's own
/// statement, which must name no table of another feature: every feature
/// equals the engine's.
void expect_each_feature_alone(OrdinaryDataScript* _fixture,
                               const std::vector<std::vector<double>>& _engine,
                               const Database& _db, const std::string& _what) {
  ASSERT_EQ(_engine.size(), kPopulation.size());
  ASSERT_FALSE(_engine.front().empty());
  const auto n = _engine.front().size();
  const auto& q = _db.quote_;
  const auto script = _fixture->script(_db.dialect_, false);
  const auto first = script.find("DROP TABLE IF EXISTS " + q + "FEATURE_");
  ASSERT_NE(first, std::string::npos) << script;
  auto sql = tables_sql(_db.dialect_) + script.substr(0, first);
  // One query per hundred features: SQLite takes at most 500 SELECTs in
  // one compound.
  std::vector<std::string> queries;
  for (size_t k = 1; k <= n; ++k) {
    const auto table = "FEATURE_1_" + std::to_string(k);
    const auto own = statement_of(script, q, table);
    ASSERT_FALSE(own.empty()) << table << " in\n" << script;
    EXPECT_EQ(occurrences(own, "FEATURE_"), occurrences(own, table + q)) << own;
    EXPECT_EQ(own.find("_SHARED"), std::string::npos) << own;
    sql += own;
    if (k % 100 == 1) {
      queries.emplace_back();
    }
    queries.back() += std::string(k % 100 == 1 ? "" : "UNION ALL\n") +
                      "SELECT " + std::to_string(k) + ", " + q + _db.rownum_ +
                      q + ", " + q + "feature_1_" + std::to_string(k) + q +
                      " FROM " + q + table + q + "\n";
  }
  std::vector<std::vector<std::string>> cells;
  for (size_t i = 0; i < queries.size(); ++i) {
    std::vector<std::vector<std::string>> part;
    ASSERT_NO_THROW(part = _db.run_(i == 0 ? sql : "", queries[i] + ";\n"))
        << sql;
    cells.insert(cells.end(), part.begin(), part.end());
  }
  scripts::expect_same_features(_engine, by_row(cells, _engine.size(), n),
                                _what);
}

class OneFeatureScript : public OrdinaryDataScript {};

TEST_P(OneFeatureScript, SQLiteShellRunsEachFeatureAloneAfterTheStaging) {
  const auto features = fit();
  const auto file =
      scripts::fresh_database_file("one_feature_" + GetParam().name_);
  const auto run = [&file](const std::string& _script,
                           const std::string& _query) {
    if (!_script.empty()) {
      kelto::test::run_in_sqlite_shell(file, _script);
    }
    return scripts::sqlite_rows(file, _query);
  };
  expect_each_feature_alone(this, features,
                            Database{"sqlite3", "\"", "rownum", run},
                            GetParam().name_ + " on SQLite");
  std::filesystem::remove(file);
}

/// Runs the script, then the query, on the server.
std::function<std::vector<std::vector<std::string>>(const std::string&,
                                                    const std::string&)>
server_runner(const servers::Server& _server, const char _sep) {
  return
      [_server, _sep](const std::string& _script, const std::string& _query) {
        if (!_script.empty()) {
          servers::run(_server, _script);
        }
        return servers::rows(servers::run(_server, _query), _sep);
      };
}

TEST_P(OneFeatureScript, PostgreSQLRunsEachFeatureAloneAfterTheStaging) {
  const auto server = servers::postgres();
  if (!server) {
    GTEST_SKIP() << servers::kNoServer;
  }
  expect_each_feature_alone(
      this, fit(),
      Database{"postgres", "\"", "rowid", server_runner(*server, '|')},
      GetParam().name_ + " on PostgreSQL");
}

TEST_P(OneFeatureScript, MariaDBRunsEachFeatureAloneAfterTheStaging) {
  const auto server = servers::mariadb();
  if (!server) {
    GTEST_SKIP() << servers::kNoServer;
  }
  expect_each_feature_alone(
      this, fit(),
      Database{"mysql", "`", "rowid", server_runner(*server, '\t')},
      GetParam().name_ + " on MariaDB");
}

INSTANTIATE_TEST_SUITE_P(EveryLearner, OneFeatureScript,
                         testing::Values(Case{"KiteSpan", "KiteSpan", ""},
                                         Case{"Quillan", "Quillan", ""},
                                         Case{"Dravik", "Dravik", ""},
                                         Case{"Vesko", "Vesko", ""}),
                         [](const testing::TestParamInfo<Case>& _info) {
                           return _info.param.name_;
                         });

}  // namespace
