#ifndef DATABASE_POSTGRESITERATOR_HPP_
#define DATABASE_POSTGRESITERATOR_HPP_

// The iterator over a PostgreSQL result, read through libpq.

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/TextIterator.hpp"

namespace database {

/// A libpq result, cleared when its last owner lets go.
using PGResultPtr = std::shared_ptr<PGresult>;

/// Reads a query's result through a server-side cursor, one chunk of rows
/// at a time. Holds its own connection and its transaction until it is
/// destroyed. Used by one thread.
class PostgresIterator final : public TextIterator {
 public:
  /// Rows [begin, end) of the query; all rows when begin < 0 or end < begin.
  PostgresIterator(const std::shared_ptr<PGconn>& conn, const std::string& sql,
                   const std::vector<std::string>& time_formats,
                   std::int32_t begin = -1, std::int32_t end = -1);

  ~PostgresIterator() override;

  std::vector<std::string> colnames() const override;
  bool end() const override { return !chunk_ || PQntuples(chunk_.get()) == 0; }

  /// SELECT <columns> FROM <table> [WHERE <condition>]; ("COUNT(*)" bare).
  static std::string make_sql(const std::vector<std::string>& colnames,
                              const std::string& table,
                              const std::string& where);

  /// Rows as they come in one FETCH.
  static constexpr std::int32_t kChunk = 10000;

 private:
  PGResultPtr execute(const std::string& sql) const;
  void fetch_next(std::int32_t n);
  std::optional<std::string> get_value() override;
  void send_quietly(const char* sql);

  bool bounded_ = false;
  bool cursor_open_ = false;
  std::int32_t colnum_ = 0;
  std::shared_ptr<PGconn> conn_;
  bool transaction_open_ = false;
  std::vector<std::string> names_;
  std::int32_t num_cols_ = 0;
  PGResultPtr chunk_;
  std::int32_t rownum_ = 0;
};

}  // namespace database

#endif  // DATABASE_POSTGRESITERATOR_HPP_
