#ifndef DATABASE_SQLITE3ITERATOR_HPP_
#define DATABASE_SQLITE3ITERATOR_HPP_

// The iterator over the rows of a prepared SQLite statement.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/Iterator.hpp"
#include "fct/Ref.hpp"
#include "multithreading/ReadLock.hpp"
#include "multithreading/ReadWriteLock.hpp"

namespace database {

/// Finalizes a prepared statement.
struct StmtDeleter {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};

using Sqlite3Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

/// The SQL prepared on the connection; throws SQLite's message when it does
/// not compile. Null when the text holds no statement.
Sqlite3Stmt prepare_statement(sqlite3* db, const std::string& sql);

/// Row iterator over a query on an SQLite connection. Holds a read guard on
/// the connection's lock from construction to destruction, so no statement
/// that changes the database runs through the connector meanwhile.
class Sqlite3Iterator final : public Iterator {
 public:
  /// Runs an SQL query.
  Sqlite3Iterator(const std::shared_ptr<sqlite3>& db, const std::string& sql,
                  const fct::Ref<multithreading::ReadWriteLock>& lock,
                  const std::vector<std::string>& time_formats);

  /// Selects the named columns of a table ("COUNT(*)" stays unquoted),
  /// restricted by the condition when it is not empty.
  Sqlite3Iterator(const std::shared_ptr<sqlite3>& db,
                  const std::vector<std::string>& colnames,
                  const fct::Ref<multithreading::ReadWriteLock>& lock,
                  const std::vector<std::string>& time_formats,
                  const std::string& table, const std::string& where);

  ~Sqlite3Iterator() override;

  std::vector<std::string> colnames() const override;
  bool end() const override { return end_; }
  double get_double() override;
  std::int32_t get_int() override;
  std::string get_string() override;
  double get_time_stamp() override;
  std::optional<std::string> get_optional_string() override;

  /// SELECT <columns> FROM <table> [WHERE <condition>];
  static std::string make_sql(const std::vector<std::string>& colnames,
                              const std::string& table,
                              const std::string& where);

 private:
  void check_end() const;
  void advance();
  void step();

  std::int32_t colnum_ = 0;
  std::shared_ptr<sqlite3> db_;
  bool end_ = false;
  std::int32_t num_cols_ = 0;
  std::optional<multithreading::ReadLock> read_lock_;
  Sqlite3Stmt stmt_;
  std::vector<std::string> time_formats_;
};

}  // namespace database

#endif  // DATABASE_SQLITE3ITERATOR_HPP_
