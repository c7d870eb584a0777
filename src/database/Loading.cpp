// What the server connectors share: loading lines, serving pages.

#include "database/Loading.hpp"

#include <Poco/JSON/Array.h>

#include <charconv>
#include <stdexcept>

#include "database/NullAware.hpp"
#include "util/Paging.hpp"
#include "extconn/S3.hpp"
#include "io/Lines.hpp"
#include "util/Parser.hpp"

namespace database {

// Lines are loaded by position, so the names must match in order too. The counts are compared
// first, which lets the loop index both lists with one counter.
void Loading::check_colnames(const std::vector<std::string>& _table_colnames,
                             io::Reader* _reader) {
  const auto reader_colnames = _reader->colnames();
  if (reader_colnames.size() != _table_colnames.size()) {
    throw std::runtime_error("Wrong number of columns. Expected " +
                             std::to_string(_table_colnames.size()) + ", saw " +
                             std::to_string(reader_colnames.size()) + ".");
  }
  for (size_t i = 0; i < _table_colnames.size(); ++i) {
    if (reader_colnames[i] != _table_colnames[i]) {
      throw std::runtime_error(
          "Column " + std::to_string(i + 1) + " has wrong name. Expected '" +
          _table_colnames[i] + "', saw '" + reader_colnames[i] + "'.");
    }
  }
}

// Gives a null pointer for a reader that is not NullAware, which is_null takes as "no field is
// NULL". Otherwise the pointer leads into the reader itself: it must not outlive the reader, and
// the flags change with the next line read.
const std::vector<bool>* Loading::nulls_of(const io::Reader* _reader) {
  const auto* aware = dynamic_cast<const NullAware*>(_reader);
  return aware ? &aware->nulls() : nullptr;
}

bool Loading::number_text(const std::string& _field,
                          const transpilation::Datatype _type,
                          std::string* _out) {
  if (_type == transpilation::Datatype::integer) {
    const auto text = util::Parser::trim(_field);
    std::int64_t v = 0;
    const auto* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), last, v);
    // The number must fill the whole trimmed text: "007" gives "7", while "12abc" stops at "a" and
    // goes on to to_int. Staying in 64-bit integers keeps 9007199254740993 exact, which a double
    // would round.
    if (!text.empty() && ec == std::errc() && ptr == last) {
      *_out = std::to_string(v);
      return true;
    }
    const auto [i, ok] = util::Parser::to_int(_field);
    if (ok) {
      *_out = std::to_string(i);
    }
    return ok;
  }
  // Every type but integer is read as a double, so callers ask only for number columns.
  const auto [d, ok] = util::Parser::to_double(_field);
  if (ok) {
    *_out = util::Parser::to_precise_string(d);
  }
  return ok;
}

Poco::JSON::Object Loading::make_page(
    const std::int32_t _draw, const std::int32_t _nrows,
    const std::size_t _ncols, const std::int32_t _start,
    const std::int32_t _length,
    const std::function<std::shared_ptr<Iterator>(std::int32_t, std::int32_t)>&
        _select) {
  Poco::JSON::Object obj;
  obj.set("draw", _draw);
  obj.set("recordsTotal", _nrows);
  obj.set("recordsFiltered", _nrows);
  Poco::JSON::Array::Ptr data = new Poco::JSON::Array();
  if (_nrows > 0) {
    util::check_page(_start, _length, static_cast<std::uint64_t>(_nrows));
    // The sum is taken in 64 bits because _start + _length can exceed 32. With _start 95, _length
    // 10 and 100 rows, end is 100 and the page has five rows.
    const auto end = static_cast<std::int32_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(_start) + _length, _nrows));
    if (end > _start) {
      auto it = _select(_start, end);
      // The table may have shrunk since _nrows was counted, so the iterator's own end stops the
      // loop as well. The query must yield exactly _ncols columns, or cells slip into neighbouring
      // rows.
      for (auto row = _start; row < end && !it->end(); ++row) {
        Poco::JSON::Array::Ptr cells = new Poco::JSON::Array();
        for (size_t j = 0; j < _ncols; ++j) {
          cells->add(it->get_string());
        }
        data->add(cells);
      }
    }
  }
  obj.set("data", data);
  return obj;
}

std::string Loading::scrub(std::string _text, const std::string& _secret) {
  // An empty secret would match at every position and the loop would never end.
  if (_secret.empty()) {
    return _text;
  }
  size_t p = 0;
  while ((p = _text.find(_secret, p)) != std::string::npos) {
    _text.replace(p, _secret.size(), "***");
    // Steps past the stars just written; otherwise a secret such as "*" would be found again in
    // its own replacement forever.
    p += 3;
  }
  return _text;
}

void Loading::send_in_batches(
    io::Reader* _reader, const std::size_t _ncols, const std::uint64_t _skip,
    const std::size_t _batch_rows,
    const std::function<void(char** _cells, std::size_t _rows)>& _send) {
  for (std::uint64_t i = 0; i < _skip; ++i) {
    _reader->next_line();
  }

  // Fetched once for the whole load: the flags are read through the pointer after each line, so
  // the reader must keep them in the same vector, as DatabaseReader does.
  const auto* nulls = nulls_of(_reader);

  // The cells of one batch, row-major; a null cell is SQL NULL.
  std::vector<extconn::OwnedText> batch;
  std::size_t rows = 0;

  // The pointers are only borrowed from batch, which frees the texts right after _send returns.
  // _send must therefore be done with them, or have copied them, by then.
  const auto send = [&]() {
    if (rows == 0) {
      return;
    }
    std::vector<char*> ptrs;
    ptrs.reserve(batch.size());
    for (auto& cell : batch) {
      ptrs.push_back(cell.get());
    }
    _send(ptrs.data(), rows);
    batch.clear();
    rows = 0;
  };

  io::Lines::for_each(_reader, _ncols, _skip,
                      [&](const std::vector<std::string>& line) {
                        auto cells = extconn::Helpers::to_vec(line);
                        for (size_t j = 0; j < _ncols; ++j) {
                          // DatabaseReader writes the text "NULL" for such a field; without the
                          // reset that word would be loaded as ordinary text.
                          if (is_null(nulls, j)) {
                            (*cells)[j].reset();
                          }
                          batch.push_back(std::move((*cells)[j]));
                        }
                        if (++rows == _batch_rows) {
                          send();
                        }
                      });
  // Sends the rows left over: 2500 rows in batches of 1000 go out as 1000, 1000 and, here, 500.
  send();
}

std::string Loading::select_sql(
    const std::vector<std::string>& _colnames, const std::string& _quoted_table,
    const std::function<std::string(const std::string&)>& _quote_column,
    const std::string& _where) {
  std::string sql = "SELECT ";
  for (size_t i = 0; i < _colnames.size(); ++i) {
    if (i > 0) {
      sql += ", ";
    }
    sql +=
        _colnames[i] == "COUNT(*)" ? _colnames[i] : _quote_column(_colnames[i]);
  }
  sql += " FROM " + _quoted_table;
  // The condition goes into the statement as it is, so the caller does any quoting inside it.
  if (!_where.empty()) {
    sql += " WHERE " + _where;
  }
  return sql + ";";
}

}  // namespace database
