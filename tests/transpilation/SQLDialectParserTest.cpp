// Tests of src/transpilation/SQLDialectParser.hpp: reads all keys; first
// missing key is reported; a number as dialect is refused naming the key.

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "transpilation/Dialects.hpp"
#include "transpilation/SQLDialectParser.hpp"
#include "transpilation/TranspilationParams.hpp"

namespace {

using transpilation::SQLDialectParser;
using transpilation::TranspilationParams;

// Checks how a JSON command becomes TranspilationParams and how SQLDialectParser turns those into
// an SQL generator. The tests start from one complete command and change a single thing, such as a
// key, a type or the dialect name, then look at the error text or at what the generator writes.
// Error messages are compared word for word, so rewording one in the parser means changing it here
// too.
Poco::JSON::Object full_command() {
  Poco::JSON::Object obj;
  obj.set("dialect_", "sqlite3");
  obj.set("nchar_categorical_", 128);
  obj.set("nchar_join_key_", 128);
  obj.set("nchar_text_", 4096);
  obj.set("schema_", "");
  return obj;
}

// Parses a valid command first and swaps the name afterwards, so an unknown name is met by
// SQLDialectParser::parse and not by from_json.
TranspilationParams named(const std::string& _dialect) {
  auto params = TranspilationParams::from_json(full_command());
  params.dialect_ = _dialect;
  return params;
}

// Returns a fixed text when nothing was thrown, so a missing exception shows up as a mismatch with
// the expected message.
std::string error_of(const std::function<void()>& _f) {
  try {
    _f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(TranspilationParams, ReadsAllKeys) {
  const auto params = TranspilationParams::from_json(full_command());
  EXPECT_EQ(params.dialect_, "sqlite3");
  EXPECT_EQ(params.nchar_categorical_, 128u);
  EXPECT_EQ(params.nchar_join_key_, 128u);
  EXPECT_EQ(params.nchar_text_, 4096u);
  EXPECT_EQ(params.schema_, "");
}

TEST(TranspilationParams, FirstMissingKeyIsReported) {
  for (const std::string key : {"dialect_", "nchar_categorical_",
                                "nchar_join_key_", "nchar_text_", "schema_"}) {
    // A new copy for each round, so exactly one key is missing at a time.
    auto obj = full_command();
    obj.remove(key);
    EXPECT_EQ(error_of([&] { TranspilationParams::from_json(obj); }),
              "Value named '" + key + "' not found!");
  }
  // With every key missing, the message names dialect_, which pins it as the first one checked.
  Poco::JSON::Object empty;
  EXPECT_EQ(error_of([&] { TranspilationParams::from_json(empty); }),
            "Value named 'dialect_' not found!");
}

TEST(TranspilationParams, ANumberAsDialectIsRefusedNamingTheKey) {
  auto obj = full_command();
  // The number must not be turned into the text "3" and then fail later as an unknown dialect.
  obj.set("dialect_", 3);
  EXPECT_EQ(error_of([&] { TranspilationParams::from_json(obj); }),
            "'dialect_' must be a string, got 3.");
}

TEST(SQLDialectParser, NamesMustMatchExactly) {
  // Differences in case, a trailing space or a missing hyphen are all refused. The message repeats
  // the name unchanged between quotes, so "sqlite3 " is reported with its space.
  for (const std::string name : {"SQLite3", "", "sqlite3 ",
                                 "human readable sql", "Human-readable sql"}) {
    const auto params = named(name);
    EXPECT_EQ(error_of([&] { SQLDialectParser::parse(params); }),
              "Unknown SQL dialect: '" + name + "'.");
  }
}

TEST(SQLDialectParser, MakesTheServerDialects) {
  // Each server dialect is told apart by its name quotes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"bigquery", "`rowid`"},
      {"mysql", "`rowid`"},
      {"postgres", "\"rowid\""},
      {"spark sql", "`rowid`"},
      {"tsql", "[rowid]"}};
  // Three of the five expect backticks, so the check fixes the quoting style of each name.
  for (const auto& [name, rowid] : cases) {
    const auto params = named(name);
    EXPECT_EQ(SQLDialectParser::parse(params)->rowid(), rowid) << name;
  }
  EXPECT_EQ(error_of([&] { SQLDialectParser::parse(named("oracle")); }),
            "Unknown SQL dialect: 'oracle'.");
}

TEST(SQLDialectParser, EveryDialectOfTheTableQuotesAsTheTableSays) {
  // The monitor names a saved script's files by the table's quotes.
  std::string previous;
  for (const auto& d : transpilation::dialects()) {
    const std::string name(d.name_);
    SCOPED_TRACE(name);
    // Strictly rising names mean that the table is sorted and holds no name twice.
    EXPECT_LT(previous, name);
    previous = name;
    // Compares addresses: the lookup must return the table's own entry, not an equal copy.
    EXPECT_EQ(transpilation::find_dialect(name), &d);
    const auto generator = SQLDialectParser::parse(named(name));
    EXPECT_EQ(generator->quotechar1(), std::string(1, d.open_quote_));
    EXPECT_EQ(generator->quotechar2(), std::string(1, d.close_quote_));
    EXPECT_EQ(generator->quote_identifier("T"),
              d.open_quote_ + std::string("T") + d.close_quote_);
  }
  // The five server dialects plus sqlite3 and human-readable sql. A new table entry needs this
  // count raised.
  EXPECT_EQ(transpilation::dialects().size(), 7u);
  EXPECT_EQ(transpilation::find_dialect("SQLite3"), nullptr);
}

TEST(SQLDialectParser, MakesANewGeneratorEachTime) {
  const auto params = TranspilationParams::from_json(full_command());
  const auto a = SQLDialectParser::parse(params);
  const auto b = SQLDialectParser::parse(params);
  // Both generators are still alive here, so different addresses prove that they are separate
  // objects.
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->drop_table_if_exists("T"), b->drop_table_if_exists("T"));
  // The widths and the schema do not reach the plain dialects.
  auto other = named("sqlite3");
  other.nchar_categorical_ = 1;
  other.schema_ = "s";
  EXPECT_EQ(SQLDialectParser::parse(other)->make_staging_table_colname("Age"),
            a->make_staging_table_colname("Age"));
  // The schema "s" set above must not come back from the sqlite3 generator.
  EXPECT_EQ(SQLDialectParser::parse(other)->schema(), "");
  const auto readable = named("human-readable sql");
  // The second column becomes the sort key inside the aggregation.
  EXPECT_EQ(SQLDialectParser::parse(readable)->aggregation(
                schema::enums::Aggregation::first, "x", "y"),
            "FIRST( x ORDER BY y )");
}

}  // namespace
