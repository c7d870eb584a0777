// The connector to a MySQL or MariaDB server.

#include "database/MySQL.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <stdexcept>

#include "database/Loading.hpp"
#include "io/Lines.hpp"
#include "util/Parser.hpp"
#include "io/StatementMaker.hpp"

namespace database {
namespace {

// Names the missing key, so that an incomplete description fails in the constructor before a
// connection is tried. A value that is present is converted, not checked for its type: the number
// 5 becomes "5".
std::string get_text(const Poco::JSON::Object& obj, const std::string& key) {
  if (!obj.has(key)) {
    throw std::runtime_error("Value named '" + key + "' not found!");
  }
  return obj.get(key).convert<std::string>();
}

/// Placeholders of one INSERT stay below the protocol's limit of 65535.
constexpr std::size_t kMaxPlaceholders = 60000;

/// Rows of one INSERT statement of a load.
constexpr std::size_t kMaxRowsPerStatement = 1000;

using StmtPtr = std::shared_ptr<MYSQL_STMT>;

// Statement errors are kept on the statement handle, apart from those of the connection, so this
// must run before the handle is closed.
std::string stmt_error_text(MYSQL_STMT* stmt) {
  return "MySQL error (" + std::to_string(mysql_stmt_errno(stmt)) + ") [" +
         mysql_stmt_sqlstate(stmt) + "] " + mysql_stmt_error(stmt);
}

/// The values of the rows of one prepared INSERT, bound by position.
class InsertBatch {
 public:
  // All buffers get their full size here and are never resized, because the binds hold addresses
  // into them. The column types are kept by reference and must outlive the batch.
  InsertBatch(const std::vector<transpilation::Datatype>& coltypes,
              std::size_t nrows)
      : coltypes_(coltypes),
        binds_(coltypes.size() * nrows),
        doubles_(binds_.size()),
        ints_(binds_.size()),
        lengths_(binds_.size()),
        nulls_(binds_.size()),
        texts_(binds_.size()) {}

  /// Binds one line as row _row of the statement.
  void set_row(std::size_t _row, const std::vector<std::string>& _line,
               const std::vector<bool>* _null_flags) {
    const auto ncols = coltypes_.size();
    for (std::size_t j = 0; j < ncols; ++j) {
      // Cells lie row by row: with three columns, column 1 of row 2 is at 2 * 3 + 1 = 7.
      const auto k = _row * ncols + j;
      auto& b = binds_[k];
      // The slots are reused by every batch, so whatever the previous row left in the bind, such
      // as a NULL type or a text length, is cleared first.
      b = MYSQL_BIND{};
      b.is_null = &nulls_[k];
      nulls_[k] = 0;
      if (Loading::is_null(_null_flags, j)) {
        nulls_[k] = 1;
        b.buffer_type = MYSQL_TYPE_NULL;
        continue;
      }
      switch (coltypes_[j]) {
        case transpilation::Datatype::double_precision: {
          const auto [d, ok] = util::Parser::to_double(_line[j]);
          doubles_[k] = d;
          // A field that does not read as a number is stored as NULL; it does not stop the load.
          nulls_[k] = ok ? 0 : 1;
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &doubles_[k];
          break;
        }
        case transpilation::Datatype::integer: {
          std::string text;
          // number_text has already reduced the field to plain decimal digits, so "007" arrives as
          // "7" and is parsed once more into the 64-bit value to bind. A field it rejects becomes
          // NULL.
          const auto ok = Loading::number_text(_line[j], coltypes_[j], &text);
          std::int64_t v = 0;
          if (ok) {
            std::from_chars(text.data(), text.data() + text.size(), v);
          }
          ints_[k] = v;
          nulls_[k] = ok ? 0 : 1;
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &ints_[k];
          break;
        }
        default:
          // The text is copied because the line is gone before the batch is sent. Pointer and
          // length are taken after the copy, since assigning to the string can move its
          // characters.
          texts_[k] = _line[j];
          lengths_[k] = texts_[k].size();
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = texts_[k].data();
          b.buffer_length = texts_[k].size();
          b.length = &lengths_[k];
          break;
      }
    }
  }

  MYSQL_BIND* binds() { return binds_.data(); }

 private:
  const std::vector<transpilation::Datatype>& coltypes_;
  std::vector<MYSQL_BIND> binds_;
  std::vector<double> doubles_;
  std::vector<std::int64_t> ints_;
  std::vector<unsigned long> lengths_;
  std::vector<my_bool> nulls_;
  std::vector<std::string> texts_;
};

}  // namespace

MySQL::MySQL(const Poco::JSON::Object& description, const std::string& password,
             const std::vector<std::string>& time_formats)
    : Connector(time_formats),
      dbname_(get_text(description, "dbname_")),
      host_(get_text(description, "host_")),
      password_(password) {
  if (!description.has("port_")) {
    throw std::runtime_error("Value named 'port_' not found!");
  }
  port_ = description.get("port_").convert<unsigned int>();
  // The key must be there even when no socket is used; an empty text then leaves the choice to the
  // client library.
  unix_socket_ = get_text(description, "unix_socket_");
  user_ = get_text(description, "user_");
  // A connection that the server refuses is never registered.
  make_connection();
}

std::string MySQL::quote(const std::string& name) {
  return io::StatementMaker::quote(name, "`", "`");
}

// Decides how read binds a column. Types not listed, DECIMAL and dates among them, count as text,
// so their digits reach the server unrounded.
transpilation::Datatype MySQL::interpret_field_type(
    const enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
      return transpilation::Datatype::integer;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return transpilation::Datatype::double_precision;
    default:
      return transpilation::Datatype::string;
  }
}

// Opens a new connection on each call and closes it when the last holder lets go. Nothing is
// pooled, so an iterator keeps its own connection for as long as it lives.
std::shared_ptr<MYSQL> MySQL::make_connection() const {
  std::shared_ptr<MYSQL> conn(mysql_init(nullptr), mysql_close);
  if (!conn) {
    throw std::runtime_error("MySQL error: out of memory.");
  }
  // Texts travel as UTF-8 (all four bytes) and time stamps as UTC.
  mysql_options(conn.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // Options only take effect when set before mysql_real_connect. The init command is also run by
  // the library whenever it connects.
  mysql_options(conn.get(), MYSQL_INIT_COMMAND, "SET time_zone='+00:00'");
  const unsigned int timeout = 10;
  mysql_options(conn.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  // CLIENT_MULTI_STATEMENTS lets one SQL text hold several statements separated by semicolons.
  if (!mysql_real_connect(conn.get(), host_.c_str(), user_.c_str(),
                          password_.c_str(), dbname_.c_str(), port_,
                          unix_socket_.empty() ? nullptr : unix_socket_.c_str(),
                          CLIENT_MULTI_STATEMENTS)) {
    throw std::runtime_error(mysql_error_text(conn.get(), password_));
  }
  return conn;
}

// Leaves out the user, the password and the socket path.
Poco::JSON::Object MySQL::describe() const {
  Poco::JSON::Object obj;
  obj.set("dbname", dbname_);
  obj.set("dialect", dialect());
  obj.set("host", host_);
  obj.set("port", port_);
  return obj;
}

// There is no IF EXISTS, so the server reports an error for a table that does not exist.
void MySQL::drop_table(const std::string& table) {
  const auto conn = make_connection();
  mysql_run(conn.get(), "DROP TABLE " + quote(table) + ";");
}

// Each call has its own connection, so session variables, temporary tables and open transactions
// do not carry over to the next call. Statements that depend on each other belong in one text.
void MySQL::execute(const std::string& sql) {
  const auto conn = make_connection();
  mysql_run(conn.get(), sql);
}

Poco::JSON::Object MySQL::get_content(const std::string& table,
                                      std::int32_t draw, std::int32_t start,
                                      std::int32_t length) {
  const auto nrows = get_nrows(table);
  const auto colnames = get_colnames(table);
  return Loading::make_page(
      draw, nrows, colnames.size(), start, length,
      [&](std::int32_t begin, std::int32_t end) -> std::shared_ptr<Iterator> {
        auto sql = MySQLIterator::make_sql(colnames, table, "");
        // Takes off the closing semicolon so that LIMIT can follow, which relies on make_sql
        // ending its text with exactly one. LIMIT takes an offset and a count: rows [20, 30)
        // become "LIMIT 20,10".
        sql.pop_back();
        sql += " LIMIT " + std::to_string(begin) + "," +
               std::to_string(end - begin) + ";";
        return std::make_shared<MySQLIterator>(make_connection(), sql,
                                               time_formats());
      });
}

// LIMIT 0 makes the server describe the columns without sending rows. The names are copied into
// strings, because the pointers inside the returned MYSQL_FIELD records end with the result; only
// their plain values, such as type, may be used afterwards.
std::vector<MYSQL_FIELD> MySQL::probe(const std::string& table,
                                      std::vector<std::string>* names) const {
  const auto conn = make_connection();
  const auto res =
      mysql_run(conn.get(), "SELECT * FROM " + quote(table) + " LIMIT 0;");
  if (!res) {
    throw std::runtime_error("Query returned no result!");
  }
  const auto n = mysql_num_fields(res.get());
  const auto* fields = mysql_fetch_fields(res.get());
  std::vector<MYSQL_FIELD> out(fields, fields + n);
  for (unsigned int i = 0; i < n; ++i) {
    names->emplace_back(fields[i].name, fields[i].name_length);
  }
  return out;
}

std::vector<std::string> MySQL::get_colnames(const std::string& table) const {
  std::vector<std::string> names;
  probe(table, &names);
  return names;
}

// The types come in the table's own column order, whatever colnames holds. They match get_colnames
// by position as long as the table is not altered between the two calls.
std::vector<transpilation::Datatype> MySQL::get_coltypes(
    const std::string& table,
    [[maybe_unused]] const std::vector<std::string>& colnames) const {
  std::vector<std::string> names;
  std::vector<transpilation::Datatype> types;
  for (const auto& field : probe(table, &names)) {
    types.push_back(interpret_field_type(field.type));
  }
  return types;
}

std::int32_t MySQL::get_nrows(const std::string& table) {
  auto it = select({"COUNT(*)"}, table, "");
  return it->end() ? 0 : it->get_int();
}

// SHOW TABLES returns a single column, so each cell read is one table name.
std::vector<std::string> MySQL::list_tables() {
  std::vector<std::string> names;
  auto it = select("SHOW TABLES;");
  while (!it->end()) {
    names.push_back(it->get_string());
  }
  return names;
}

// Loads the reader's lines through prepared multi-row INSERTs. Lines gather in one InsertBatch,
// flush sends it, and a commit follows whenever kRowsPerTransaction rows have been sent. Names are
// checked before the first line is read, so a mismatch leaves the table untouched.
void MySQL::read(const std::string& table, std::uint64_t skip,
                 io::Reader* reader) {
  const auto colnames = get_colnames(table);
  const auto coltypes = get_coltypes(table, colnames);
  Loading::check_colnames(colnames, reader);

  for (std::uint64_t i = 0; i < skip; ++i) {
    reader->next_line();
  }

  const auto ncols = colnames.size();
  // Keeps rows times columns within kMaxPlaceholders: 20 columns allow the full 1000 rows, 100
  // columns only 60000 / 100 = 600. The inner max avoids dividing by zero, the outer one keeps at
  // least one row.
  const auto rows_per_statement = std::max<std::size_t>(
      1, std::min(kMaxRowsPerStatement,
                  kMaxPlaceholders / std::max<std::size_t>(ncols, 1)));

  std::string row = "(";
  for (std::size_t j = 0; j < ncols; ++j) {
    row += j == 0 ? "?" : ",?";
  }
  row += ")";
  std::string head = "INSERT INTO " + quote(table) + " (";
  for (std::size_t j = 0; j < ncols; ++j) {
    head += (j == 0 ? "" : ",") + quote(colnames[j]);
  }
  head += ") VALUES ";

  const auto conn = make_connection();
  // With autocommit on, each INSERT would be committed by itself and a failure could not undo the
  // open group of rows.
  if (mysql_autocommit(conn.get(), 0) != 0) {
    throw std::runtime_error(mysql_error_text(conn.get()));
  }

  // One prepared statement per number of rows (the full one and the last).
  std::map<std::size_t, StmtPtr> statements;
  // Prepares the INSERT for a given number of rows on first use and keeps it for later batches of
  // that size. The map is declared after conn, so the statements are closed before their
  // connection.
  const auto statement_for = [&](const std::size_t nrows) -> MYSQL_STMT* {
    auto& stmt = statements[nrows];
    if (!stmt) {
      stmt.reset(mysql_stmt_init(conn.get()), mysql_stmt_close);
      if (!stmt) {
        throw std::runtime_error(mysql_error_text(conn.get()));
      }
      std::string sql = head;
      for (std::size_t i = 0; i < nrows; ++i) {
        sql += (i == 0 ? "" : ",") + row;
      }
      if (mysql_stmt_prepare(stmt.get(), sql.c_str(), sql.size()) != 0) {
        throw std::runtime_error(stmt_error_text(stmt.get()));
      }
    }
    return stmt.get();
  };

  InsertBatch full(coltypes, rows_per_statement);
  std::size_t in_batch = 0;
  std::uint64_t in_transaction = 0;
  const auto* nulls = Loading::nulls_of(reader);

  const auto flush = [&]() {
    if (in_batch == 0) {
      return;
    }
    auto* stmt = statement_for(in_batch);
    // Binding is repeated for every batch because text buffers may have moved since the last one.
    // The statement reads only its first in_batch * ncols binds, so a short batch ignores the
    // stale rows behind it.
    if (mysql_stmt_bind_param(stmt, full.binds()) != 0 ||
        mysql_stmt_execute(stmt) != 0) {
      throw std::runtime_error(stmt_error_text(stmt));
    }
    in_transaction += in_batch;
    in_batch = 0;
    // Rows committed here stay in the table even if a later line fails.
    if (in_transaction >= kRowsPerTransaction) {
      if (mysql_commit(conn.get()) != 0) {
        throw std::runtime_error(mysql_error_text(conn.get()));
      }
      in_transaction = 0;
    }
  };

  // A failure leaves the open transaction uncommitted; closing the
  // connection rolls it back.
  io::Lines::for_each(
      reader, ncols, skip, [&](const std::vector<std::string>& line) {
        full.set_row(in_batch, line, nulls);
        ++in_batch;
        // A batch also ends where the transaction is full. If 600 rows fit a statement and a
        // transaction held 1000, the batches would be 600 and 400, then a commit. flush resets
        // in_transaction at the limit, so the subtraction cannot go below zero.
        const auto room = std::min<std::uint64_t>(
            rows_per_statement, kRowsPerTransaction - in_transaction);
        if (in_batch >= room) {
          flush();
        }
      });
  flush();
  // Commits the rows sent since the last full transaction; without it they would be rolled back
  // when the connection closes.
  if (mysql_commit(conn.get()) != 0) {
    throw std::runtime_error(mysql_error_text(conn.get()));
  }
}

std::shared_ptr<Iterator> MySQL::select(
    const std::vector<std::string>& colnames, const std::string& table,
    const std::string& where) {
  return std::make_shared<MySQLIterator>(
      make_connection(), MySQLIterator::make_sql(colnames, table, where),
      time_formats());
}

// The SQL is run as given, and the iterator takes over the new connection, so several results can
// be read side by side.
std::shared_ptr<Iterator> MySQL::select(const std::string& sql) {
  return std::make_shared<MySQLIterator>(make_connection(), sql,
                                         time_formats());
}

}  // namespace database
