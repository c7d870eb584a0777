// The iterator over the rows of a prepared SQLite statement.

#include "database/Sqlite3Iterator.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "database/Loading.hpp"
#include "database/TimeStamps.hpp"
#include "io/StatementMaker.hpp"
#include "util/Parser.hpp"

namespace database {
namespace {

// Reads the result of one prepared statement field by field, from left to right and row by row.
// The constructor takes a read guard, prepares the SQL and steps to the first row, so end_ is
// right before anything is read. Each getter checks end_, converts the current field and then
// calls advance, which steps to the next row after the last column. The guard lives as long as the
// iterator, so writers on the same lock have to wait for it. The timeout here is given to that
// guard.
constexpr auto kTimeout = std::chrono::milliseconds(1000);

std::string column_text(sqlite3_stmt* stmt, int col) {
  const auto* text =
      reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  if (!text) {
    return "";
  }
  // The length is asked for after the text, so it counts the bytes of the converted text. Using it
  // keeps zero bytes inside the value.
  return std::string(text,
                     static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
}

/// The field as a floating-point number: numbers as they are, texts read by
/// _from_text, NULL and everything else NaN.
template <class FromTextType>
double number_of(sqlite3_stmt* stmt, int col, const FromTextType& _from_text) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      // Integers beyond 2^53 are rounded: 9007199254740993 becomes 9007199254740992.
      return sqlite3_column_double(stmt, col);
    case SQLITE_TEXT:
      return _from_text(column_text(stmt, col));
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}

/// Whether the number is finite and within the range of 32-bit integers.
bool fits_int32(double v) {
  // Has to hold before a cast to a 32-bit integer, which is undefined for values out of range. NaN
  // and the infinities fail the first test.
  return std::isfinite(v) && v >= std::numeric_limits<std::int32_t>::min() &&
         v <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

// Compiles only the first statement in sql. Text that holds just blanks or comments is no error
// for SQLite and gives an empty pointer, which callers have to expect. It takes no guard itself.
Sqlite3Stmt prepare_statement(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  const auto rc = sqlite3_prepare_v2(
      db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
  Sqlite3Stmt stmt(raw);
  if (rc != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  return stmt;
}

Sqlite3Iterator::Sqlite3Iterator(
    const std::shared_ptr<sqlite3>& db, const std::string& sql,
    const fct::Ref<multithreading::ReadWriteLock>& lock,
    const std::vector<std::string>& time_formats)
    : db_(db), time_formats_(time_formats) {
  // Taken before the handle is used, so no writer holding the same lock can run while the
  // statement is prepared or stepped.
  read_lock_.emplace(lock, kTimeout);
  stmt_ = prepare_statement(db_.get(), sql);
  if (!stmt_) {
    throw std::runtime_error("The query holds no SQL statement.");
  }
  num_cols_ = sqlite3_column_count(stmt_.get());
  step();
}

Sqlite3Iterator::Sqlite3Iterator(
    const std::shared_ptr<sqlite3>& db,
    const std::vector<std::string>& colnames,
    const fct::Ref<multithreading::ReadWriteLock>& lock,
    const std::vector<std::string>& time_formats, const std::string& table,
    const std::string& where)
    : Sqlite3Iterator(db, make_sql(colnames, table, where), lock,
                      time_formats) {}

Sqlite3Iterator::~Sqlite3Iterator() {
  // The statement is finalized while the guard is still held, because that too works on the shared
  // handle.
  stmt_.reset();
  read_lock_.reset();
}

std::string Sqlite3Iterator::make_sql(const std::vector<std::string>& colnames,
                                      const std::string& table,
                                      const std::string& where) {
  return Loading::select_sql(
      colnames, io::StatementMaker::quote(table, "\"", "\""),
      [](const std::string& name) {
        return io::StatementMaker::quote(name, "\"", "\"");
      },
      where);
}

// Works after the last row as well, since the names belong to the statement and not to a row.
std::vector<std::string> Sqlite3Iterator::colnames() const {
  std::vector<std::string> names;
  for (int i = 0; i < num_cols_; ++i) {
    const auto* name = sqlite3_column_name(stmt_.get(), i);
    names.emplace_back(name ? name : "");
  }
  return names;
}

void Sqlite3Iterator::step() {
  const auto rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) {
    // A row without columns counts as the end, as there is no field a getter could read.
    end_ = num_cols_ == 0;
    return;
  }
  // Set before the throw, so after a failed step the getters report the end and do not read a row
  // that is not there.
  end_ = true;
  if (rc != SQLITE_DONE) {
    throw std::runtime_error(sqlite3_errmsg(db_.get()));
  }
}

void Sqlite3Iterator::check_end() const {
  if (end_) {
    throw std::runtime_error("End of table!");
  }
}

// Must come after the value has been copied out, because a step makes the current row's texts
// invalid. With three columns colnum_ goes 0, 1, 2 and back to 0 with a step.
void Sqlite3Iterator::advance() {
  if (++colnum_ >= num_cols_) {
    colnum_ = 0;
    step();
  }
}

double Sqlite3Iterator::get_double() {
  check_end();
  const auto value =
      number_of(stmt_.get(), colnum_, [](const std::string& text) {
        const auto [v, ok] = util::Parser::to_double(text);
        return ok ? v : std::numeric_limits<double>::quiet_NaN();
      });
  advance();
  return value;
}

// An integer out of range throws and leaves the position on that field. REAL and text numbers are
// cut toward zero, so 2.9 gives 2 and -2.9 gives -2. NULL, blobs, unreadable text and other
// numbers out of range give 0.
std::int32_t Sqlite3Iterator::get_int() {
  check_end();
  auto* stmt = stmt_.get();
  std::int32_t value = 0;
  switch (sqlite3_column_type(stmt, colnum_)) {
    case SQLITE_INTEGER: {
      const auto v = sqlite3_column_int64(stmt, colnum_);
      if (v < std::numeric_limits<std::int32_t>::min() ||
          v > std::numeric_limits<std::int32_t>::max()) {
        throw std::runtime_error("The value " + std::to_string(v) +
                                 " does not fit into a 32-bit integer.");
      }
      value = static_cast<std::int32_t>(v);
      break;
    }
    case SQLITE_FLOAT: {
      const auto v = sqlite3_column_double(stmt, colnum_);
      if (fits_int32(v)) {
        value = static_cast<std::int32_t>(v);
      }
      break;
    }
    case SQLITE_TEXT: {
      const auto text = column_text(stmt, colnum_);
      const auto [i, ok] = util::Parser::to_int(text);
      if (ok) {
        value = i;
      } else {
        const auto [d, dok] = util::Parser::to_double(text);
        if (dok && fits_int32(d)) {
          value = static_cast<std::int32_t>(d);
        }
      }
      break;
    }
    default:
      break;
  }
  advance();
  return value;
}

// NULL comes out as the text "NULL", just like a stored text of that spelling; get_optional_string
// tells the two apart.
std::string Sqlite3Iterator::get_string() {
  check_end();
  auto* stmt = stmt_.get();
  std::string value;
  switch (sqlite3_column_type(stmt, colnum_)) {
    case SQLITE_NULL:
      value = "NULL";
      break;
    case SQLITE_FLOAT:
      // SQLite's own text of a REAL keeps only 15 digits.
      value =
          util::Parser::to_precise_string(sqlite3_column_double(stmt, colnum_));
      break;
    default:
      value = column_text(stmt, colnum_);
      break;
  }
  advance();
  return value;
}

std::optional<std::string> Sqlite3Iterator::get_optional_string() {
  check_end();
  if (sqlite3_column_type(stmt_.get(), colnum_) == SQLITE_NULL) {
    // Moves on here because get_string, which does so for the other values, is not called.
    advance();
    return std::nullopt;
  }
  return get_string();
}

// Numbers are returned as stored; only texts are read with the time formats. NULL and blobs give
// NaN.
double Sqlite3Iterator::get_time_stamp() {
  check_end();
  const auto value =
      number_of(stmt_.get(), colnum_, [this](const std::string& text) {
        return TimeStamps::from_text(text, time_formats_);
      });
  advance();
  return value;
}

}  // namespace database
