// Loads the SQLite extension with the functions that exported SQLite3 scripts
// call.

#include "support/SQLiteFunctions.hpp"

#include <Poco/Exception.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>

#include <fstream>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelto::test {
namespace {

/// Where the build puts the extension.
std::string extension_path() {
  // The path carries no suffix because sqlite3_load_extension, like ".load", tries the platform's
  // own (".so" on Linux) when the bare name does not open.
  return std::string(KELTO_LIB_DIR) + "/kelto_sqlite";
}

}  // namespace

void register_sql_functions(sqlite3* _db) {
  // Extension loading is normally off and is switched per connection, so this has to come before
  // the load. The option enables the C call only; the SQL function load_extension() stays
  // disabled.
  if (sqlite3_db_config(_db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1,
                        nullptr) != SQLITE_OK) {
    throw std::runtime_error("SQLite refuses to load extensions: " +
                             std::string(sqlite3_errmsg(_db)));
  }
  char* message = nullptr;
  const auto path = extension_path();
  if (sqlite3_load_extension(_db, path.c_str(), nullptr, &message) !=
      SQLITE_OK) {
    // SQLite allocates the message, so its text is copied before sqlite3_free releases it. When
    // there is none, the connection's last error takes its place, and freeing null does nothing.
    const std::string text = message ? message : sqlite3_errmsg(_db);
    sqlite3_free(message);
    throw std::runtime_error("Could not load the SQLite extension '" + path +
                             "' (build the target kelto_sqlite): " + text);
  }
}

std::string sql_extension_path() { return extension_path(); }

SQLiteBareDatabase::SQLiteBareDatabase() {
  if (sqlite3_open(":memory:", &db_) != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the error text and has to be
    // closed; it is null only when SQLite could not allocate one. The message is copied first
    // because closing invalidates it.
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("Could not open a database in memory: " + message);
  }
}

SQLiteBareDatabase::~SQLiteBareDatabase() { sqlite3_close(db_); }

SQLiteTestDatabase::SQLiteTestDatabase() : SQLiteTestDatabase(":memory:") {}

SQLiteTestDatabase::SQLiteTestDatabase(const std::string& _file) {
  if (sqlite3_open(_file.c_str(), &db_) != SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("Could not open the database " + _file + ": " +
                             message);
  }
  // A constructor that throws does not get its destructor run, so the open connection is closed
  // here before the error goes on to the caller.
  try {
    register_sql_functions(db_);
  } catch (...) {
    sqlite3_close(db_);
    throw;
  }
}

SQLiteTestDatabase::~SQLiteTestDatabase() { sqlite3_close(db_); }

void SQLiteTestDatabase::execute(const std::string& _script) const {
  char* message = nullptr;
  // sqlite3_exec stops at the first failing statement. What ran before it stays in effect unless
  // the script opened a transaction itself.
  if (sqlite3_exec(db_, _script.c_str(), nullptr, nullptr, &message) !=
      SQLITE_OK) {
    const std::string text = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw std::runtime_error(text);
  }
}

std::vector<SQLiteTestDatabase::Row> SQLiteTestDatabase::query(
    const std::string& _sql) const {
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement of _sql is compiled. On failure stmt stays null, so there is nothing
  // to finalize before throwing.
  if (sqlite3_prepare_v2(db_, _sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db_));
  }
  std::vector<Row> rows;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    Row row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      // The type is asked for before the text, since reading a value as text may convert it and
      // leave its type undefined. This keeps NULL (nullopt) apart from an empty text, and the byte
      // count below keeps zero bytes inside a value.
      if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(
            reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
            static_cast<size_t>(sqlite3_column_bytes(stmt, i))));
      }
    }
    rows.push_back(std::move(row));
  }
  // The error text is copied before sqlite3_finalize, a further call on the connection that could
  // replace it. Throwing waits until the statement is released.
  const std::string message = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) {
    throw std::runtime_error(message);
  }
  return rows;
}

std::vector<std::optional<double>> SQLiteTestDatabase::column(
    const std::string& _sql) const {
  std::vector<std::optional<double>> values;
  for (const auto& row : query(_sql)) {
    // Each row gives exactly one entry, so positions match the query's order: rows 1.5, NULL, 2
    // become {1.5, nullopt, 2.0}.
    if (row.empty() || !row.front()) {
      values.emplace_back(std::nullopt);
    } else {
      // strtod, not stod: a subnormal value reads as itself.
      values.emplace_back(std::strtod(row.front()->c_str(), nullptr));
    }
  }
  return values;
}

std::vector<std::string> SQLiteTestDatabase::tables() const {
  std::vector<std::string> names;
  // SQLite's own tables are listed too, for example sqlite_sequence once a script uses
  // AUTOINCREMENT.
  for (const auto& row : query("SELECT name FROM sqlite_master WHERE type = "
                               "'table' ORDER BY name")) {
    names.push_back(row.at(0).value_or(""));
  }
  return names;
}

void run_in_sqlite_shell(const std::string& _db_file,
                         const std::string& _script) {
  Poco::TemporaryFile file;
  {
    // The stream is closed at the end of this block, so the shell reads a complete script. The
    // temporary file is deleted when the function ends, also by an exception.
    std::ofstream out(file.path(), std::ios::binary);
    out << _script;
    if (!out) {
      throw std::runtime_error("Could not write the script to " + file.path());
    }
  }
  Poco::Pipe output;
  // The shell runs its trailing arguments in order, so the extension is there before the script's
  // first statement. With -bail an error ends the shell with a nonzero status, which is what the
  // check below relies on.
  const std::vector<std::string> args = {"-bail", "-batch", _db_file,
                                         ".load " + extension_path(),
                                         ".read '" + file.path() + "'"};
  int status = -1;
  std::string text;
  try {
    // Standard output and standard error share one pipe, so the shell's error messages end up in
    // text.
    auto handle =
        Poco::Process::launch("sqlite3", args, nullptr, &output, &output);
    Poco::PipeInputStream in(output);
    // The output is read to its end before waiting. In the other order, a shell that filled the
    // pipe would block on writing while this process waited for it to exit.
    Poco::StreamCopier::copyToString(in, text);
    status = handle.wait();
  } catch (const Poco::Exception& e) {
    throw std::runtime_error(
        "Could not run the sqlite3 shell (apt package sqlite3): " +
        e.displayText());
  }
  if (status != 0) {
    throw std::runtime_error("The sqlite3 shell failed (status " +
                             std::to_string(status) + "): " + text);
  }
}

std::vector<std::string> sql_function_names() {
  // What loading adds to a bare database.
  const auto names = [](const bool _load) {
    SQLiteBareDatabase db;
    if (_load) {
      register_sql_functions(db.get());
    }
    std::set<std::string> found;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.get(),
                           "SELECT DISTINCT name FROM pragma_function_list", -1,
                           &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db.get()));
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      found.emplace(
          reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    return found;
  };
  const auto bare = names(false);
  std::vector<std::string> added;
  // SQLite lists names in lower case; the aggregates are written in upper
  // case, the scalar functions in lower case.
  const std::set<std::string> text_functions = {
      "contains", "get_word", "num_words", "email_domain", "window_reaches"};
  // Each name is taken by value, because the elements of a set are const and the loop may change
  // the case. The set also makes the order of the result sorted by the lower-case names.
  for (auto name : names(true)) {
    // A name that the bare database already has is skipped, so a function that replaces a built-in
    // one or adds a variant to it does not show up.
    if (bare.count(name) != 0) {
      continue;
    }
    if (text_functions.count(name) == 0) {
      for (auto& c : name) {
        // toupper is defined only for unsigned char values and EOF, so a plain char, which may be
        // negative, is converted first.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
    }
    added.push_back(name);
  }
  return added;
}

}  // namespace kelto::test
