#ifndef KELTO_TEST_SUPPORT_SQLITEFUNCTIONS_HPP_
#define KELTO_TEST_SUPPORT_SQLITEFUNCTIONS_HPP_

// Loads the SQLite extension with the functions that exported SQLite3 scripts
// call.

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

namespace kelto::test {

/// Loads into _db the extension kelto_sqlite (src/sqliteext), which holds
/// the functions that the exported SQLite3 scripts call and SQLite lacks, so
/// that a test runs a script as a user would after ".load". Throws
/// std::runtime_error when SQLite refuses to load it.
void register_sql_functions(sqlite3* _db);

/// The extension's file without its suffix, as ".load" takes it.
std::string sql_extension_path();

/// The names of all functions that loading the extension adds.
std::vector<std::string> sql_function_names();

/// Runs _script in Debian's sqlite3 command-line shell on the database
/// file _db_file, as a user would: ".load" of the extension, then ".read"
/// of the script, stopping at the first error. Throws std::runtime_error
/// with what the shell wrote when it fails or is missing.
void run_in_sqlite_shell(const std::string& _db_file,
                         const std::string& _script);

/// A database in memory without the extension.
class SQLiteBareDatabase {
 public:
  SQLiteBareDatabase();
  ~SQLiteBareDatabase();
  SQLiteBareDatabase(const SQLiteBareDatabase&) = delete;
  SQLiteBareDatabase& operator=(const SQLiteBareDatabase&) = delete;
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

/// A database in memory with the functions above registered, for running
/// exported scripts in tests.
class SQLiteTestDatabase {
 public:
  /// One row of a query: each value as SQLite renders it as text, NULL as
  /// nullopt.
  using Row = std::vector<std::optional<std::string>>;

  SQLiteTestDatabase();
  /// The database in the file _file (made when missing).
  explicit SQLiteTestDatabase(const std::string& _file);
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
