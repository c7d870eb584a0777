// The iterator over a PostgreSQL result, read through libpq.

#include "database/PostgresIterator.hpp"

#include <stdexcept>

#include "database/Loading.hpp"
#include "database/Postgres.hpp"

namespace database {
namespace {

std::string error_text(const PGresult* res, PGconn* conn) {
  const char* msg = res ? PQresultErrorMessage(res) : PQerrorMessage(conn);
  return msg ? msg : "";
}

}  // namespace

PostgresIterator::PostgresIterator(const std::shared_ptr<PGconn>& conn,
                                   const std::string& sql,
                                   const std::vector<std::string>& time_formats,
                                   const std::int32_t begin,
                                   const std::int32_t end)
    : TextIterator(time_formats), conn_(conn) {
  execute("BEGIN");
  transaction_open_ = true;
  execute("DECLARE keltocursor NO SCROLL CURSOR FOR " + sql);
  cursor_open_ = true;
  if (begin < 0 || end < begin) {
    fetch_next(kChunk);
  } else {
    bounded_ = true;
    if (begin > 0) {
      execute("MOVE FORWARD " + std::to_string(begin) + " IN keltocursor;");
    }
    // An empty range still fetches one row, for the column names.
    fetch_next(end > begin ? end - begin : 1);
  }
  num_cols_ = PQnfields(chunk_.get());
  if (num_cols_ < 1) {
    throw std::runtime_error("Your query must contain at least one column!");
  }
  for (int i = 0; i < num_cols_; ++i) {
    names_.emplace_back(PQfname(chunk_.get(), i));
  }
  if (bounded_ && end == begin) {
    chunk_.reset();
  }
}

PostgresIterator::~PostgresIterator() {
  if (cursor_open_) {
    send_quietly("CLOSE keltocursor");
  }
  if (transaction_open_) {
    send_quietly("END");
  }
  chunk_.reset();
}

void PostgresIterator::send_quietly(const char* sql) {
  // The outcome does not matter: the connection closes next, and the server
  // discards the cursor and the transaction with it.
  PQclear(PQexec(conn_.get(), sql));
}

PGResultPtr PostgresIterator::execute(const std::string& sql) const {
  PGResultPtr res(PQexec(conn_.get(), sql.c_str()), PQclear);
  const auto status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error("Executing command in postgres iterator failed: " +
                             error_text(res.get(), conn_.get()));
  }
  return res;
}

void PostgresIterator::fetch_next(const std::int32_t n) {
  chunk_ = execute("FETCH FORWARD " + std::to_string(n) + " FROM keltocursor;");
  rownum_ = 0;
}

std::vector<std::string> PostgresIterator::colnames() const { return names_; }

std::optional<std::string> PostgresIterator::get_value() {
  if (end()) {
    throw std::runtime_error("End of query is reached.");
  }
  if (colnum_ >= num_cols_) {
    throw std::runtime_error("Row number out of bounds.");
  }
  std::optional<std::string> value;
  if (!PQgetisnull(chunk_.get(), rownum_, colnum_)) {
    value.emplace(
        PQgetvalue(chunk_.get(), rownum_, colnum_),
        static_cast<size_t>(PQgetlength(chunk_.get(), rownum_, colnum_)));
  }
  if (++colnum_ == num_cols_) {
    colnum_ = 0;
    if (++rownum_ >= PQntuples(chunk_.get())) {
      if (bounded_) {
        chunk_.reset();
      } else {
        fetch_next(kChunk);
      }
      if (end()) {
        send_quietly("CLOSE keltocursor");
        cursor_open_ = false;
        send_quietly("END");
        transaction_open_ = false;
      }
    }
  }
  return value;
}

std::string PostgresIterator::make_sql(const std::vector<std::string>& colnames,
                                       const std::string& table,
                                       const std::string& where) {
  return Loading::select_sql(colnames, Postgres::quote_table(table),
                             Postgres::quote_column, where);
}

}  // namespace database
