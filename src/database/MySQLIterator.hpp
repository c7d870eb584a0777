#ifndef DATABASE_MYSQLITERATOR_HPP_
#define DATABASE_MYSQLITERATOR_HPP_

// The iterator over a MySQL or MariaDB result, and the connection's errors as
// one text.

#include <mysql.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/TextIterator.hpp"

namespace database {

/// The error of the connection as one text: "MySQL error (<number>)
/// [<SQLSTATE>] <message>", with the password (when given) masked.
std::string mysql_error_text(MYSQL* conn, const std::string& password = "");

/// Runs a text of one or more statements; the result set of the last
/// statement, or null when it has none.
std::shared_ptr<MYSQL_RES> mysql_run(MYSQL* conn, const std::string& sql);

/// Reads a query's result, stored on the client, row by row. Holds its
/// connection until it is destroyed. Used by one thread.
class MySQLIterator final : public TextIterator {
 public:
  MySQLIterator(const std::shared_ptr<MYSQL>& conn, const std::string& sql,
                const std::vector<std::string>& time_formats);

  ~MySQLIterator() override;

  std::vector<std::string> colnames() const override;
  bool end() const override { return row_ == nullptr; }

  /// SELECT <columns> FROM <table> [WHERE <condition>]; ("COUNT(*)" bare).
  static std::string make_sql(const std::vector<std::string>& colnames,
                              const std::string& table,
                              const std::string& where);

 private:
  void fetch();
  std::optional<std::string> get_value() override;

  std::uint32_t colnum_ = 0;
  std::shared_ptr<MYSQL> conn_;
  unsigned long* lengths_ = nullptr;
  std::uint32_t num_cols_ = 0;
  std::shared_ptr<MYSQL_RES> result_;
  MYSQL_ROW row_ = nullptr;
};

}  // namespace database

#endif  // DATABASE_MYSQLITERATOR_HPP_
