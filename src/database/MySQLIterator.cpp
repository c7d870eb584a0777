// The iterator over a MySQL or MariaDB result, and the connection's errors as
// one text.

#include "database/MySQLIterator.hpp"

#include <stdexcept>

#include "database/Loading.hpp"
#include "database/MySQL.hpp"

namespace database {

// Runs SQL on a MySQL connection and hands the stored result out one field at a time. mysql_run
// keeps the result of the last statement, the constructor takes it and loads the first row, and
// get_value then walks the columns and fetches the next row after the last one. row_ doubles as
// the end mark: it is null once no row is left. Errors become exceptions through mysql_error_text,
// which masks a password when one is given.
std::string mysql_error_text(MYSQL* conn, const std::string& password) {
  return Loading::scrub("MySQL error (" + std::to_string(mysql_errno(conn)) +
                            ") [" + mysql_sqlstate(conn) + "] " +
                            mysql_error(conn),
                        password);
}

std::shared_ptr<MYSQL_RES> mysql_run(MYSQL* conn, const std::string& sql) {
  if (mysql_real_query(conn, sql.c_str(), sql.size()) != 0) {
    throw std::runtime_error(mysql_error_text(conn));
  }
  std::shared_ptr<MYSQL_RES> last;
  // Each result is stored before mysql_next_result moves on, and resetting last frees the one
  // before. So "INSERT ...; SELECT ..." returns the rows of the SELECT, while the reverse order
  // returns null.
  while (true) {
    MYSQL_RES* res = mysql_store_result(conn);
    if (res) {
      last.reset(res, mysql_free_result);
    } else {
      last.reset();
      // A null result with a field count of 0 is a statement without a result set; any other count
      // means its rows could not be stored.
      if (mysql_field_count(conn) != 0) {
        throw std::runtime_error(mysql_error_text(conn));
      }
    }
    const auto status = mysql_next_result(conn);
    if (status < 0) {
      return last;
    }
    if (status > 0) {
      throw std::runtime_error(mysql_error_text(conn));
    }
  }
}

MySQLIterator::MySQLIterator(const std::shared_ptr<MYSQL>& conn,
                             const std::string& sql,
                             const std::vector<std::string>& time_formats)
    : TextIterator(time_formats), conn_(conn) {
  result_ = mysql_run(conn_.get(), sql);
  if (!result_) {
    throw std::runtime_error("Query returned no result!");
  }
  num_cols_ = mysql_num_fields(result_.get());
  if (num_cols_ == 0) {
    throw std::runtime_error("Your query must contain at least one column!");
  }
  fetch();
}

MySQLIterator::~MySQLIterator() {
  // The result goes before the connection it came from.
  result_.reset();
  conn_.reset();
}

void MySQLIterator::fetch() {
  row_ = mysql_fetch_row(result_.get());
  lengths_ = row_ ? mysql_fetch_lengths(result_.get()) : nullptr;
  if (!row_ && mysql_errno(conn_.get()) != 0) {
    throw std::runtime_error(mysql_error_text(conn_.get()));
  }
}

std::vector<std::string> MySQLIterator::colnames() const {
  std::vector<std::string> names;
  const auto* fields = mysql_fetch_fields(result_.get());
  for (std::uint32_t i = 0; i < num_cols_; ++i) {
    names.emplace_back(fields[i].name, fields[i].name_length);
  }
  return names;
}

std::optional<std::string> MySQLIterator::get_value() {
  if (!row_) {
    throw std::runtime_error("End of query is reached.");
  }
  if (colnum_ >= num_cols_) {
    throw std::runtime_error("Row number out of bounds.");
  }
  std::optional<std::string> value;
  if (row_[colnum_]) {
    value.emplace(row_[colnum_], lengths_[colnum_]);
  }
  // The value is copied before this point because fetch replaces row_ and lengths_. With two
  // columns, colnum_ goes 0, 1, 0, and the fetch happens on the second read.
  if (++colnum_ == num_cols_) {
    colnum_ = 0;
    fetch();
  }
  return value;
}

std::string MySQLIterator::make_sql(const std::vector<std::string>& colnames,
                                    const std::string& table,
                                    const std::string& where) {
  return Loading::select_sql(colnames, MySQL::quote(table), MySQL::quote,
                             where);
}

}  // namespace database
