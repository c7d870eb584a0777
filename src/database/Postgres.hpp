#ifndef DATABASE_POSTGRES_HPP_
#define DATABASE_POSTGRES_HPP_

// The connector to a PostgreSQL (or Greenplum) server through libpq.

#include <libpq-fe.h>

#include <Poco/JSON/Object.h>

#include <memory>
#include <string>
#include <vector>

#include "database/Connector.hpp"
#include "database/PostgresIterator.hpp"

namespace database {

/// The connector to a PostgreSQL (or Greenplum) server through libpq. It is
/// made only when the server accepts its settings. Every operation opens its
/// own connection; iterators keep theirs. The settings
/// reach libpq as separate keyword/value pairs, so no value (the password
/// included) can change how another is read.
class Postgres final : public Connector {
 public:
  Postgres(const Poco::JSON::Object& description, const std::string& password,
           const std::vector<std::string>& time_formats);
  ~Postgres() override = default;

  Poco::JSON::Object describe() const override;
  std::string dialect() const override { return "postgres"; }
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

  /// The table name as one identifier per part: "a.b" is "a"."b"; a double
  /// quote inside a part is doubled.
  static std::string quote_table(const std::string& table);

  /// The column name as one identifier.
  static std::string quote_column(const std::string& name);

  /// The type of a column by its PostgreSQL type name.
  static transpilation::Datatype interpret_typname(const std::string& typname);

 private:
  /// Runs the statement; throws the server's message on failure.
  PGResultPtr exec(const std::string& sql, PGconn* conn) const;

  /// Runs the text and commits a transaction it leaves open.
  void exec_and_commit(const std::string& sql);

  std::shared_ptr<PGconn> make_connection() const;

  /// The settings for display: keyword=value pairs, without the password.
  std::string connection_string_;
  std::vector<std::string> keywords_;
  std::string password_;
  std::vector<std::string> values_;
};

}  // namespace database

#endif  // DATABASE_POSTGRES_HPP_
