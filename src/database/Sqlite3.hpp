#ifndef DATABASE_SQLITE3_HPP_
#define DATABASE_SQLITE3_HPP_

// The connector over one SQLite database file.

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "database/Connector.hpp"
#include "database/Sqlite3Iterator.hpp"
#include "fct/Ref.hpp"
#include "multithreading/ReadWriteLock.hpp"

namespace database {

/// The connector over one SQLite database file. Request threads share it:
/// reads (iterators, column names and types) take the connector's read
/// guard, statements that change the database and bulk loads take its write
/// guard, so no other request's statement ever joins a load's transaction.
class Sqlite3 final : public Connector {
 public:
  /// Opens the database file; a file that does not exist is made only when
  /// `create` (the project's own database, or a new one asked for), else
  /// refused naming it.
  Sqlite3(const std::string& name, const std::vector<std::string>& time_formats,
          bool create = true);
  ~Sqlite3() override = default;

  Poco::JSON::Object describe() const override;
  std::string dialect() const override { return "sqlite3"; }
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

  /// Opens the database file; makes it when it does not exist only when
  /// `create`.
  static std::shared_ptr<sqlite3> make_db(const std::string& name,
                                          bool create = true);

 private:
  void check_colnames(const std::vector<std::string>& colnames,
                      io::Reader* reader) const;
  void exec_unlocked(const std::string& sql);
  /// The message of SQLite with the file named where it tells of a missing
  /// table.
  std::string in_file(const std::string& message) const;
  void insert_line(const std::vector<std::string>& line,
                   const std::vector<transpilation::Datatype>& coltypes,
                   const std::vector<bool>* nulls, sqlite3_stmt* stmt) const;
  Sqlite3Stmt make_insert_statement(
      const std::string& table, const std::vector<std::string>& colnames) const;

  std::shared_ptr<sqlite3> db_;
  std::string name_;
  fct::Ref<multithreading::ReadWriteLock> read_write_lock_;
};

}  // namespace database

#endif  // DATABASE_SQLITE3_HPP_
