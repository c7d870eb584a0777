#ifndef DATABASE_LOADING_HPP_
#define DATABASE_LOADING_HPP_

// What the server connectors share: loading lines, serving pages.

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/Iterator.hpp"
#include "transpilation/Datatype.hpp"
#include "io/Reader.hpp"

namespace database {

/// What the server connectors share when they load lines and serve pages.
struct Loading {
  /// Throws when the reader's column names differ from the table's, in
  /// number or at a position (counted from 1); names compare byte for byte.
  static void check_colnames(const std::vector<std::string>& _table_colnames,
                             io::Reader* _reader);

  /// The NULL flags of the reader's last line, when the reader tells them.
  static const std::vector<bool>* nulls_of(const io::Reader* _reader);

  /// Whether field _i of the last line is NULL by the reader's flags.
  static bool is_null(const std::vector<bool>* _nulls, std::size_t _i) {
    return _nulls && _i < _nulls->size() && (*_nulls)[_i];
  }

  /// The field as it goes into a number column: the number's shortest
  /// round-trip text (64-bit integers kept whole), or nothing when it does
  /// not read as a number of that type.
  static bool number_text(const std::string& _field,
                          transpilation::Datatype _type, std::string* _out);

  /// The page record of a table of _nrows rows: "draw", "recordsTotal",
  /// "recordsFiltered" and "data", the rows from _start on, at most
  /// _length of them, read as texts from the iterator that _select makes
  /// for rows [begin, end).
  static Poco::JSON::Object make_page(
      std::int32_t _draw, std::int32_t _nrows, std::size_t _ncols,
      std::int32_t _start, std::int32_t _length,
      const std::function<std::shared_ptr<Iterator>(std::int32_t,
                                                    std::int32_t)>& _select);

  /// Skips _skip lines of the reader, then hands the remaining lines to
  /// _send in batches of at most _batch_rows rows: the cells row-major (a
  /// null pointer for a NULL field) and the number of rows. An empty batch
  /// is never sent.
  static void send_in_batches(
      io::Reader* _reader, std::size_t _ncols, std::uint64_t _skip,
      std::size_t _batch_rows,
      const std::function<void(char** _cells, std::size_t _rows)>& _send);

  /// SELECT <columns> FROM <table> [WHERE <condition>]; with every column
  /// name quoted by _quote_column except "COUNT(*)", which stays bare.
  /// _quoted_table is quoted already.
  static std::string select_sql(
      const std::vector<std::string>& _colnames,
      const std::string& _quoted_table,
      const std::function<std::string(const std::string&)>& _quote_column,
      const std::string& _where);

  /// _text with every occurrence of _secret replaced by "***", so that a
  /// client library's message never carries a password.
  static std::string scrub(std::string _text, const std::string& _secret);
};

}  // namespace database

#endif  // DATABASE_LOADING_HPP_
