#ifndef TESTS_DATABASE_SERVERTARGETS_HPP_
#define TESTS_DATABASE_SERVERTARGETS_HPP_

// The connections the connector tests run against: SQLite files and the
// servers and ODBC data sources that scripts/test-services/databases.sh
// starts and describes in environment variables.

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/TemporaryFile.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "database/NullAware.hpp"
#include "io/Reader.hpp"

namespace database {
namespace testing {

using Lines = std::vector<std::vector<std::string>>;

/// Lines from memory.
class VectorReader : public io::Reader {
 public:
  VectorReader(std::vector<std::string> colnames, Lines lines)
      : colnames_(std::move(colnames)), lines_(std::move(lines)) {}
  std::vector<std::string> colnames() override { return colnames_; }
  bool eof() const override { return pos_ >= lines_.size(); }
  std::vector<std::string> next_line() override {
    return pos_ < lines_.size() ? lines_[pos_++] : std::vector<std::string>();
  }
  char quotechar() const override { return '"'; }
  char sep() const override { return ','; }

 protected:
  std::vector<std::string> colnames_;
  Lines lines_;
  size_t pos_ = 0;
};

/// Lines from memory with NULL flags, as a database or a data frame hands
/// them out.
class NullVectorReader final : public VectorReader, public NullAware {
 public:
  NullVectorReader(std::vector<std::string> colnames, Lines lines,
                   std::vector<std::vector<bool>> nulls)
      : VectorReader(std::move(colnames), std::move(lines)),
        all_nulls_(std::move(nulls)) {}
  std::vector<std::string> next_line() override {
    nulls_ = pos_ < all_nulls_.size() ? all_nulls_[pos_] : std::vector<bool>();
    return VectorReader::next_line();
  }
  const std::vector<bool>& nulls() const override { return nulls_; }

 private:
  std::vector<std::vector<bool>> all_nulls_;
  std::vector<bool> nulls_;
};

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

/// The text between single quotes for the shell.
inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

/// What a command prints on standard output; nothing when it fails.
inline std::optional<std::string> run_command(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    return std::nullopt;
  }
  std::string out;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    out.append(buffer.data(), n);
  }
  if (pclose(pipe) != 0) {
    return std::nullopt;
  }
  return out;
}

/// One connection of the tests.
struct Target {
  Poco::JSON::Object description;
  std::string password;
  std::string dialect;
  char quote_char = '"';
  std::string text_type = "TEXT";
  /// Runs SQL through the server's own client (psql, mariadb); nothing
  /// where there is none.
  std::function<std::optional<std::string>(const std::string&)> client_query =
      [](const std::string&) { return std::nullopt; };
  /// How the client shows a DOUBLE PRECISION column with all its digits.
  std::string client_double = "{}";
  /// The driver reads doubles through a text of 15 digits (the SQLite ODBC
  /// driver does): what is stored is checked through the client instead.
  bool reads_doubles_rounded = false;

  /// The name as one identifier of the target's SQL.
  std::string quote(const std::string& name) const {
    std::string out(1, quote_char);
    for (const char c : name) {
      out += c;
      if (c == quote_char) {
        out += c;
      }
    }
    return out + quote_char;
  }
};

inline std::vector<std::string> all_targets() {
  return {"sqlite3", "postgres", "greenplum",  "mariadb",
          "mysql",   "odbc_pg",  "odbc_maria", "odbc_sqlite"};
}

inline std::string skip_message(const std::string& name) {
  return "The " + name +
         " test server is not running: start the test services "
         "(scripts/test-services/databases.sh start <dir>) and source their "
         "env.sh, or run scripts/test.sh.";
}

inline Poco::JSON::Array::Ptr time_formats() {
  Poco::JSON::Array::Ptr arr = new Poco::JSON::Array();
  arr->add("%Y-%m-%dT%H:%M:%s%z");
  arr->add("%Y-%m-%d %H:%M:%S");
  arr->add("%Y-%m-%d");
  return arr;
}

inline std::optional<std::string> psql(const std::string& sql) {
  return run_command(
      "PGPASSWORD=" + shell_quote(env("KELTO_TEST_PG_PASSWORD")) + " " +
      shell_quote(env("KELTO_TEST_PSQL")) + " -h " + env("KELTO_TEST_PG_HOST") +
      " -p " + env("KELTO_TEST_PG_PORT") + " -U " + env("KELTO_TEST_PG_USER") +
      " -d " + env("KELTO_TEST_PG_DBNAME") + " -At -c " + shell_quote(sql) +
      " 2>/dev/null");
}

inline std::optional<std::string> mariadb(const std::string& sql) {
  return run_command(
      "mariadb --no-defaults -h " + env("KELTO_TEST_MARIADB_HOST") + " -P " +
      env("KELTO_TEST_MARIADB_PORT") + " -u " + env("KELTO_TEST_MARIADB_USER") +
      " -p" + shell_quote(env("KELTO_TEST_MARIADB_PASSWORD")) + " -D " +
      env("KELTO_TEST_MARIADB_DBNAME") + " -N -B -r -e " + shell_quote(sql) +
      " 2>/dev/null");
}

inline std::optional<std::string> sqlite_odbc_file(const std::string& sql) {
  return run_command("sqlite3 " +
                     shell_quote(env("KELTO_TEST_ODBC_SQLITE_FILE")) + " " +
                     shell_quote(sql) + " 2>/dev/null");
}

/// The connection of that name, or nothing when its server is not running.
/// SQLite connections live in _file.
inline std::optional<Target> make_target(const std::string& name,
                                         Poco::TemporaryFile* _file) {
  Target t;
  t.description.set("time_formats_", time_formats());
  const bool pg = !env("KELTO_TEST_PG_PORT").empty();
  const bool maria = !env("KELTO_TEST_MARIADB_PORT").empty();
  const bool odbc = !env("ODBCINI").empty();
  if (name == "sqlite3") {
    t.description.set("db_", "sqlite3");
    t.description.set("name_", _file->path());
    // The temporary file's name is free: the database is made there.
    t.description.set("create_", true);
    t.dialect = "sqlite3";
    return t;
  }
  if (name == "postgres" || name == "greenplum") {
    if (!pg) {
      return std::nullopt;
    }
    t.description.set("db_", name);
    t.description.set("host_", env("KELTO_TEST_PG_HOST"));
    t.description.set("port_", std::stoi(env("KELTO_TEST_PG_PORT")));
    t.description.set("dbname_", env("KELTO_TEST_PG_DBNAME"));
    t.description.set("user_", env("KELTO_TEST_PG_USER"));
    t.password = env("KELTO_TEST_PG_PASSWORD");
    t.dialect = "postgres";
    t.client_query = psql;
    t.client_double = "{}::text";
    return t;
  }
  if (name == "mariadb" || name == "mysql") {
    if (!maria) {
      return std::nullopt;
    }
    t.description.set("db_", name);
    t.description.set("host_", env("KELTO_TEST_MARIADB_HOST"));
    t.description.set("port_", std::stoi(env("KELTO_TEST_MARIADB_PORT")));
    t.description.set("dbname_", env("KELTO_TEST_MARIADB_DBNAME"));
    t.description.set("user_", env("KELTO_TEST_MARIADB_USER"));
    t.description.set("unix_socket_", "");
    t.password = env("KELTO_TEST_MARIADB_PASSWORD");
    t.dialect = "mysql";
    t.quote_char = '`';
    t.client_query = mariadb;
    return t;
  }
  if (name.rfind("odbc_", 0) == 0) {
    if (!odbc || (name == "odbc_pg" && !pg) ||
        (name == "odbc_maria" && !maria)) {
      return std::nullopt;
    }
    t.description.set("db_", "odbc");
    t.description.set("double_precision_", "DOUBLE PRECISION");
    t.description.set("integer_", "INTEGER");
    t.description.set("text_", "TEXT");
    t.dialect = "odbc";
    if (name == "odbc_pg") {
      t.description.set("server_name_", "kelto_pg");
      t.description.set("user_", env("KELTO_TEST_PG_USER"));
      t.description.set("escape_chars_", "\"");
      t.password = env("KELTO_TEST_PG_PASSWORD");
      t.client_query = psql;
      t.client_double = "{}::text";
    } else if (name == "odbc_maria") {
      t.description.set("server_name_", "kelto_maria");
      t.description.set("user_", env("KELTO_TEST_MARIADB_USER"));
      t.description.set("escape_chars_", "`");
      t.password = env("KELTO_TEST_MARIADB_PASSWORD");
      t.quote_char = '`';
      t.client_query = mariadb;
    } else {
      t.description.set("server_name_", "kelto_sqlite");
      t.description.set("user_", "");
      t.description.set("escape_chars_", "\"");
      t.reads_doubles_rounded = true;
      t.client_query = sqlite_odbc_file;
      t.client_double = "printf('%!.17g', {})";
    }
    return t;
  }
  return std::nullopt;
}

}  // namespace testing
}  // namespace database

#endif  // TESTS_DATABASE_SERVERTARGETS_HPP_
