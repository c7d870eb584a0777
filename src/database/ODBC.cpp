// The connector to any data source an ODBC driver serves (unixODBC).

#include "database/ODBC.hpp"

#include <Poco/JSON/Array.h>

#include <functional>
#include <stdexcept>

#include "database/Loading.hpp"
#include "database/QuerySplitter.hpp"
#include "io/Lines.hpp"
#include "util/Parser.hpp"
#include "io/StatementMaker.hpp"

namespace database {
namespace {

// Reads, lists and loads tables through an ODBC driver without knowing the database's SQL dialect.
// Names are escaped with the configured characters, and each operation opens a connection on the
// shared environment. Row limits and table lists are found by trial: a form refused with SQL_ERROR
// gives way to the next, while other errors are passed on. Column names and types come from a
// small SELECT on the table, and read uses them to build and bind one prepared INSERT, which it
// commits once at the end.
std::string get_text(const Poco::JSON::Object& obj, const std::string& key) {
  if (!obj.has(key)) {
    throw std::runtime_error("Value named '" + key + "' not found!");
  }
  return obj.get(key).convert<std::string>();
}

/// Whether the error is the driver's way of saying it does not understand
/// the SQL form (then the next form is tried).
bool is_sql_error(const std::exception& ex) {
  // The text searched for is the return code name that ODBCError::throw_error puts in parentheses.
  // The two must change together, or no fallback form would be tried again.
  return std::string(ex.what()).find("(SQL_ERROR)") != std::string::npos;
}

// Doubling is how SQL writes a closing quote inside a quoted name: a"b with c as " gives a""b.
std::string double_char(const std::string& text, const char c) {
  std::string out;
  for (const char x : text) {
    out += x;
    if (x == c) {
      out += x;
    }
  }
  return out;
}

}  // namespace

ODBC::ODBC(const Poco::JSON::Object& description, const std::string& password,
           const std::vector<std::string>& time_formats)
    : Connector(time_formats),
      double_precision_(get_text(description, "double_precision_")),
      env_(std::make_shared<ODBCEnv>()),
      integer_(get_text(description, "integer_")),
      password_(password),
      server_name_(get_text(description, "server_name_")),
      text_(get_text(description, "text_")),
      user_(get_text(description, "user_")) {
  const auto chars = get_text(description, "escape_chars_");
  if (chars.size() > 2) {
    throw std::runtime_error(
        "escape_chars cannot contain more than two characters.");
  }
  // One character serves on both sides, and two are the opening and the closing one. With none,
  // both stay a space, which escape_column and escape_table read as "add nothing on this side".
  if (chars.size() == 1) {
    escape_open_ = escape_close_ = chars[0];
  } else if (chars.size() == 2) {
    escape_open_ = chars[0];
    escape_close_ = chars[1];
  }
  // A data source that refuses the settings is never registered.
  make_connection(false);
}

std::string ODBC::escape_column(const std::string& name) const {
  std::string out;
  // With [ and ] set, the name a]b becomes [a]]b]. The opening character is not doubled, because
  // only the closing one could end the name early.
  if (escape_open_ != ' ') {
    out += escape_open_;
  }
  out += escape_close_ != ' ' ? double_char(name, escape_close_) : name;
  if (escape_close_ != ' ') {
    out += escape_close_;
  }
  return out;
}

std::string ODBC::escape_table(const std::string& table) const {
  // If either side is unset, the name is handled like a column name, so with neither set "a.b"
  // enters the SQL unchanged. Otherwise handle_schema works on the inside of the name and only the
  // outermost pair is added here.
  if (escape_open_ == ' ' || escape_close_ == ' ') {
    return escape_column(table);
  }
  return std::string(1, escape_open_) +
         io::StatementMaker::handle_schema(table, std::string(1, escape_open_),
                                           std::string(1, escape_close_)) +
         escape_close_;
}

std::string ODBC::make_query(const std::vector<std::string>& colnames,
                             const std::string& table,
                             const std::string& where) const {
  return Loading::select_sql(
      colnames, escape_table(table),
      [this](const std::string& name) { return escape_column(name); }, where);
}

std::shared_ptr<ODBCConn> ODBC::make_connection(
    const bool autocommit_off) const {
  return std::make_shared<ODBCConn>(*env_, server_name_, user_, password_,
                                    autocommit_off);
}

Poco::JSON::Object ODBC::describe() const {
  // These keys have no trailing underscore, unlike those the constructor reads, so the object
  // cannot be passed back to it as it is. The escape characters come back as two even when one was
  // given, and the password is left out.
  Poco::JSON::Object obj;
  obj.set("dialect", dialect());
  obj.set("double_precision", double_precision_);
  obj.set("escape_chars", std::string{escape_open_, escape_close_});
  obj.set("integer", integer_);
  obj.set("server_name", server_name_);
  obj.set("text", text_);
  obj.set("user", user_);
  return obj;
}

void ODBC::drop_table(const std::string& table) {
  execute("DROP TABLE " + escape_table(table) + ";");
}

void ODBC::execute(const std::string& sql) {
  // The statements share one connection and run in order. The first failure throws, and the
  // statements after it are not run.
  const auto conn = make_connection(false);
  for (const auto& statement : QuerySplitter::split_queries(sql)) {
    ODBCStmt stmt(*conn, statement);
  }
}

// Selects the rows after the first begin, up to and including row end, in the first form the
// driver accepts. Returns null when every form ends in SQL_ERROR, so callers must check the
// result.
std::shared_ptr<ODBCIterator> ODBC::make_limited_iterator(
    const std::string& table, const std::int32_t begin,
    const std::int32_t end) const {
  const auto t = escape_table(table);
  const auto b = std::to_string(begin);
  const auto e = std::to_string(end);
  std::vector<std::function<std::string()>> forms;
  if (begin == 0) {
    forms.push_back([&] {
      return "SELECT * FROM " + t + " FETCH FIRST " + e + " ROWS ONLY;";
    });
  }
  // For begin 20 and end 30 this gives LIMIT 10 OFFSET 20; for begin 0 the OFFSET is left out.
  forms.push_back([&] {
    return "SELECT * FROM " + t + " LIMIT " + std::to_string(end - begin) +
           (begin != 0 ? " OFFSET " + b : std::string()) + ";";
  });
  forms.push_back([&] {
    return "SELECT * FROM " + t + " WHERE ROWNUM <= " + e +
           (begin != 0 ? " AND ROWNUM > " + b : std::string()) + ";";
  });
  // The forms are functions so that this one asks for the column names only when its turn comes.
  // That lookup ends up in make_limited_iterator again, but with begin 0, which takes the TOP
  // branch and so cannot recurse further.
  forms.push_back([&]() -> std::string {
    if (begin == 0) {
      return "SELECT TOP " + e + " * FROM " + t + ";";
    }
    std::string c;
    for (const auto& name : get_colnames(table)) {
      c += (c.empty() ? "" : ",") + escape_column(name);
    }
    // ROW_NUMBER needs an ORDER BY, so the inner query adds a constant column to sort by, which
    // leaves the row order to the database. For begin 20 and end 30 the filter keeps row numbers
    // 21 to 30. The outer list names the columns so that neither helper column shows up in the
    // result.
    return "SELECT " + c + " FROM( SELECT " + c +
           ", ROW_NUMBER() OVER( ORDER BY kelto_sort ) AS kelto_rownum FROM( "
           "SELECT " +
           c + ",0 AS kelto_sort FROM " + t + " ) a ) b WHERE kelto_rownum > " +
           b + " AND kelto_rownum <= " + e + ";";
  });
  // Each attempt gets a new connection, so a refused statement leaves nothing behind for the next
  // one. The form is built inside the try, so an SQL_ERROR from the column lookup also moves on to
  // the next form.
  for (const auto& form : forms) {
    try {
      return std::make_shared<ODBCIterator>(make_connection(false), form(),
                                            time_formats());
    } catch (const std::exception& ex) {
      if (!is_sql_error(ex)) {
        throw std::runtime_error(ex.what());
      }
    }
  }
  return nullptr;
}

std::shared_ptr<ODBCIterator> ODBC::describe_table(
    const std::string& table) const {
  // Only the columns matter here, so two rows are enough. If no limited form works, the full
  // SELECT below still describes the table, at the cost of a query over all its rows.
  if (auto it = make_limited_iterator(table, 0, 2)) {
    return it;
  }
  return std::make_shared<ODBCIterator>(
      make_connection(false), "SELECT * FROM " + escape_table(table) + ";",
      time_formats());
}

std::vector<std::string> ODBC::get_colnames(const std::string& table) const {
  return describe_table(table)->colnames();
}

std::vector<transpilation::Datatype> ODBC::get_coltypes(
    const std::string& table,
    [[maybe_unused]] const std::vector<std::string>& colnames) const {
  // The types come in the table's own column order; the caller's names neither select nor reorder
  // them.
  return describe_table(table)->coltypes();
}

std::int32_t ODBC::get_nrows(const std::string& table) {
  auto it = select({"COUNT(*)"}, table, "");
  return it->end() ? 0 : it->get_int();
}

Poco::JSON::Object ODBC::get_content(const std::string& table,
                                     std::int32_t draw, std::int32_t start,
                                     std::int32_t length) {
  const auto nrows = get_nrows(table);
  const auto colnames = get_colnames(table);
  return Loading::make_page(
      draw, nrows, colnames.size(), start, length,
      [&](std::int32_t begin, std::int32_t end) -> std::shared_ptr<Iterator> {
        // A null here means that no limited form was accepted. Unlike describe_table, a page does
        // not fall back to selecting the whole table.
        auto it = make_limited_iterator(table, begin, end);
        if (!it) {
          throw std::runtime_error(
              "Unable to select a limited subset from table '" + table +
              "'. This might be because the table does not exist, because "
              "your escape_chars are not properly set or because you are "
              "using an ODBC driver that does not support this kind of SQL "
              "syntax.");
        }
        return it;
      });
}

// Calls SQLTables with the given patterns and collects one column of its result: 1 is the catalog,
// 2 the schema and 3 the table name. The call text only labels errors.
std::vector<std::string> ODBC::catalog_list(SQLCHAR* catalog, SQLCHAR* schema,
                                            SQLCHAR* table, SQLCHAR* type,
                                            const SQLUSMALLINT column,
                                            const std::string& call) const {
  const auto conn = make_connection(false);
  ODBCStmt stmt(*conn, "");
  auto* h = stmt.handle();
  ODBCError::check(SQLTables(h, catalog, SQL_NTS, schema, SQL_NTS, table,
                             SQL_NTS, type, SQL_NTS),
                   "SQLTables in " + call, h, SQL_HANDLE_STMT);
  std::vector<std::string> out;
  while (true) {
    const auto rc = SQLFetch(h);
    // The end of the rows must be caught before the check, which would treat SQL_NO_DATA as an
    // error.
    if (rc == SQL_NO_DATA) {
      return out;
    }
    ODBCError::check(rc, "SQLFetch in " + call, h, SQL_HANDLE_STMT);
    char buffer[1024];
    SQLLEN indicator = 0;
    // A name of 1024 bytes or more does not fit with its closing zero. The driver then reports
    // truncation, which the check turns into an exception, so no shortened name gets into the
    // list.
    ODBCError::check(
        SQLGetData(h, column, SQL_C_CHAR, buffer, sizeof(buffer), &indicator),
        "SQLGetData in " + call, h, SQL_HANDLE_STMT);
    if (indicator != SQL_NULL_DATA) {
      out.emplace_back(buffer);
    }
  }
}

std::vector<std::string> ODBC::list_tables() {
  SQLCHAR percent[] = "%";
  SQLCHAR empty[] = "";
  SQLCHAR table_type[] = "'TABLE'";

  std::vector<std::string> catalogs = {""};
  // SQLTables lists catalogs when only the catalog is "%", and schemas when only the schema is.
  // Each pair of the two is then asked for its tables, so the number of calls, and of connections,
  // is the product of both lists.
  for (auto& c :
       catalog_list(percent, empty, empty, empty, 1, "get_catalogs")) {
    catalogs.push_back(std::move(c));
  }
  std::vector<std::string> schemas = {""};
  for (auto& s : catalog_list(empty, percent, empty, empty, 2, "get_schemas")) {
    schemas.push_back(std::move(s));
  }

  std::vector<std::string> names;
  for (const auto& catalog : catalogs) {
    for (const auto& schema : schemas) {
      // SQLTables takes pointers to non-const, zero-terminated text, hence the copies.
      std::vector<SQLCHAR> c(catalog.begin(), catalog.end());
      std::vector<SQLCHAR> s(schema.begin(), schema.end());
      c.push_back(0);
      s.push_back(0);
      for (const auto& table : catalog_list(c.data(), s.data(), percent,
                                            table_type, 3, "get_tables")) {
        // An empty part is left out together with its dot: catalog "c", schema "s" and table "t"
        // give "c.s.t", and without a catalog "s.t".
        names.push_back((catalog.empty() ? "" : catalog + ".") +
                        (schema.empty() ? "" : schema + ".") + table);
      }
    }
  }
  if (!names.empty()) {
    return names;
  }

  // Adds the names one query returns and ignores a refusal by SQL_ERROR; names read before such an
  // error stay in the list. With triple set, a row must have exactly three columns, since fields
  // are read one after another and a different width would shift the following rows. The third is
  // read only to get past it.
  const auto collect = [&](const std::string& sql, const bool triple) {
    try {
      auto it = select(sql);
      while (!it->end()) {
        if (triple) {
          const auto name = it->get_string();
          const auto schema = it->get_string();
          it->get_string();
          names.push_back(schema + "." + name);
        } else {
          names.push_back(it->get_string());
        }
      }
    } catch (const std::exception& ex) {
      if (!is_sql_error(ex)) {
        throw std::runtime_error(ex.what());
      }
    }
  };
  // These two run one after the other whatever the first one finds; the later forms run only while
  // the list is still empty.
  collect("SHOW TABLES;", false);
  collect("SELECT table_name FROM all_tables;", false);
  if (names.empty()) {
    collect(
        "SELECT TABLE_SCHEMA + '.' + TABLE_NAME FROM "
        "INFORMATION_SCHEMA.TABLES;",
        false);
  }
  if (names.empty()) {
    collect(
        "SELECT TABLE_SCHEMA | '.' | TABLE_NAME FROM "
        "INFORMATION_SCHEMA.TABLES;",
        false);
  }
  if (names.empty()) {
    collect("LIST TABLES;", true);
  }
  return names;
}

void ODBC::read(const std::string& table, std::uint64_t skip,
                io::Reader* reader) {
  // The description's statement and connection end before the load begins
  // (a file database would otherwise stay locked by its read).
  std::vector<std::string> colnames;
  std::vector<ODBCColumn> columns;
  std::vector<transpilation::Datatype> coltypes;
  {
    const auto described = describe_table(table);
    colnames = described->colnames();
    columns = described->columns();
    coltypes = described->coltypes();
  }
  Loading::check_colnames(colnames, reader);

  for (std::uint64_t i = 0; i < skip; ++i) {
    reader->next_line();
  }

  // The connection is declared before the statement, so the statement is freed first when both go
  // out of scope.
  const auto conn = make_connection(true);
  ODBCStmt stmt(*conn, "");
  auto* h = stmt.handle();

  std::string sql = "INSERT INTO " + escape_table(table) + " (";
  for (size_t j = 0; j < colnames.size(); ++j) {
    sql += (j == 0 ? "" : ",") + escape_column(colnames[j]);
  }
  sql += ") VALUES  (";
  for (size_t j = 0; j < colnames.size(); ++j) {
    sql += j == 0 ? "?" : ",?";
  }
  sql += ");";
  std::vector<SQLCHAR> text(sql.begin(), sql.end());
  text.push_back(0);
  ODBCError::check(SQLPrepare(h, text.data(), SQL_NTS), "SQLPrepare in read", h,
                   SQL_HANDLE_STMT);

  const auto* nulls = Loading::nulls_of(reader);
  const auto ncols = colnames.size();
  // ODBC keeps the bound addresses and reads through them at SQLExecute, so these buffers must
  // outlive each call and must not be resized during the load. A string may still move its text
  // when assigned, which is why the parameters are bound again for each line.
  std::vector<std::string> values(ncols);
  std::vector<double> doubles(ncols);
  std::vector<std::int64_t> ints(ncols);
  std::vector<SQLLEN> indicators(ncols);

  // Every value is bound with its own length, so none is cut to a buffer.
  // Doubles and integers go as binary numbers: drivers that convert text
  // themselves do not always round correctly.
  io::Lines::for_each(
      reader, ncols, skip, [&](const std::vector<std::string>& line) {
        for (size_t j = 0; j < ncols; ++j) {
          const auto sql_type = columns[j].data_type;
          const bool is_float = sql_type == SQL_DOUBLE ||
                                sql_type == SQL_FLOAT || sql_type == SQL_REAL;
          const bool is_int =
              sql_type == SQL_BIGINT || sql_type == SQL_INTEGER ||
              sql_type == SQL_SMALLINT || sql_type == SQL_TINYINT;
          bool is_null = Loading::is_null(nulls, j);
          if (!is_null) {
            if (coltypes[j] == transpilation::Datatype::string) {
              values[j] = line[j];
            } else {
              // A field that number_text does not accept for a numeric column is stored as NULL
              // and does not stop the load.
              is_null = !Loading::number_text(line[j], coltypes[j], &values[j]);
            }
          }
          SQLSMALLINT c_type = SQL_C_CHAR;
          SQLPOINTER data = values[j].data();
          SQLLEN length = static_cast<SQLLEN>(values[j].size());
          // Other numeric types, such as SQL_DECIMAL, match neither branch and go as text, which
          // spares them a detour through a double.
          if (!is_null && is_float) {
            c_type = SQL_C_DOUBLE;
            doubles[j] = util::Parser::to_double(values[j]).first;
            data = &doubles[j];
            length = sizeof(double);
          } else if (!is_null && is_int) {
            c_type = SQL_C_SBIGINT;
            ints[j] = std::stoll(values[j]);
            data = &ints[j];
            length = sizeof(std::int64_t);
          }
          // For a NULL the driver looks only at the indicator, so text left in values[j] from an
          // earlier line does no harm.
          indicators[j] = is_null ? SQL_NULL_DATA : length;
          // The size covers both the column and the text and is at least 1: a column of 10 with a
          // text of 14 bytes gives 14, and a column reported as 0 with an empty text gives 1.
          const auto size = std::max<SQLULEN>(
              {columns[j].size, static_cast<SQLULEN>(values[j].size()), 1});
          ODBCError::check(SQLBindParameter(h, static_cast<SQLUSMALLINT>(j + 1),
                                            SQL_PARAM_INPUT, c_type, sql_type,
                                            size, columns[j].decimal_digits,
                                            data, length, &indicators[j]),
                           "SQLBindParameter in read", h, SQL_HANDLE_STMT);
        }
        ODBCError::check(SQLExecute(h), "SQLExecute in read", h,
                         SQL_HANDLE_STMT);
      });

  // Autocommit is off on this connection, so the whole load is one transaction. An exception on
  // any line skips this commit.
  ODBCError::check(SQLEndTran(SQL_HANDLE_DBC, conn->handle(), SQL_COMMIT),
                   "SQLEndTran(SQL_COMMIT) in read", conn->handle(),
                   SQL_HANDLE_DBC);
}

std::shared_ptr<Iterator> ODBC::select(const std::vector<std::string>& colnames,
                                       const std::string& table,
                                       const std::string& where) {
  return std::make_shared<ODBCIterator>(make_connection(false),
                                        make_query(colnames, table, where),
                                        time_formats());
}

std::shared_ptr<Iterator> ODBC::select(const std::string& sql) {
  return std::make_shared<ODBCIterator>(make_connection(false), sql,
                                        time_formats());
}

}  // namespace database
