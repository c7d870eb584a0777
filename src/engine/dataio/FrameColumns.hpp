#ifndef ENGINE_DATAIO_FRAMECOLUMNS_HPP_
#define ENGINE_DATAIO_FRAMECOLUMNS_HPP_

// What the two ways of building a frame from records share (records from a
// line reader, one at a time, and a CSV file parsed on all cores): the
// columns a schema asks for, how one record's fields go into them, the
// notes on fields that did not parse, and the columns' hand-over to the
// frame.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "schema/Schema.hpp"
#include "io/CSVReader.hpp"
#include "io/CSVText.hpp"
#include "io/Lines.hpp"
#include "util/Parser.hpp"
#include "jsonutils/JSON.hpp"
#include "util/Roles.hpp"
#include "multithreading/WorkerPool.hpp"
#include "engine/dataio/FrameBuilder.hpp"

namespace engine {
namespace dataio {

namespace roles = util::roles;

using containers::DataFrame;
using containers::Encoding;
using Int = DataFrame::Int;
using Float = DataFrame::Float;

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

inline double parse_double(std::string_view field) {
  const auto [value, ok] = util::Parser::to_double(field);
  return ok ? value : nan_value;
}

/// The fields of one column of numbers or time stamps that were not empty,
/// not a null word and still did not parse: read as NaN, and reported.
struct Unparsed {
  std::size_t parsed = 0;
  std::size_t count = 0;
  /// Where the first one stands: the file and the line an editor shows.
  std::string source;
  std::size_t line = 0;
  std::string value;

  void add(const Unparsed& other, const std::string& _source,
           const std::size_t line_offset) {
    parsed += other.parsed;
    if (other.count > 0 && count == 0) {
      source = _source;
      line = line_offset + other.line;
      value = other.value;
    }
    count += other.count;
  }
};

/// The value of a field for a column of numbers, noted in *u.
template <class Parse>
double noted(std::string_view field, std::size_t line, Unparsed* u,
             const Parse& parse) {
  const auto [value, ok] = parse(field);
  if (ok) {
    ++u->parsed;
    return value;
  }
  auto trimmed = field;
  while (!trimmed.empty() &&
         (trimmed.front() == ' ' || trimmed.front() == '\t')) {
    trimmed.remove_prefix(1);
  }
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t' ||
                              trimmed.back() == '\r')) {
    trimmed.remove_suffix(1);
  }
  if (!strings::String::parse_null(trimmed).is_null()) {
    if (u->count++ == 0) {
      u->line = line;
      u->value = std::string(field);
    }
  }
  return nan_value;
}

inline Encoding& require(const std::shared_ptr<Encoding>& encoding) {
  if (!encoding) {
    throw std::runtime_error("The data frame has no encoding.");
  }
  return *encoding;
}

/// Categorical columns (and join keys): each text replaced by its code.
inline void int_columns_from_json(const Poco::JSON::Object& obj,
                                  const std::vector<std::string>& names,
                                  const std::string& role, Encoding* encoding,
                                  DataFrame* df) {
  if (!encoding && !names.empty()) {
    throw std::runtime_error("The data frame has no encoding.");
  }
  for (const auto& name : names) {
    const auto arr = jsonutils::JSON::get_array(obj, name);
    DataFrame::IntColumn col(df->pool(), arr->size());
    for (std::size_t i = 0; i < arr->size(); ++i) {
      // A JSON null is the null category.
      const auto element = arr->get(static_cast<unsigned int>(i));
      col[i] = element.isEmpty() ? (*encoding)[strings::String()]
                                 : (*encoding)[element.convert<std::string>()];
    }
    col.set_name(name);
    df->add_int_column(col, role);
  }
}

/// Element `i` of column `name` as a number; a value that is none is an
/// error that names the column, the row and the value.
inline double json_number(const Poco::Dynamic::Var& element,
                          const std::string& name, std::size_t i) {
  try {
    return element.convert<double>();
  } catch (const std::exception&) {
    const auto text = element.isString()
                          ? "'" + element.extract<std::string>() + "'"
                          : std::string("a value of another type");
    throw std::runtime_error("Column '" + name + "', row " +
                             std::to_string(i + 1) + ": " + text +
                             " is not a number.");
  }
}

/// Numbers and texts (targets may be missing).
inline void columns_from_json(const Poco::JSON::Object& obj,
                              const std::vector<std::string>& names,
                              const std::string& role, DataFrame* df) {
  for (const auto& name : names) {
    if (role == roles::target && !obj.has(name)) {
      continue;
    }
    const auto arr = jsonutils::JSON::get_array(obj, name);
    if (role == roles::text || role == roles::unused_string) {
      DataFrame::StringColumn col(df->pool());
      for (std::size_t i = 0; i < arr->size(); ++i) {
        // A JSON null is the null text.
        const auto element = arr->get(static_cast<unsigned int>(i));
        col.push_back(element.isEmpty()
                          ? strings::String()
                          : strings::String(element.convert<std::string>()));
      }
      col.set_name(name);
      df->add_string_column(col, role);
    } else {
      DataFrame::FloatColumn col(df->pool(), arr->size());
      for (std::size_t i = 0; i < arr->size(); ++i) {
        // JSON has no NaN: a missing number is sent as null.
        const auto& element = arr->get(static_cast<unsigned int>(i));
        col[i] = element.isEmpty() ? nan_value : json_number(element, name, i);
      }
      col.set_name(name);
      df->add_float_column(col, role);
    }
  }
}

/// Time stamps: texts read with the formats, numbers taken as seconds.
inline void time_stamps_from_json(const Poco::JSON::Object& obj,
                                  const std::vector<std::string>& names,
                                  const std::vector<std::string>& time_formats,
                                  DataFrame* df) {
  for (const auto& name : names) {
    const auto arr = jsonutils::JSON::get_array(obj, name);
    DataFrame::FloatColumn col(df->pool(), arr->size());
    for (std::size_t i = 0; i < arr->size(); ++i) {
      const auto& element = arr->get(static_cast<unsigned int>(i));
      if (element.isEmpty()) {
        col[i] = nan_value;
        continue;
      }
      if (!element.isString()) {
        col[i] = json_number(element, name, i);
        continue;
      }
      const auto text = element.extract<std::string>();
      const auto [value, ok] = util::Parser::to_time_stamp(text, time_formats);
      if (ok) {
        col[i] = value;
        continue;
      }
      const auto [seconds, is_number] = util::Parser::to_double(text);
      if (!is_number) {
        std::string formats;
        for (const auto& f : time_formats) {
          formats += (formats.empty() ? "" : ", ") + ("'" + f + "'");
        }
        throw std::runtime_error(
            "Column '" + name + "', row " + std::to_string(i + 1) + ": '" +
            text + "' is no time stamp in " +
            (formats.empty() ? std::string("any of the formats given (none)")
                             : "the formats " + formats) +
            ". Send seconds since 1970-01-01 or time stamps in one of the "
            "time formats.");
      }
      col[i] = seconds;
    }
    col.set_name(name);
    df->add_float_column(col, roles::time_stamp);
  }
}

/// The values one byte range of a CSV text gave, in memory, in the order
/// of the frame's roles.
struct RangeColumns {
  explicit RangeColumns(const schema::Schema& schema)
      : categoricals(schema.categorical_.size()),
        join_keys(schema.join_keys_.size()),
        numericals(schema.numerical_.size()),
        targets(schema.targets_.size()),
        text(schema.text_.size()),
        time_stamps(schema.time_stamps_.size()),
        unused_floats(schema.unused_floats_.size()),
        unused_strings(schema.unused_strings_.size()),
        unparsed(schema.numerical_.size() + schema.targets_.size() +
                 schema.time_stamps_.size()) {}

  std::vector<std::vector<Int>> categoricals;
  std::vector<std::vector<Int>> join_keys;
  std::vector<std::vector<Float>> numericals;
  std::vector<std::vector<Float>> targets;
  std::vector<std::vector<strings::String>> text;
  std::vector<std::vector<Float>> time_stamps;
  std::vector<std::vector<Float>> unused_floats;
  std::vector<std::vector<strings::String>> unused_strings;
  /// Numericals, targets and time stamps, in that order.
  std::vector<Unparsed> unparsed;
};

template <class ColumnType>
std::vector<ColumnType> make_columns(
    const std::vector<std::string>& names,
    const std::shared_ptr<memmap::Pool>& pool) {
  std::vector<ColumnType> columns;
  columns.reserve(names.size());
  for (const auto& name : names) {
    columns.emplace_back(pool);
    columns.back().set_name(name);
  }
  return columns;
}

/// The columns of the frame a load builds, in the order of the frame's
/// roles. They live where the frame keeps its data: on its pool when it has
/// one, so that a load never holds its whole data in memory.
struct FrameColumns {
  FrameColumns(const schema::Schema& schema,
               const std::shared_ptr<memmap::Pool>& pool)
      : categoricals(
            make_columns<DataFrame::IntColumn>(schema.categorical_, pool)),
        join_keys(make_columns<DataFrame::IntColumn>(schema.join_keys_, pool)),
        numericals(
            make_columns<DataFrame::FloatColumn>(schema.numerical_, pool)),
        targets(make_columns<DataFrame::FloatColumn>(schema.targets_, pool)),
        text(make_columns<DataFrame::StringColumn>(schema.text_, pool)),
        time_stamps(
            make_columns<DataFrame::FloatColumn>(schema.time_stamps_, pool)),
        unused_floats(
            make_columns<DataFrame::FloatColumn>(schema.unused_floats_, pool)),
        unused_strings(make_columns<DataFrame::StringColumn>(
            schema.unused_strings_, pool)),
        unparsed(schema.numerical_.size() + schema.targets_.size() +
                 schema.time_stamps_.size()) {}

  std::vector<DataFrame::IntColumn> categoricals;
  std::vector<DataFrame::IntColumn> join_keys;
  std::vector<DataFrame::FloatColumn> numericals;
  std::vector<DataFrame::FloatColumn> targets;
  std::vector<DataFrame::StringColumn> text;
  std::vector<DataFrame::FloatColumn> time_stamps;
  std::vector<DataFrame::FloatColumn> unused_floats;
  std::vector<DataFrame::StringColumn> unused_strings;
  /// Numericals, targets and time stamps, in that order.
  std::vector<Unparsed> unparsed;
  /// The file being read, for the report of unparsed fields.
  std::string source;

  /// Applies f to every column.
  template <class F>
  void for_each(const F& f) {
    for (auto& v : categoricals) f(v);
    for (auto& v : join_keys) f(v);
    for (auto& v : numericals) f(v);
    for (auto& v : targets) f(v);
    for (auto& v : text) f(v);
    for (auto& v : time_stamps) f(v);
    for (auto& v : unused_floats) f(v);
    for (auto& v : unused_strings) f(v);
  }

  /// The rows loaded so far.
  std::size_t nrows() {
    std::size_t rows = 0;
    for_each([&rows](const auto& c) { rows = c.nrows(); });
    return rows;
  }
};

/// Appends one record's values to the columns. `field(k)` is the text of
/// the k-th loaded column (in the order of concat_colnames);
/// `category(text)` and `join_key(text)` give the codes of the texts.
template <class Field, class Category, class JoinKey, class ColumnsType>
void append_record(const Field& field, const Category& category,
                   const JoinKey& join_key,
                   const std::vector<std::string>& time_formats,
                   std::size_t line, ColumnsType* c) {
  std::size_t k = 0;
  std::size_t u = 0;
  const auto number = [](std::string_view f) {
    return util::Parser::to_double(f);
  };
  const auto time_stamp = [&time_formats](std::string_view f) {
    const auto stamp = util::Parser::to_time_stamp(f, time_formats);
    return stamp.second ? stamp : util::Parser::to_double(f);
  };
  for (auto& v : c->categoricals) {
    v.push_back(category(std::string_view(field(k++))));
  }
  for (auto& v : c->join_keys) {
    v.push_back(join_key(std::string_view(field(k++))));
  }
  for (auto& v : c->numericals) {
    v.push_back(noted(field(k++), line, &c->unparsed[u++], number));
  }
  for (auto& v : c->targets) {
    v.push_back(noted(field(k++), line, &c->unparsed[u++], number));
  }
  for (auto& v : c->text) {
    v.push_back(strings::String::parse_null(field(k++)));
  }
  for (auto& v : c->time_stamps) {
    v.push_back(noted(field(k++), line, &c->unparsed[u++], time_stamp));
  }
  for (auto& v : c->unused_floats) {
    v.push_back(parse_double(field(k++)));
  }
  for (auto& v : c->unused_strings) {
    v.push_back(strings::String::parse_null(field(k++)));
  }
}

/// Which field of a record feeds which loaded column.
inline std::vector<std::size_t> field_positions(
    const std::vector<std::string>& colnames, const std::string& source_name,
    const schema::Schema& schema) {
  const auto loaded = DataFrame::concat_colnames(schema);
  std::vector<std::size_t> positions;
  positions.reserve(loaded.size());
  for (const auto& name : loaded) {
    std::size_t pos = 0;
    while (pos < colnames.size() && colnames[pos] != name) {
      ++pos;
    }
    if (pos == colnames.size()) {
      throw std::runtime_error("'" + source_name +
                               "' contains no column named '" + name + "'.");
    }
    positions.push_back(pos);
  }
  return positions;
}

/// The frame of the filled columns, in place of `df`.
inline void store_columns(FrameColumns* c, DataFrame* df) {
  auto result = df->make_empty(df->name());
  const auto add_ints = [&result](std::vector<DataFrame::IntColumn>* columns,
                                  const std::string& role) {
    for (const auto& col : *columns) {
      result.add_int_column(col, role);
    }
  };
  const auto add_floats = [&result](
                              std::vector<DataFrame::FloatColumn>* columns,
                              const std::string& role) {
    for (const auto& col : *columns) {
      result.add_float_column(col, role);
    }
  };
  const auto add_strings = [&result](
                               std::vector<DataFrame::StringColumn>* columns,
                               const std::string& role) {
    for (const auto& col : *columns) {
      result.add_string_column(col, role);
    }
  };
  add_ints(&c->categoricals, roles::categorical);
  add_ints(&c->join_keys, roles::join_key);
  add_floats(&c->numericals, roles::numerical);
  add_floats(&c->targets, roles::target);
  add_strings(&c->text, roles::text);
  add_floats(&c->time_stamps, roles::time_stamp);
  add_floats(&c->unused_floats, roles::unused_float);
  add_strings(&c->unused_strings, roles::unused_string);
  result.check_plausibility();

  *df = std::move(result);
}

/// The text that names a record of another number of fields.
inline std::string corrupted_line(std::size_t line, std::size_t expected,
                                  std::size_t seen) {
  return "Corrupted line: " + std::to_string(line) + ". Expected " +
         std::to_string(expected) + " fields, saw " + std::to_string(seen) +
         ".";
}

/// Loads one CSV file without a line limit: the file is read in windows of
/// whole lines, each parsed on all cores.
void csv_file_on_all_cores(
    const std::optional<std::vector<std::string>>& given_colnames,
    const std::string& fname, const char quotechar, const char sep,
    unsigned long skip, const std::vector<std::string>& time_formats,
    const schema::Schema& schema, const CorruptedLines corrupted, DataFrame* df,
    FrameColumns* columns);

}  // namespace dataio
}  // namespace engine

#endif  // ENGINE_DATAIO_FRAMECOLUMNS_HPP_
