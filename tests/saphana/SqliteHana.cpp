// A test build of the connector library's SAP HANA functions, backed by
// SQLite: the "host" setting names the database file, the password must be
// kHanaTestPassword. It links in place of the library's own functions (which
// answer that SAP HANA is not available), so that the engine's connector is
// tested against a database that answers.

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "extconn/extconn.h"
#include "saphana/SqliteHana.hpp"

namespace {

// The result is allocated with malloc because it leaves through a C interface, so it must be
// released with free, not delete. The extra byte takes the terminator.
char* copy(const std::string& text) {
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

using Db = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

// Each library function that needs the database opens its own connection here and closes it on
// return. The password is checked first, so a refused call does not touch the file; otherwise
// sqlite3_open creates the file if there is none.
Db open(const char* host, const char* password) {
  if (std::string(password) != kHanaTestPassword) {
    throw std::runtime_error("authentication failed for user");
  }
  sqlite3* raw = nullptr;
  const auto rc = sqlite3_open(host, &raw);
  // SQLite usually returns a handle even when opening fails, and it must be closed as well. So the
  // handle gets its owner before the result is looked at.
  Db db(raw, sqlite3_close);
  if (rc != SQLITE_OK) {
    throw std::runtime_error("cannot open the database");
  }
  // Another connection may hold the lock on the file; SQLite then retries for up to five seconds
  // before it reports that it is busy.
  sqlite3_busy_timeout(raw, 5000);
  return db;
}

/// The catalog and the dummy table of SAP HANA, as SQLite has them.
std::string translate(std::string sql, const std::string& schema) {
  const std::string catalog = "FROM public.tables";
  if (const auto p = sql.find(catalog); p != std::string::npos) {
    // SQLite has no schemas of this kind, so each table is given the default schema as its
    // SCHEMA_NAME, and a filter on that schema keeps them all. Only the first occurrence is
    // replaced.
    sql.replace(p, catalog.size(),
                "FROM (SELECT name AS TABLE_NAME, '" + schema +
                    "' AS SCHEMA_NAME FROM sqlite_master WHERE type = "
                    "'table' ORDER BY name)");
  }
  const std::string dummy = " FROM DUMMY";
  if (const auto p = sql.find(dummy); p != std::string::npos) {
    // SQLite selects without a table, so "SELECT 1 FROM DUMMY" becomes "SELECT 1".
    sql.erase(p, dummy.size());
  }
  return sql;
}

// Owns one prepared statement. Declare it after the Db it uses, so that it is finalized first:
// sqlite3_close refuses to close a connection with open statements. Only the first statement of
// the text is prepared, as the rest is not asked for. If preparing fails, SQLite leaves the
// pointer null and there is nothing to free.
struct Stmt {
  explicit Stmt(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt,
                           nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db));
    }
  }
  ~Stmt() { sqlite3_finalize(stmt); }
  sqlite3_stmt* stmt = nullptr;
};

std::string cell_text(sqlite3_stmt* stmt, int i) {
  if (sqlite3_column_type(stmt, i) == SQLITE_FLOAT) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.17g", sqlite3_column_double(stmt, i));
    return buf;
  }
  // The text is fetched before its length, because fetching it may convert the cell, say an
  // integer, and the byte count must be that of the converted text.
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
  return std::string(t, static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
}

ExtConnStatus ok() { return ExtConnStatus{nullptr, 0}; }

ExtConnStatus failed(const std::exception& ex) {
  // The message is copied because the exception and its text end with the handler.
  return ExtConnStatus{copy(ex.what()), 1};
}

ExtConnNames names_of(const std::vector<std::string>& names) {
  ExtConnNames r{};
  // The extra slot stays null behind the last name, and it makes the allocation non-empty when
  // there are no names.
  r.names = static_cast<char**>(std::calloc(names.size() + 1, sizeof(char*)));
  for (size_t i = 0; i < names.size(); ++i) {
    r.names[i] = copy(names[i]);
  }
  r.count = static_cast<int64_t>(names.size());
  return r;
}

ExtConnNames names_failed(const std::exception& ex) {
  // Zeroing leaves the names null and the count 0 beside the error.
  ExtConnNames r{};
  r.error = copy(ex.what());
  r.failure = 1;
  return r;
}

}  // namespace

extern "C" {

ExtConnStatus ExtConnHanaExec(const char* user, const char* password,
                              const char* host, int64_t port,
                              const char* default_schema, int64_t ping_interval,
                              const char* sql) {
  (void)user;
  (void)port;
  (void)default_schema;
  (void)ping_interval;
  try {
    const auto db = open(host, password);
    std::string text = sql;
    // The procedure that drops a table when it exists, in one statement.
    if (text.find("CREATE OR REPLACE PROCEDURE adhocdroptableifexists") !=
        std::string::npos) {
      // The table name is cut out between this key and the closing quote with its semicolon, still
      // with its quotes doubled as in an SQL literal.
      const std::string key = "AND TABLE_NAME = '";
      const auto b = text.find(key) + key.size();
      const auto e = text.find("';", b);
      std::string table = text.substr(b, e - b);
      std::string unquoted;
      for (size_t i = 0; i < table.size(); ++i) {
        unquoted += table[i];
        // After a quote the next character, its double, is skipped: it''s becomes it's.
        if (table[i] == '\'') {
          ++i;
        }
      }
      text = "DROP TABLE IF EXISTS \"";
      for (const char c : unquoted) {
        text += c;
        // The name now goes into an identifier, where the double quote is the one to be doubled:
        // v"q becomes "v""q".
        if (c == '"') {
          text += c;
        }
      }
      text += "\";";
    } else if (text.rfind("CALL ", 0) == 0 ||
               text.rfind("DROP PROCEDURE", 0) == 0) {
      // SQLite has no procedures. The table was already dropped when the procedure was created, so
      // calling and removing it have nothing left to do, though the password has been checked by
      // now.
      return ok();
    }
    Stmt stmt(db.get(), text);
    // Rows are stepped over and discarded, as a caller of this function gets a status and no data.
    while (sqlite3_step(stmt.stmt) == SQLITE_ROW) {
    }
    // The loop ends both when the statement is done and when it fails, so the error code has to
    // tell the two apart.
    if (sqlite3_errcode(db.get()) != SQLITE_OK &&
        sqlite3_errcode(db.get()) != SQLITE_DONE) {
      throw std::runtime_error(sqlite3_errmsg(db.get()));
    }
    return ok();
  } catch (const std::exception& ex) {
    return failed(ex);
  }
}

ExtConnStatus ExtConnHanaLoad(const char* user, const char* password,
                              const char* host, int64_t port,
                              const char* default_schema, int64_t ping_interval,
                              char** cells, int64_t rows, int64_t columns,
                              const char* table) {
  (void)user;
  (void)port;
  (void)default_schema;
  (void)ping_interval;
  // The count goes up before anything can fail, so a load that is refused counts as well.
  ++hana_test_load_calls;
  try {
    const auto db = open(host, password);
    std::string sql = "INSERT INTO \"";
    for (const char c : std::string(table)) {
      sql += c;
      if (c == '"') {
        sql += c;
      }
    }
    sql += "\" VALUES (";
    // Three columns give "?,?,?". No column names are sent, so the cells must come in the order of
    // the table's own columns.
    for (int64_t j = 0; j < columns; ++j) {
      sql += j == 0 ? "?" : ",?";
    }
    sql += ")";
    // The whole load is one transaction. If a row fails, the exception skips the COMMIT, and
    // closing the connection rolls back the rows inserted before it.
    sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr);
    Stmt stmt(db.get(), sql);
    for (int64_t i = 0; i < rows; ++i) {
      for (int64_t j = 0; j < columns; ++j) {
        // The cells lie row after row: with three columns, row 1 and column 2 are at index 1 * 3 +
        // 2 = 5. A null pointer stands for an SQL null.
        const char* cell = cells[i * columns + j];
        if (cell) {
          // SQLite counts parameters from 1, hence j + 1. The -1 makes it read up to the
          // terminator, and SQLITE_TRANSIENT makes it take its own copy.
          sqlite3_bind_text(stmt.stmt, static_cast<int>(j + 1), cell, -1,
                            SQLITE_TRANSIENT);
        } else {
          sqlite3_bind_null(stmt.stmt, static_cast<int>(j + 1));
        }
      }
      if (sqlite3_step(stmt.stmt) != SQLITE_DONE) {
        throw std::runtime_error(sqlite3_errmsg(db.get()));
      }
      // A statement must be reset before it can be bound and run again. Old bindings survive a
      // reset, but the next row overwrites each of them.
      sqlite3_reset(stmt.stmt);
    }
    sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr);
    return ok();
  } catch (const std::exception& ex) {
    return failed(ex);
  }
}

ExtConnCells ExtConnHanaQuery(const char* user, const char* password,
                              const char* host, int64_t port,
                              const char* default_schema, int64_t ping_interval,
                              const char* sql) {
  (void)user;
  (void)port;
  (void)ping_interval;
  ExtConnCells r{};
  try {
    const auto db = open(host, password);
    Stmt stmt(db.get(), translate(sql, default_schema));
    const auto ncols = sqlite3_column_count(stmt.stmt);
    // The vector holds plain pointers to malloc copies and does not free them. They belong to this
    // function until they are moved into the result.
    std::vector<char*> cells;
    int64_t nrows = 0;
    int rc = 0;
    while ((rc = sqlite3_step(stmt.stmt)) == SQLITE_ROW) {
      for (int i = 0; i < ncols; ++i) {
        cells.push_back(sqlite3_column_type(stmt.stmt, i) == SQLITE_NULL
                            ? nullptr
                            : copy(cell_text(stmt.stmt, i)));
      }
      ++nrows;
    }
    if (rc != SQLITE_DONE) {
      // A query can fail after some rows were read, and those cells have not reached the caller
      // yet, so they are freed here.
      for (auto* c : cells) {
        std::free(c);
      }
      throw std::runtime_error(sqlite3_errmsg(db.get()));
    }
    // One slot more than needed keeps the allocation non-empty for a result without rows.
    r.cells = static_cast<char**>(std::calloc(cells.size() + 1, sizeof(char*)));
    // An empty vector may return a null pointer from data(), which must not be passed to memcpy.
    if (!cells.empty()) {
      std::memcpy(r.cells, cells.data(), cells.size() * sizeof(char*));
    }
    // The library counts columns first; only the product matters.
    r.count1 = ncols;
    r.count2 = nrows;
    return r;
  } catch (const std::exception& ex) {
    r.error = copy(ex.what());
    r.failure = 1;
    return r;
  }
}

ExtConnNames ExtConnHanaColnames(const char* user, const char* password,
                                 const char* host, int64_t port,
                                 const char* default_schema,
                                 int64_t ping_interval, const char* sql) {
  (void)user;
  (void)port;
  (void)ping_interval;
  try {
    const auto db = open(host, password);
    Stmt stmt(db.get(), translate(sql, default_schema));
    std::vector<std::string> names;
    // The names are known once the statement is prepared, so no row is read and a query with an
    // empty result has names too.
    for (int i = 0; i < sqlite3_column_count(stmt.stmt); ++i) {
      names.emplace_back(sqlite3_column_name(stmt.stmt, i));
    }
    return names_of(names);
  } catch (const std::exception& ex) {
    return names_failed(ex);
  }
}

ExtConnNames ExtConnHanaColtypes(const char* user, const char* password,
                                 const char* host, int64_t port,
                                 const char* default_schema,
                                 int64_t ping_interval, const char* table) {
  (void)user;
  (void)port;
  (void)default_schema;
  (void)ping_interval;
  try {
    const auto db = open(host, password);
    std::string quoted;
    for (const char c : std::string(table)) {
      quoted += c;
      if (c == '"') {
        quoted += c;
      }
    }
    Stmt stmt(db.get(), "SELECT type FROM pragma_table_info(\"" + quoted +
                            "\") ORDER BY cid");
    std::vector<std::string> names;
    while (sqlite3_step(stmt.stmt) == SQLITE_ROW) {
      const std::string type = cell_text(stmt.stmt, 0);
      // The declared type is compared exactly as written: INTEGER gives "integer", while TEXT or
      // NVARCHAR(10) falls through to "string".
      names.push_back(type == "REAL" || type == "DOUBLE" ? "double_precision"
                      : type == "INTEGER" || type == "BIGINT" ? "integer"
                                                              : "string");
    }
    if (names.empty()) {
      throw std::runtime_error("invalid table name: " + std::string(table));
    }
    return names_of(names);
  } catch (const std::exception& ex) {
    return names_failed(ex);
  }
}

// This needs no connection and no password, as it just builds text: t"x gives SELECT * FROM
// "t""x"; in a copy made with malloc.
char* ExtConnHanaSelectStmt(const char* table) {
  std::string out = "SELECT * FROM \"";
  for (const char c : std::string(table)) {
    out += c;
    if (c == '"') {
      out += c;
    }
  }
  return copy(out + "\";");
}

}  // extern "C"
