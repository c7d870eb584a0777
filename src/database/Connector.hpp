#ifndef DATABASE_CONNECTOR_HPP_
#define DATABASE_CONNECTOR_HPP_

// The interface of one named connection to an SQL database.

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "database/Iterator.hpp"
#include "transpilation/Datatype.hpp"
#include "io/Reader.hpp"

namespace database {

/// One named connection to one SQL database. Shared by all request threads
/// (held as fct::Ref<Connector>); every implementation guards its own
/// connection, so callers need no further locking.
class Connector {
 public:
  virtual ~Connector() = default;

  /// The connection's settings for display, always with "dialect"; never the
  /// password.
  virtual Poco::JSON::Object describe() const = 0;

  /// "bigquery", "mysql", "odbc", "postgres", "sap_hana" or "sqlite3".
  virtual std::string dialect() const = 0;

  /// Removes the table.
  virtual void drop_table(const std::string& table) = 0;

  /// Runs one SQL text.
  virtual void execute(const std::string& sql) = 0;

  /// One page of the table: "draw", "recordsTotal", "recordsFiltered" and
  /// "data" (rows of texts).
  virtual Poco::JSON::Object get_content(const std::string& table,
                                         std::int32_t draw, std::int32_t start,
                                         std::int32_t length) = 0;

  /// The table's column names in table order.
  virtual std::vector<std::string> get_colnames(
      const std::string& table) const = 0;

  /// One type per given column of the table.
  virtual std::vector<transpilation::Datatype> get_coltypes(
      const std::string& table,
      const std::vector<std::string>& colnames) const = 0;

  /// The table's number of rows.
  virtual std::int32_t get_nrows(const std::string& table) = 0;

  /// The names of the tables the connection can see.
  virtual std::vector<std::string> list_tables() = 0;

  /// Appends the reader's lines, after `skip` lines, to the existing table.
  virtual void read(const std::string& table, std::uint64_t skip,
                    io::Reader* reader) = 0;

  /// The named columns of the table, restricted by the SQL condition when it
  /// is not empty.
  virtual std::shared_ptr<Iterator> select(
      const std::vector<std::string>& colnames, const std::string& table,
      const std::string& where) = 0;

  /// The result of an SQL query.
  virtual std::shared_ptr<Iterator> select(const std::string& sql) = 0;

  /// The formats with which time stamps are read from text.
  const std::vector<std::string>& time_formats() const { return time_formats_; }

 protected:
  explicit Connector(std::vector<std::string> time_formats)
      : time_formats_(std::move(time_formats)) {}

 private:
  std::vector<std::string> time_formats_;
};

}  // namespace database

#endif  // DATABASE_CONNECTOR_HPP_
