#ifndef DATABASE_ODBCITERATOR_HPP_
#define DATABASE_ODBCITERATOR_HPP_

// The iterator over the result of an ODBC statement.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/TextIterator.hpp"
#include "database/ODBCHandles.hpp"
#include "transpilation/Datatype.hpp"

namespace database {

/// What the driver tells of a result column.
struct ODBCColumn {
  std::string name;
  SQLSMALLINT data_type = 0;
  SQLULEN size = 0;
  SQLSMALLINT decimal_digits = 0;
  SQLSMALLINT nullable = 0;
};

/// Reads a query's result row by row. Every value is read whole, in pieces
/// as long as it is, never cut to a buffer. Holds its connection and
/// statement until it is destroyed. Used by one thread.
class ODBCIterator final : public TextIterator {
 public:
  ODBCIterator(const std::shared_ptr<ODBCConn>& conn, const std::string& sql,
               const std::vector<std::string>& time_formats);

  ~ODBCIterator() override;

  std::vector<std::string> colnames() const override;
  bool end() const override { return end_; }

  /// The result's columns as the driver describes them.
  const std::vector<ODBCColumn>& columns() const { return columns_; }

  /// One type per result column.
  std::vector<transpilation::Datatype> coltypes() const;

  /// The type of a column by its SQL data type code.
  static transpilation::Datatype interpret_field_type(SQLSMALLINT _type);

 private:
  void fetch();
  std::optional<std::string> get_value() override;
  std::optional<std::string> read_cell(SQLUSMALLINT _col);

  std::size_t colnum_ = 0;
  std::vector<ODBCColumn> columns_;
  std::shared_ptr<ODBCConn> conn_;
  bool end_ = false;
  std::vector<std::optional<std::string>> row_;
  std::unique_ptr<ODBCStmt> stmt_;
};

}  // namespace database

#endif  // DATABASE_ODBCITERATOR_HPP_
