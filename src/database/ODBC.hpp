#ifndef DATABASE_ODBC_HPP_
#define DATABASE_ODBC_HPP_

// The connector to any data source an ODBC driver serves (unixODBC).

#include <Poco/JSON/Object.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/Connector.hpp"
#include "database/ODBCHandles.hpp"
#include "database/ODBCIterator.hpp"

namespace database {

/// The connector to any data source an ODBC driver serves (unixODBC). It
/// does not know the database behind the driver: where SQL differs (row
/// limits, table lists) it tries the forms it knows in a fixed order. It is
/// made only when the data source accepts its settings. Every operation
/// opens its own connection; only the environment is shared.
class ODBC final : public Connector {
 public:
  ODBC(const Poco::JSON::Object& description, const std::string& password,
       const std::vector<std::string>& time_formats);
  ~ODBC() override = default;

  Poco::JSON::Object describe() const override;
  std::string dialect() const override { return "odbc"; }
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

  /// The table name between the escape characters; with both characters
  /// set, "a.b" becomes two identifiers and the closing character is
  /// doubled inside.
  std::string escape_table(const std::string& table) const;

  /// The column name between the escape characters.
  std::string escape_column(const std::string& name) const;

  /// SELECT <columns> FROM <table> [WHERE <condition>]; ("COUNT(*)" bare).
  std::string make_query(const std::vector<std::string>& colnames,
                         const std::string& table,
                         const std::string& where) const;

 private:
  std::vector<std::string> catalog_list(SQLCHAR* catalog, SQLCHAR* schema,
                                        SQLCHAR* table, SQLCHAR* type,
                                        SQLUSMALLINT column,
                                        const std::string& call) const;
  std::shared_ptr<ODBCIterator> describe_table(const std::string& table) const;
  std::shared_ptr<ODBCConn> make_connection(bool autocommit_off) const;
  std::shared_ptr<ODBCIterator> make_limited_iterator(const std::string& table,
                                                      std::int32_t begin,
                                                      std::int32_t end) const;

  std::string double_precision_;
  std::shared_ptr<ODBCEnv> env_;
  char escape_open_ = ' ';
  char escape_close_ = ' ';
  std::string integer_;
  std::string password_;
  std::string server_name_;
  std::string text_;
  std::string user_;
};

}  // namespace database

#endif  // DATABASE_ODBC_HPP_
