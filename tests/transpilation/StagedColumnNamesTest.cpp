// The names of staged columns: every preprocessor's columns of one table,
// its own and those of a table joined many-to-one, take names that no two
// share by any dialect's rules for names (SQLite, MariaDB, SQL Server,
// BigQuery and Spark compare them without regard to case; MariaDB takes
// at most 64 characters, PostgreSQL keeps 63 bytes), in every dialect.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "schema/Macros.hpp"
#include "transpilation/NameLimits.hpp"
#include "transpilation/Dialects.hpp"
#include "transpilation/SQLDialectGenerator.hpp"
#include "transpilation/SQLDialectParser.hpp"

namespace {

using schema::Macros;

/// _column inside a preprocessor's markers.
std::string wrapped(const std::string& _begin, const std::string& _column,
                    const std::string& _end) {
  return _begin + _column + _end;
}

/// The seasonal pieces of the time stamp _ts.
std::vector<std::string> seasonal(const std::string& _ts) {
  return {wrapped(Macros::hour_begin(), _ts, Macros::hour_end()),
          wrapped(Macros::minute_begin(), _ts, Macros::minute_end()),
          wrapped(Macros::month_begin(), _ts, Macros::month_end()),
          wrapped(Macros::weekday_begin(), _ts, Macros::weekday_end()),
          wrapped(Macros::year_begin(), _ts, Macros::year_end())};
}

/// The columns of one table as every preprocessor leaves them (named as
/// the engine names them), with a time stamp, a number, a category and a
/// text each in mixed case; _long_ts a time stamp's name past every
/// dialect's limit.
std::vector<std::string> table_columns(const std::string& _long_ts) {
  std::vector<std::string> names = {
      "Date",
      "id",
      std::string(Macros::generated_ts()) + "Date" + Macros::diffstr() +
          ", '+30 days'",
      wrapped(Macros::imputation_begin(), "Budget",
              std::string(Macros::imputation_replacement()) + "1234.5" +
                  Macros::imputation_end()),
      wrapped(Macros::dummy_begin(), "Budget", Macros::dummy_end()),
      std::string(Macros::substring()) + "Genre" + Macros::begin() + "1" +
          "$KELTO_LENGTH3$KELTO_CLOSE_BRACKET",
      std::string(Macros::substring()) + "Genre" + Macros::begin() + "1" +
          "$KELTO_LENGTH5$KELTO_CLOSE_BRACKET",
      wrapped(Macros::email_domain_begin(), "Mail", Macros::email_domain_end()),
      std::string("Genre") + Macros::mapping() + "1_target_1_avg",
      std::string("Title") + Macros::mapping() + "1_target_1_avg",
      "Title",
      _long_ts};
  for (const auto& ts : {std::string("Date"), _long_ts}) {
    for (const auto& s : seasonal(ts)) {
      names.push_back(s);
    }
  }
  return names;
}

/// A name as the strictest rule compares it: every ASCII letter folded.
std::string folded(std::string _name) {
  for (auto& c : _name) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return _name;
}

/// The longest name _dialect takes; SQLite's names have none.
std::size_t limit_of(const std::string& _dialect) {
  const auto limit = kelto::test::longest_name(_dialect);
  return limit == 0 ? std::string::npos : limit;
}

TEST(StagedColumnNames, NoTwoOfEveryPreprocessorsColumnsClashInAnyDialect) {
  const std::string long_ts =
      "Date_of_the_first_screening_in_a_cinema_of_the_capital_" +
      std::string(20, 'x');
  auto names = table_columns(long_ts);
  // The same columns of a lookup table joined many-to-one, beside them.
  for (const auto& name : table_columns(long_ts)) {
    names.push_back(Macros::make_colname("lookup", "t3", name));
  }
  for (const auto& dialect : transpilation::dialects()) {
    transpilation::TranspilationParams params;
    params.dialect_ = std::string(dialect.name_);
    const auto gen = transpilation::SQLDialectParser::parse(params);
    std::map<std::string, std::string> seen;
    for (const auto& name : names) {
      const auto staged = gen->make_staging_table_colname(name);
      EXPECT_LE(staged.size(), limit_of(params.dialect_))
          << params.dialect_ << ": " << staged;
      const auto [it, inserted] = seen.emplace(folded(staged), name);
      EXPECT_TRUE(inserted) << params.dialect_ << ": " << name << " and "
                            << it->second << " are both staged as " << staged;
    }
  }
}

/// Whether _text is a sequence of whole UTF-8 characters.
bool whole_characters(const std::string& _text) {
  for (std::size_t i = 0; i < _text.size();) {
    const auto c = static_cast<unsigned char>(_text[i]);
    const std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if ((c & 0xC0) == 0x80 || i + n > _text.size()) {
      return false;
    }
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(_text[i + k]) & 0xC0) != 0x80) {
        return false;
      }
    }
    i += n;
  }
  return true;
}

// A long name of letters of two and three bytes is cut before a letter,
// never inside one (PostgreSQL refuses a name that is no valid UTF-8), and
// two such names that differ at their end stay apart.
TEST(StagedColumnNames, ALongNameBeyondASCIIIsCutBeforeALetter) {
  std::string accents;
  std::string ideographs;
  for (int i = 0; i < 70; ++i) {
    accents += "\u00e9";
    ideographs += "\u65e5";
  }
  for (const auto& dialect : transpilation::dialects()) {
    transpilation::TranspilationParams params;
    params.dialect_ = std::string(dialect.name_);
    const auto gen = transpilation::SQLDialectParser::parse(params);
    for (const auto& name : {accents, ideographs, "x" + ideographs}) {
      const auto a = gen->make_staging_table_colname(name + "a");
      const auto b = gen->make_staging_table_colname(name + "b");
      EXPECT_TRUE(whole_characters(a)) << params.dialect_ << ": " << a;
      EXPECT_LE(a.size(), limit_of(params.dialect_)) << params.dialect_;
      EXPECT_NE(a, b) << params.dialect_;
    }
  }
}

}  // namespace
