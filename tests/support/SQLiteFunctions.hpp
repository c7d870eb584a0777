#ifndef KELTO_TEST_SUPPORT_SQLITEFUNCTIONS_HPP_
#define KELTO_TEST_SUPPORT_SQLITEFUNCTIONS_HPP_

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

namespace kelto::test {

/// Registers in _db the functions that the exported SQLite3 scripts call and
/// SQLite lacks, so that a test can run a script and compare its values with
/// the engine's. The engine itself registers nothing; these are written from
/// what each aggregation and text rule means, not from the engine's code.
///
/// Text functions (a text's words: null counts as the single word "NULL";
/// otherwise the text with ASCII A-Z lower-cased, cut at the 22 separator
/// bytes blank ; , . ! ? - | " % ' ( ) [ ] { } tab, vertical tab, form
/// feed, carriage return, line feed, empty pieces dropped):
///   contains(text, word)    1 when word is one of the text's words, else 0;
///                           NULL for a NULL word
///   get_word(text, i)       the i-th word, counted from 1; NULL beyond
///   num_words(text)         the number of words, repeats included
///   email_domain(text)      the text from its first "@" on when that part
///                           holds a "."; NULL otherwise and for NULL
///
/// Aggregate functions over one value x (NULL, infinite values skipped):
///   COUNT_ABOVE_MEAN, COUNT_BELOW_MEAN, COUNT_DISTINCT_OVER_COUNT, KURTOSIS,
///   MEDIAN, MODE, NUM_MAX, NUM_MIN, Q1, Q5, Q10, Q25, Q75, Q90, Q95, Q99,
///   SKEW, STDDEV, VAR, VARIATION_COEFFICIENT
/// Aggregate functions over a value and its time stamp, FIRST(x, ts) and
/// LAST(x, ts), and over a value and its age (output time stamp minus input
/// time stamp): EWMA_1S, EWMA_1M, EWMA_1H, EWMA_1D, EWMA_7D, EWMA_30D,
/// EWMA_90D, EWMA_365D, TIME_SINCE_FIRST_MAXIMUM, TIME_SINCE_FIRST_MINIMUM,
/// TIME_SINCE_LAST_MAXIMUM, TIME_SINCE_LAST_MINIMUM, TREND (x, age).
/// Pairs with a NULL or infinite value or a NULL position are skipped.
/// FIRST and LAST break ties in time by the row fed first.
///
/// Over no usable value the counts, FIRST, LAST and the age-based functions
/// give 0.0, the others NULL. A result that is not a finite number is NULL;
/// the features table turns NULL into 0.0 as the engine turns NaN and
/// infinity into 0.0. A text value that is not a number as a whole fails the
/// statement with an error naming the function.
///
/// Throws std::runtime_error when SQLite refuses a registration.
void register_sql_functions(sqlite3* _db);

/// The names of all functions that register_sql_functions adds.
std::vector<std::string> sql_function_names();

/// A database in memory with the functions above registered, for running
/// exported scripts in tests.
class SQLiteTestDatabase {
 public:
  /// One row of a query: each value as SQLite renders it as text, NULL as
  /// nullopt.
  using Row = std::vector<std::optional<std::string>>;

  SQLiteTestDatabase();
  ~SQLiteTestDatabase();
  SQLiteTestDatabase(const SQLiteTestDatabase&) = delete;
  SQLiteTestDatabase& operator=(const SQLiteTestDatabase&) = delete;

  /// Runs every statement of the script; throws std::runtime_error with
  /// SQLite's message when one fails.
  void execute(const std::string& _script) const;

  /// All rows of one query; throws std::runtime_error with SQLite's message
  /// when it fails.
  std::vector<Row> query(const std::string& _sql) const;

  /// The first column of a query, as numbers (NULL as nullopt).
  std::vector<std::optional<double>> column(const std::string& _sql) const;

  /// The names of the tables, sorted.
  std::vector<std::string> tables() const;

  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace kelto::test

#endif  // KELTO_TEST_SUPPORT_SQLITEFUNCTIONS_HPP_
