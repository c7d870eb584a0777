// Rentals whose second time stamp (the return) is NULL now and then, through
// every preprocessor into Vesko, in the order a user listed them: the trimmer
// runs before the substring, which the engine cuts from the trimmed values
// (and the script's staging from the source's), and the mapping maps both and
// the seasonal components of the return. The FEATURES table the script writes
// on SQLite (with the extension), PostgreSQL and MariaDB equals the engine's
// transform within 1e-9 relative.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <optional>
#include <string>
#include <vector>

#include "support/EngineProcess.hpp"
#include "support/OneJoinPipeline.hpp"
#include "support/PipelineOverTcp.hpp"
#include "transpilation/ScriptHarness.hpp"
#include "transpilation/ServerClients.hpp"

#include "transpilation/ScriptParsers.hpp"

namespace {

using kelto::test::EngineProcess;
namespace scripts = kelto::test::scripts;
namespace servers = kelto::test::servers;

const std::vector<std::string> kRatings = {"G", "PG", "PG-13", "R", "NC-17"};
const std::vector<std::string> kTitles = {
    "Academy Dinosaur", "Ace Goldfinger",  "Adaptation Holes",
    "Affair Prejudice", "African Egg",     "Agent Truman",
    "Airplane Sierra",  "Airport Pollock", "Alabama Devil"};
const std::vector<std::string> kMails = {
    "mary.smith@sakilacustomer.org", "patricia@example.com", "linda@mail.net",
    "barbara@sakilacustomer.org", "no address"};

/// "2005-05-DD HH:MM:00" from minutes after 2005-05-01 00:00.
std::string stamp(const long _minutes) {
  const long day = 1 + _minutes / 1440;
  const long hour = (_minutes % 1440) / 60;
  const long minute = _minutes % 60;
  const auto two = [](const long _v) {
    return (_v < 10 ? "0" : "") + std::to_string(_v);
  };
  return "2005-05-" + two(day) + " " + two(hour) + ":" + two(minute) + ":00";
}

struct Rental {
  std::string id;
  std::string ts;
  std::optional<std::string> returned;
  std::optional<double> amount;
  std::optional<std::string> rating;
  std::string title;
  std::string mail;
};

/// 600 earlier rentals of twelve customers: time stamps with minutes, a
/// return from a few hours to six days later, NULL on about one in 40 rows
/// (the rentals still out), a NULL amount and rating now and then.
std::vector<Rental> rentals() {
  std::vector<Rental> rows;
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  const auto next = [&state](const std::uint64_t _below) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<long>(state % _below);
  };
  for (int i = 0; i < 600; ++i) {
    Rental r;
    const auto customer = next(12);
    r.id = std::to_string(1 + customer);
    const long out = next(20 * 1440);
    r.ts = stamp(out);
    if (next(40) != 7) {
      r.returned = stamp(out + 180 + next(6 * 1440));
    }
    if (next(17) != 3) {
      r.amount = static_cast<double>(next(1000)) / 100.0;
    }
    if (next(23) != 5) {
      r.rating = kRatings[static_cast<size_t>(next(5))];
    }
    r.title = kTitles[static_cast<size_t>(next(9))];
    r.mail = kMails[static_cast<size_t>(customer % 5)];
    rows.push_back(r);
  }
  return rows;
}

struct Late {
  std::string id;
  std::string ts;
  double y;
};

/// 120 rentals of the same customers in the last days: how late the
/// rental came back, which follows the hours and minutes of the customer's
/// earlier returns and the hour of the rental.
std::vector<Late> population(const std::vector<Rental>& _rentals) {
  std::vector<Late> rows;
  for (int i = 0; i < 120; ++i) {
    Late p;
    p.id = std::to_string(1 + (i * 5) % 12);
    const long at = 20 * 1440 + (i * 397) % (8 * 1440);
    p.ts = stamp(at);
    const int own_hour = std::stoi(p.ts.substr(11, 2));
    double y = own_hour >= 18 ? 2.0 : 0.0;
    for (const auto& r : _rentals) {
      if (r.id != p.id || r.ts >= p.ts) {
        continue;
      }
      if (!r.returned) {
        y -= 1.5;
        continue;
      }
      const int hour = std::stoi(r.returned->substr(11, 2));
      const int minute = std::stoi(r.returned->substr(14, 2));
      y += hour == own_hour ? 1.0 : 0.0;
      y += (hour >= 18 || hour < 4) ? 0.25 : -0.1;
      y += minute < 20 ? 0.1 : 0.0;
    }
    p.y = y;
    rows.push_back(p);
  }
  return rows;
}

std::string literal(const std::optional<std::string>& _s) {
  if (!_s) {
    return "NULL";
  }
  std::string out = "'";
  for (const char ch : *_s) {
    out += ch == '\'' ? std::string("''") : std::string(1, ch);
  }
  return out + "'";
}

/// The source tables in _dialect ("sqlite3", "postgres", "mysql", or
/// "duckdb" for the Spark and BigQuery scripts in DuckDB, each statement
/// then ended by a line of ";").
std::string tables_sql(const std::string& _dialect,
                       const std::vector<Late>& _population,
                       const std::vector<Rental>& _rentals) {
  const bool pg = _dialect == "postgres";
  const bool duck = _dialect == "duckdb";
  auto [q, ts, dbl, text] = scripts::source_types(
      _dialect, "VARCHAR(200) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin");
  if (duck) {
    ts = "TIMESTAMP";
    dbl = "DOUBLE";
    text = "VARCHAR";
  }
  const std::string end = duck ? "\n;\n" : ";\n";
  const auto name = [q = q](const std::string& _n) { return q + _n + q; };
  std::string sql = pg ? "SET client_min_messages TO WARNING;\n" : "";
  if (!duck) {
    sql += "DROP TABLE IF EXISTS " + name("population") + end;
    sql += "DROP TABLE IF EXISTS " + name("peripheral") + end;
  }
  sql += "CREATE TABLE " + name("population") + " (" + name("id") + " " + text +
         ", " + name("ts") + " " + ts + ", " + name("y") + " " + dbl + ")" +
         end;
  sql += "CREATE TABLE " + name("peripheral") + " (" + name("id") + " " + text +
         ", " + name("ts") + " " + ts + ", " + name("return_date") + " " + ts +
         ", " + name("amount") + " " + dbl + ", " + name("rating") + " " +
         text + ", " + name("title") + " " + text + ", " + name("mail") + " " +
         text + ")" + end;
  for (const auto& p : _population) {
    sql += "INSERT INTO " + name("population") + " VALUES ('" + p.id + "', '" +
           p.ts + "', " + kelto::test::sql_number(p.y) + ")" + end;
  }
  for (const auto& r : _rentals) {
    sql += "INSERT INTO " + name("peripheral") + " VALUES ('" + r.id + "', '" +
           r.ts + "', " + literal(r.returned) + ", " +
           (r.amount ? kelto::test::sql_number(*r.amount) : "NULL") + ", " +
           literal(r.rating) + ", " + literal(r.title) + ", " +
           literal(r.mail) + ")" + end;
  }
  return sql;
}

// In the order a user listed them: the imputation and the trimmer run
// before the seasonal components exist, the mapping (always last) maps them.
const std::string kPreprocessors = R"(
    {"type_": "Imputation", "add_dummies_": true},
    {"type_": "Mapping", "aggregation_": ["AVG", "COUNT"], "min_freq_": 0,
     "multithreading_": false},
    {"type_": "CategoryTrimmer", "min_freq_": 3, "max_num_categories_": 6},
    {"type_": "Seasonal"},
    {"type_": "Substring", "begin_": 0, "length_": 2, "unit_": ""},
    {"type_": "EmailDomain"}, {"type_": "TextFieldSplitter"})";

const std::string kVesko = R"({"type_": "Vesko",
    "loss_function_": "SquareLoss", "num_features_": 8,
    "num_subfeatures_": 2, "max_depth_": 3, "min_num_samples_": 1,
    "gamma_": 0, "reg_lambda_": 0, "sampling_factor_": 0, "delta_t_": 0.0,
    "allow_null_weights_": false, "allow_avg_": true, "num_threads_": 1,
    "seed_": 5843, "shrinkage_": 0.3, "silent_": true, "min_df_": 1,
    "vocab_size_": 20})";

constexpr std::size_t kNumFeatures = 8;

class ReturnDateScript : public testing::Test {
 protected:
  void SetUp() override {
    const auto json_text = [](const std::optional<std::string>& _s) {
      return _s ? Poco::Dynamic::Var(*_s) : Poco::Dynamic::Var();
    };
    Poco::JSON::Object pop;
    Poco::JSON::Array::Ptr ids(new Poco::JSON::Array()),
        stamps(new Poco::JSON::Array()), ys(new Poco::JSON::Array());
    for (const auto& p : population_) {
      ids->add(p.id);
      stamps->add(p.ts);
      ys->add(p.y);
    }
    pop.set("id", ids);
    pop.set("ts", stamps);
    pop.set("y", ys);
    kelto::test::load_json_frame(
        engine_.port(), "population", pop,
        {.join_keys = {"id"}, .targets = {"y"}, .time_stamps = {"ts"}},
        {scripts::kMinutes});

    Poco::JSON::Object per;
    Poco::JSON::Array::Ptr pids(new Poco::JSON::Array()),
        pstamps(new Poco::JSON::Array()), returned(new Poco::JSON::Array()),
        amounts(new Poco::JSON::Array()), ratings(new Poco::JSON::Array()),
        titles(new Poco::JSON::Array()), mails(new Poco::JSON::Array());
    for (const auto& r : rentals_) {
      pids->add(r.id);
      pstamps->add(r.ts);
      returned->add(json_text(r.returned));
      amounts->add(r.amount ? Poco::Dynamic::Var(*r.amount)
                            : Poco::Dynamic::Var());
      ratings->add(json_text(r.rating));
      titles->add(r.title);
      mails->add(r.mail);
    }
    per.set("id", pids);
    per.set("ts", pstamps);
    per.set("return_date", returned);
    per.set("amount", amounts);
    per.set("rating", ratings);
    per.set("title", titles);
    per.set("mail", mails);
    kelto::test::load_json_frame(engine_.port(), "peripheral", per,
                                 {.categorical = {"rating"},
                                  .join_keys = {"id"},
                                  .numerical = {"amount"},
                                  .text = {"title", "mail"},
                                  .time_stamps = {"ts", "return_date"}},
                                 {scripts::kMinutes});
    scripts::set_subroles(engine_.port(), "peripheral", "mail", "text",
                          {"include email"});
    scripts::set_subroles(engine_.port(), "peripheral", "rating", "categorical",
                          {"include substring"});
    features_ = scripts::fit_pipeline(
        engine_.port(),
        kelto::test::timed_join_pipeline("p1", kVesko, "0.0", kPreprocessors),
        "population", {"peripheral"});
    ASSERT_EQ(features_.size(), population_.size());
    // The transform adds the population's mapped columns after the
    // features.
    ASSERT_GE(features_.front().size(), kNumFeatures);
    features_ = scripts::first_features(features_, kNumFeatures);
  }

  void check_server(const std::optional<servers::Server>& _server) {
    if (!_server) {
      GTEST_SKIP() << servers::kNoServer;
    }
    const auto sql =
        kelto::test::sql_script(engine_.port(), "p1", _server->name_);
    scripts::expect_same_features(
        features_,
        scripts::features_on_server(
            *_server, tables_sql(_server->name_, population_, rentals_), sql,
            features_.front().size()),
        std::string("Vesko") + scripts::on(*_server), sql);
  }

  std::vector<Rental> rentals_ = rentals();
  std::vector<Late> population_ = population(rentals_);
  EngineProcess engine_;
  std::vector<std::vector<double>> features_;
};

TEST_F(ReturnDateScript, SQLiteShellGivesTheEnginesFeatures) {
  const auto sql = kelto::test::sql_script(engine_.port(), "p1", "sqlite3");
  scripts::expect_same_features(
      features_,
      scripts::features_in_sqlite("return_date",
                                  tables_sql("sqlite3", population_, rentals_),
                                  sql, features_.front().size()),
      "Vesko on SQLite", sql);
}

// The Spark and BigQuery scripts (parsed only: the test databases cannot
// run Spark's rebuilt tables) compute the pieces of the trimmed column
// again, after its trimming, from the trimmed values.
TEST_F(ReturnDateScript, SparkAndBigQueryScriptsParseAndCutTheTrimmedValues) {
  KELTO_REQUIRE_SQL_PARSERS();
  for (const std::string dialect : {"spark sql", "bigquery"}) {
    SCOPED_TRACE(dialect);
    const auto sql = kelto::test::sql_script(engine_.port(), "p1", dialect);
    EXPECT_GT(kelto::test::parsers::expect_every_statement_parses(dialect, sql),
              10);
    const auto trimmed = sql.find("TRIMMING_RATING");
    const auto cut_again = sql.find(" AS STRING ), 1, 2 )",
                                    sql.find("SET spark") == std::string::npos
                                        ? sql.find("UPDATE", trimmed)
                                        : sql.find("__TEMP", trimmed));
    ASSERT_NE(trimmed, std::string::npos) << sql;
    EXPECT_NE(cut_again, std::string::npos) << sql;
  }
}

TEST_F(ReturnDateScript, PostgreSQLGivesTheEnginesFeatures) {
  check_server(servers::postgres());
}

TEST_F(ReturnDateScript, MariaDBGivesTheEnginesFeatures) {
  check_server(servers::mariadb());
}

}  // namespace
