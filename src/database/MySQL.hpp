#ifndef DATABASE_MYSQL_HPP_
#define DATABASE_MYSQL_HPP_

// The connector to a MySQL or MariaDB server.

#include <mysql.h>

#include <Poco/JSON/Object.h>

#include <memory>
#include <string>
#include <vector>

#include "database/Connector.hpp"
#include "database/MySQLIterator.hpp"

namespace database {

/// The connector to a MySQL or MariaDB server. It is made only when the
/// server accepts its settings. Every operation opens its own connection;
/// iterators keep theirs. Loads bind every value to a
/// prepared INSERT, so no value is ever spliced into SQL text and the
/// server's sql_mode and character set cannot change what is stored.
class MySQL final : public Connector {
 public:
  MySQL(const Poco::JSON::Object& description, const std::string& password,
        const std::vector<std::string>& time_formats);
  ~MySQL() override = default;

  Poco::JSON::Object describe() const override;
  std::string dialect() const override { return "mysql"; }
  void drop_table(const std::string& table) override;
  void execute(const std::string& sql) override;
  Poco::JSON::Object get_content(const std::string& table, std::int32_t draw,
                                 std::int32_t start,
                                 std::int32_t length) override;
  std::vector<std::string> get_colnames(
      const std::string& table) const override;
  std::vector<transpilation::Datatype> get_coltypes(
      const std::string& table,
      const std::vector<std::string>& colnames) const override;
  std::int32_t get_nrows(const std::string& table) override;
  std::vector<std::string> list_tables() override;
  void read(const std::string& table, std::uint64_t skip,
            io::Reader* reader) override;
  std::shared_ptr<Iterator> select(const std::vector<std::string>& colnames,
                                   const std::string& table,
                                   const std::string& where) override;
  std::shared_ptr<Iterator> select(const std::string& sql) override;

  /// The name in backticks, backticks inside doubled. Table names are one
  /// identifier, as in the CREATE TABLE statements of this dialect.
  static std::string quote(const std::string& name);

  /// The type of a column by the client library's field type.
  static transpilation::Datatype interpret_field_type(enum_field_types type);

  /// Rows of one transaction of a load.
  static constexpr std::uint64_t kRowsPerTransaction = 100000;

 private:
  std::shared_ptr<MYSQL> make_connection() const;

  /// The names and types of the table's columns, from a query without rows.
  std::vector<MYSQL_FIELD> probe(const std::string& table,
                                 std::vector<std::string>* names) const;

  std::string dbname_;
  std::string host_;
  std::string password_;
  unsigned int port_ = 0;
  std::string unix_socket_;
  std::string user_;
};

}  // namespace database

#endif  // DATABASE_MYSQL_HPP_
