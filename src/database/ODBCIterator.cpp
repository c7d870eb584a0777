// The iterator over the result of an ODBC statement.

#include "database/ODBCIterator.hpp"

#include <stdexcept>

#include "util/Parser.hpp"

namespace database {

ODBCIterator::ODBCIterator(const std::shared_ptr<ODBCConn>& conn,
                           const std::string& sql,
                           const std::vector<std::string>& time_formats)
    : TextIterator(time_formats),
      conn_(conn),
      stmt_(std::make_unique<ODBCStmt>(*conn, sql)) {
  auto* h = stmt_->handle();
  SQLSMALLINT ncols = 0;
  ODBCError::check(SQLNumResultCols(h, &ncols),
                   "SQLNumResultCols in ODBCIterator", h, SQL_HANDLE_STMT);
  for (SQLSMALLINT i = 1; i <= ncols; ++i) {
    ODBCColumn col;
    std::vector<SQLCHAR> name(1024);
    SQLSMALLINT name_length = 0;
    ODBCError::check(
        SQLDescribeCol(h, static_cast<SQLUSMALLINT>(i), name.data(),
                       static_cast<SQLSMALLINT>(name.size()), &name_length,
                       &col.data_type, &col.size, &col.decimal_digits,
                       &col.nullable),
        "SQLDescribeCol in colnames", h, SQL_HANDLE_STMT);
    col.name = reinterpret_cast<const char*>(name.data());
    columns_.push_back(std::move(col));
  }
  if (columns_.empty()) {
    end_ = true;
    return;
  }
  fetch();
}

ODBCIterator::~ODBCIterator() {
  // The statement goes before its connection.
  stmt_.reset();
  conn_.reset();
}

std::optional<std::string> ODBCIterator::read_cell(const SQLUSMALLINT _col) {
  auto* h = stmt_->handle();
  const auto type = columns_[_col - 1].data_type;
  if (type == SQL_DOUBLE || type == SQL_FLOAT) {
    // Drivers write doubles as text with too few digits; as numbers they
    // arrive whole.
    double d = 0.0;
    SQLLEN indicator = 0;
    ODBCError::check(
        SQLGetData(h, _col, SQL_C_DOUBLE, &d, sizeof(d), &indicator),
        "SQLGetData in fetch", h, SQL_HANDLE_STMT);
    if (indicator == SQL_NULL_DATA) {
      return std::nullopt;
    }
    return util::Parser::to_precise_string(d);
  }
  std::string value;
  char buffer[8192];
  while (true) {
    SQLLEN indicator = 0;
    const auto rc =
        SQLGetData(h, _col, SQL_C_CHAR, buffer, sizeof(buffer), &indicator);
    if (rc == SQL_NO_DATA) {
      return value;
    }
    if (rc == SQL_SUCCESS_WITH_INFO &&
        ODBCError::has_state(h, SQL_HANDLE_STMT, "01004")) {
      // More of the value remains: this piece fills the buffer, less its
      // terminating NUL.
      value.append(buffer, sizeof(buffer) - 1);
      continue;
    }
    ODBCError::check(rc, "SQLGetData in fetch", h, SQL_HANDLE_STMT);
    if (indicator == SQL_NULL_DATA) {
      return std::nullopt;
    }
    const auto n = indicator == SQL_NO_TOTAL
                       ? std::char_traits<char>::length(buffer)
                       : static_cast<size_t>(indicator);
    value.append(buffer, std::min(n, sizeof(buffer) - 1));
    return value;
  }
}

void ODBCIterator::fetch() {
  auto* h = stmt_->handle();
  const auto rc = SQLFetch(h);
  if (rc == SQL_NO_DATA) {
    end_ = true;
    row_.clear();
    return;
  }
  ODBCError::check(rc, "SQLFetch in fetch", h, SQL_HANDLE_STMT);
  row_.clear();
  for (size_t i = 0; i < columns_.size(); ++i) {
    row_.push_back(read_cell(static_cast<SQLUSMALLINT>(i + 1)));
  }
}

std::vector<std::string> ODBCIterator::colnames() const {
  std::vector<std::string> names;
  for (const auto& c : columns_) {
    names.push_back(c.name);
  }
  return names;
}

std::vector<transpilation::Datatype> ODBCIterator::coltypes() const {
  std::vector<transpilation::Datatype> types;
  for (const auto& c : columns_) {
    types.push_back(interpret_field_type(c.data_type));
  }
  return types;
}

transpilation::Datatype ODBCIterator::interpret_field_type(
    const SQLSMALLINT _type) {
  switch (_type) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return transpilation::Datatype::double_precision;
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_BIGINT:
    case SQL_TINYINT:
      return transpilation::Datatype::integer;
    default:
      return transpilation::Datatype::string;
  }
}

std::optional<std::string> ODBCIterator::get_value() {
  if (end_) {
    throw std::runtime_error("End of query is reached.");
  }
  auto value = std::move(row_.at(colnum_));
  if (++colnum_ == columns_.size()) {
    colnum_ = 0;
    fetch();
  }
  return value;
}

}  // namespace database
