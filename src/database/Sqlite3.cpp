// The connector over one SQLite database file.

#include "database/Sqlite3.hpp"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "io/StatementMaker.hpp"
#include "database/NullAware.hpp"
#include "util/Paging.hpp"
#include "io/Lines.hpp"
#include "util/Parser.hpp"
#include "multithreading/ReadLock.hpp"
#include "multithreading/WriteLock.hpp"

namespace database {
namespace {

// Runs all work on one SQLite handle, db_, which its iterators share, and orders that work with
// read_write_lock_. Reads go through select, whose iterator holds a read guard as long as it
// lives, or take a short read guard for column names and types. Changes go through execute, which
// takes the write guard and calls exec_unlocked; read takes that guard once for a whole load and
// calls exec_unlocked directly. An iterator must therefore be gone before its own thread asks for
// a write. The timeout here is given to every guard taken in these methods.
constexpr auto kTimeout = std::chrono::milliseconds(1000);

std::string quote(const std::string& name) {
  return io::StatementMaker::quote(name, "\"", "\"");
}

/// A 64-bit integer whose decimal text is exactly the trimmed field.
bool to_int64(const std::string& field, sqlite3_int64* out) {
  const auto text = util::Parser::trim(field);
  if (text.empty()) {
    return false;
  }
  std::int64_t v = 0;
  const auto* first = text.data();
  const auto* last = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(first, last, v);
  // Comparing the text written back refuses forms that parse but would be changed: "3000000000"
  // passes, while "007" and "-0" do not. Numbers beyond 64 bits already fail in from_chars.
  if (ec != std::errc() || ptr != last || std::to_string(v) != text) {
    return false;
  }
  *out = v;
  return true;
}

}  // namespace

Sqlite3::Sqlite3(const std::string& name,
                 const std::vector<std::string>& time_formats,
                 const bool create)
    : Connector(time_formats),
      db_(make_db(name, create)),
      name_(name),
      read_write_lock_(fct::Ref<multithreading::ReadWriteLock>::make()) {}

std::shared_ptr<sqlite3> Sqlite3::make_db(const std::string& name,
                                          const bool create) {
  sqlite3* raw = nullptr;
  // A mistyped path would otherwise make an empty database, and every table
  // asked of it would be missing with no word of the file.
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  const auto rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  // Owns the handle before the result is checked, because SQLite can hand out a handle even when
  // opening fails, and that one has to be closed too.
  std::shared_ptr<sqlite3> db(raw, [](sqlite3* p) { sqlite3_close(p); });
  if (rc != SQLITE_OK && !create && !std::filesystem::exists(name)) {
    throw std::runtime_error(
        "The SQLite database '" + name +
        "' does not exist! Give the path of an existing database file, or "
        "ask for a new one (create=True).");
  }
  if (rc != SQLITE_OK) {
    // The message is built while db still holds the handle, since the text of sqlite3_errmsg
    // belongs to it. The handle is null when SQLite could not allocate one.
    throw std::runtime_error(
        std::string(raw ? sqlite3_errmsg(raw) : "could not open it") +
        " (the SQLite database '" + name +
        "'): check that its folder exists and may be written.");
  }
  // Other connections (and processes) may use the same file.
  sqlite3_busy_timeout(raw, 5000);
  return db;
}

Poco::JSON::Object Sqlite3::describe() const {
  Poco::JSON::Object obj;
  obj.set("dialect", dialect());
  obj.set("name", name_);
  return obj;
}

void Sqlite3::drop_table(const std::string& table) {
  // VACUUM rebuilds the file so that the dropped table's pages are given back. SQLite refuses it
  // inside a transaction, so this must not be called with one open.
  execute("DROP TABLE " + quote(table) + "; VACUUM;");
}

void Sqlite3::execute(const std::string& sql) {
  multithreading::WriteLock guard(read_write_lock_, kTimeout);
  exec_unlocked(sql);
}

// The caller must hold the write guard. SQLite runs the statements in order and stops at the first
// that fails; those before it stay done unless a transaction encloses them.
void Sqlite3::exec_unlocked(const std::string& sql) {
  char* err = nullptr;
  // Rows are thrown away. The callback has to return 0, as any other value makes SQLite abort the
  // query.
  const auto rc = sqlite3_exec(
      db_.get(), sql.c_str(), [](void*, int, char**, char**) { return 0; },
      nullptr, &err);
  if (err) {
    // SQLite allocated the message, so it is copied first, then freed, and only then thrown.
    const std::string msg = err;
    sqlite3_free(err);
    throw std::runtime_error(msg);
  }
  if (rc != SQLITE_OK) {
    throw std::runtime_error("Query could not be executed!");
  }
}

Poco::JSON::Object Sqlite3::get_content(const std::string& table,
                                        std::int32_t draw, std::int32_t start,
                                        std::int32_t length) {
  const auto nrows = get_nrows(table);
  const auto colnames = get_colnames(table);

  Poco::JSON::Object obj;
  obj.set("draw", draw);
  obj.set("recordsTotal", nrows);
  obj.set("recordsFiltered", nrows);

  Poco::JSON::Array::Ptr data = new Poco::JSON::Array();

  // An empty table gives an empty page whatever start and length are, since the page check comes
  // after this.
  if (nrows == 0) {
    obj.set("data", data);
    return obj;
  }

  util::check_page(start, length, static_cast<std::uint64_t>(nrows));

  // Pages by position: rowids have gaps after deletes and do not exist in
  // tables WITHOUT ROWID.
  auto sql = Sqlite3Iterator::make_sql(colnames, table, "");
  // Takes off the closing semicolon so that the limit can follow. With start 20 and length 10 the
  // text ends in " LIMIT 10 OFFSET 20;".
  sql.pop_back();
  sql += " LIMIT " + std::to_string(length) + " OFFSET " +
         std::to_string(start) + ";";

  auto it = select(sql);
  const auto ncols = colnames.size();
  while (!it->end()) {
    Poco::JSON::Array::Ptr row = new Poco::JSON::Array();
    // The iterator moves field by field and steps to the next row after the last column, so
    // exactly ncols reads make one row and end() is asked only between rows.
    for (size_t j = 0; j < ncols; ++j) {
      row->add(it->get_string());
    }
    data->add(row);
  }

  obj.set("data", data);
  return obj;
}

// Prepares the statement without running it, as SQLite knows the column names once it is compiled.
// The guard is declared before the statement, so the statement is finalized before the guard is
// released.
std::vector<std::string> Sqlite3::get_colnames(const std::string& table) const {
  multithreading::ReadLock guard(read_write_lock_, kTimeout);
  const auto sql = "SELECT * FROM " + quote(table) + " LIMIT 0;";
  const auto stmt = [&] {
    try {
      return prepare_statement(db_.get(), sql);
    } catch (const std::runtime_error& ex) {
      throw std::runtime_error(in_file(ex.what()));
    }
  }();
  std::vector<std::string> names;
  const auto n = sqlite3_column_count(stmt.get());
  for (int i = 0; i < n; ++i) {
    const auto* name = sqlite3_column_name(stmt.get(), i);
    names.emplace_back(name ? name : "");
  }
  return names;
}

std::vector<transpilation::Datatype> Sqlite3::get_coltypes(
    const std::string& table, const std::vector<std::string>& colnames) const {
  multithreading::ReadLock guard(read_write_lock_, kTimeout);
  std::vector<transpilation::Datatype> types;
  for (const auto& col : colnames) {
    const char* decl = nullptr;
    const char* coll = nullptr;
    int not_null = 0;
    int primary_key = 0;
    int autoinc = 0;
    const auto rc = sqlite3_table_column_metadata(
        db_.get(), nullptr, table.c_str(), col.c_str(), &decl, &coll, &not_null,
        &primary_key, &autoinc);
    if (rc != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_.get()));
    }
    // The declared type must match exactly: "REAL" and "INTEGER" are numbers, while "INT",
    // "VARCHAR(10)" and a column declared without a type count as strings.
    const std::string type = decl ? decl : "";
    if (type == "REAL") {
      types.push_back(transpilation::Datatype::double_precision);
    } else if (type == "INTEGER") {
      types.push_back(transpilation::Datatype::integer);
    } else {
      types.push_back(transpilation::Datatype::string);
    }
  }
  return types;
}

// The count is read with get_int, which throws when it is above 2147483647.
std::int32_t Sqlite3::get_nrows(const std::string& table) {
  auto it = select({"COUNT(*)"}, table, "");
  if (it->end()) {
    return 0;
  }
  return it->get_int();
}

std::vector<std::string> Sqlite3::list_tables() {
  std::vector<std::string> names;
  {
    // The inner block ends the iterator, and with it the read guard, before the names are sorted.
    auto it = select({"name"}, "sqlite_master", "type='table'");
    while (!it->end()) {
      names.push_back(it->get_string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Names must agree in number, order and spelling, because the insert statement names no columns
// and fills them by position. Positions in the message count from 1.
void Sqlite3::check_colnames(const std::vector<std::string>& colnames,
                             io::Reader* reader) const {
  const auto csv_colnames = reader->colnames();
  if (csv_colnames.size() != colnames.size()) {
    throw std::runtime_error("Wrong number of columns. Expected " +
                             std::to_string(colnames.size()) + ", saw " +
                             std::to_string(csv_colnames.size()) + ".");
  }
  for (size_t i = 0; i < colnames.size(); ++i) {
    if (csv_colnames[i] != colnames[i]) {
      throw std::runtime_error("Column " + std::to_string(i + 1) +
                               " has wrong name. Expected '" + colnames[i] +
                               "', saw '" + csv_colnames[i] + "'.");
    }
  }
}

// Makes one placeholder per column: three columns give "VALUES (?,?,?)". The caller must hold the
// write guard for as long as it uses the statement.
Sqlite3Stmt Sqlite3::make_insert_statement(
    const std::string& table, const std::vector<std::string>& colnames) const {
  std::string sql = "INSERT INTO " + quote(table) + " VALUES (";
  for (size_t i = 0; i < colnames.size(); ++i) {
    sql += i == 0 ? "?" : ",?";
  }
  sql += ")";
  return prepare_statement(db_.get(), sql);
}

// Binds one line, runs the insert and resets the statement for the next line. The line may not
// have more fields than coltypes. Bindings outlive a reset, so each line has to bind all columns
// again.
void Sqlite3::insert_line(const std::vector<std::string>& line,
                          const std::vector<transpilation::Datatype>& coltypes,
                          const std::vector<bool>* nulls,
                          sqlite3_stmt* stmt) const {
  for (size_t i = 0; i < line.size(); ++i) {
    const auto& field = line[i];
    const int param = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    // A field marked as null is bound as NULL whatever its text or column type; without marks, the
    // text alone decides.
    if (nulls && i < nulls->size() && (*nulls)[i]) {
      rc = sqlite3_bind_null(stmt, param);
      if (rc != SQLITE_OK) {
        throw std::runtime_error("Could not insert value: '" + field + "'");
      }
      continue;
    }
    switch (coltypes[i]) {
      case transpilation::Datatype::double_precision: {
        const auto [v, ok] = util::Parser::to_double(field);
        rc = ok ? sqlite3_bind_double(stmt, param, v)
                : sqlite3_bind_null(stmt, param);
        break;
      }
      case transpilation::Datatype::integer: {
        // Tries the parser's integer first, then the exact 64-bit form, so that large keys are
        // kept. Text that is neither is stored as NULL and raises no error.
        const auto [v, ok] = util::Parser::to_int(field);
        sqlite3_int64 v64 = 0;
        if (ok) {
          rc = sqlite3_bind_int(stmt, param, v);
        } else if (to_int64(field, &v64)) {
          rc = sqlite3_bind_int64(stmt, param, v64);
        } else {
          rc = sqlite3_bind_null(stmt, param);
        }
        break;
      }
      default:
        // SQLITE_STATIC makes SQLite use the field's memory without a copy. This holds because the
        // insert runs below, while the line still exists.
        rc = sqlite3_bind_text(stmt, param, field.c_str(),
                               static_cast<int>(field.size()), SQLITE_STATIC);
        break;
    }
    if (rc != SQLITE_OK) {
      throw std::runtime_error("Could not insert value: '" + field + "'");
    }
  }

  const auto rc = sqlite3_step(stmt);
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
    // Copied before the reset, which may change the handle's message.
    const std::string msg = sqlite3_errmsg(db_.get());
    sqlite3_reset(stmt);
    throw std::runtime_error(msg);
  }
  if (sqlite3_reset(stmt) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db_.get()));
  }
}

void Sqlite3::read(const std::string& table, std::uint64_t skip,
                   io::Reader* reader) {
  // Both calls take and release a read guard of their own, so they have to come before the write
  // guard below. The column check also runs before the transaction, so a mismatch changes nothing.
  const auto colnames = get_colnames(table);
  const auto coltypes = get_coltypes(table, colnames);
  check_colnames(colnames, reader);

  for (std::uint64_t i = 0; i < skip; ++i) {
    reader->next_line();
  }

  // The write guard spans the whole transaction: no other request's
  // statement can run on this handle between BEGIN and COMMIT.
  multithreading::WriteLock guard(read_write_lock_, kTimeout);

  auto stmt = make_insert_statement(table, colnames);

  // Rows of another database or of a data frame carry their NULLs apart
  // from the text "NULL".
  const auto* null_aware = dynamic_cast<const NullAware*>(reader);

  exec_unlocked("BEGIN;");

  try {
    io::Lines::for_each(
        reader, colnames.size(), skip,
        [&](const std::vector<std::string>& line) {
          insert_line(line, coltypes,
                      null_aware ? &null_aware->nulls() : nullptr, stmt.get());
        });
    // The insert statement is finalized before the transaction ends. If COMMIT throws, the second
    // reset in the handler does nothing.
    stmt.reset();
    exec_unlocked("COMMIT;");
  } catch (const std::exception& ex) {
    stmt.reset();
    try {
      exec_unlocked("ROLLBACK;");
    } catch (...) {
      // The transaction may already be gone (a failed COMMIT ends it).
    }
    // Reached after the rollback, so a failed load leaves none of its rows. The caller gets the
    // text of the first error, not one from ROLLBACK.
    throw std::runtime_error(ex.what());
  }
}

// The iterator takes its read guard while it is made and keeps it until it is destroyed. Errors
// met while preparing or reading the first row pass through in_file.
std::shared_ptr<Iterator> Sqlite3::select(
    const std::vector<std::string>& colnames, const std::string& table,
    const std::string& where) {
  try {
    return std::make_shared<Sqlite3Iterator>(db_, colnames, read_write_lock_,
                                             time_formats(), table, where);
  } catch (const std::runtime_error& ex) {
    throw std::runtime_error(in_file(ex.what()));
  }
}

std::shared_ptr<Iterator> Sqlite3::select(const std::string& sql) {
  try {
    return std::make_shared<Sqlite3Iterator>(db_, sql, read_write_lock_,
                                             time_formats());
  } catch (const std::runtime_error& ex) {
    throw std::runtime_error(in_file(ex.what()));
  }
}

std::string Sqlite3::in_file(const std::string& message) const {
  // A missing table is most often a table of another file.
  if (message.rfind("no such table", 0) != 0) {
    return message;
  }
  return message + " (in the SQLite database '" + name_ + "')";
}

}  // namespace database
