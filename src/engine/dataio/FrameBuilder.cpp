// Building data frames from line readers (CSV files) and JSON objects.

#include "engine/dataio/FrameBuilder.hpp"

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
#include "engine/dataio/FrameColumns.hpp"

namespace engine {
namespace dataio {

namespace {

/// Appends the lines of the reader, after skipping `skip`, to the columns.
void reader_into(io::Reader* reader, const std::string& source_name,
                 unsigned long skip,
                 const std::vector<std::string>& time_formats,
                 const schema::Schema& schema, DataFrame* df,
                 FrameColumns* columns) {
  // The names must be asked for before any line is read, because StrictReader learns the expected
  // width in colnames().
  const auto colnames = reader->colnames();

  const auto positions = field_positions(colnames, source_name, schema);

  auto& categories = require(df->categories());
  auto& join_keys_encoding = require(df->join_keys_encoding());

  // Stops early when the source has fewer lines than `skip`: with 3 lines and a skip of 5 it ends
  // after 3, and no row is left to append.
  for (unsigned long i = 0; i < skip && !reader->eof(); ++i) {
    reader->next_line();
  }

  io::Lines::for_each(
      reader, colnames.size(), 0, [&](const std::vector<std::string>& line) {
        append_record(
            [&](std::size_t k) -> const std::string& {
              // k counts the schema's columns and positions[k] is the place in the line: if
              // positions[0] is 2, the first schema column is taken from the third field.
              return line[positions[k]];
            },
            [&](std::string_view text) { return categories[text]; },
            [&](std::string_view text) { return join_keys_encoding[text]; },
            time_formats, reader->line_number(), columns);
      });
}

/// The warnings on fields of numbers and time stamps that did not parse,
/// and the error of the first column that has such fields and no value
/// that parsed.
CsvParseReport report_unparsed(const schema::Schema& schema,
                               const FrameColumns& columns) {
  // The names are lined up with columns.unparsed by index, so the order numerical, targets, time
  // stamps has to match the order of that list.
  std::vector<std::string> names = schema.numerical_;
  names.insert(names.end(), schema.targets_.begin(), schema.targets_.end());
  std::vector<bool> is_time(names.size(), false);
  names.insert(names.end(), schema.time_stamps_.begin(),
               schema.time_stamps_.end());
  // resize() fills only the entries it adds: two numericals, one target and one time stamp give
  // false, false, false, true.
  is_time.resize(names.size(), true);

  CsvParseReport report;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // at() throws if the list is shorter than the names, rather than reading past its end.
    const auto& u = columns.unparsed.at(i);
    if (u.count == 0) {
      continue;
    }
    const std::string what =
        is_time[i] ? "a time stamp of the given time formats or a number"
                   : "a number";
    const std::string where = "'" + u.value + "' on line " +
                              std::to_string(u.line) + " of '" + u.source + "'";
    // Only the first column without a parsed value becomes the error, and it gets no warning
    // besides. Later columns of that kind find error_ already set and fall through to the warning
    // below.
    if (u.parsed == 0 && report.error_.empty()) {
      report.error_ =
          "Column '" + names[i] + "': no value is " + what + " (" +
          std::to_string(u.count) + (u.count == 1 ? " value" : " values") +
          ", the first " + where +
          "). Load the column with another role or give the formats its "
          "values have.";
      continue;
    }
    const auto count = std::to_string(u.count) +
                       (u.count == 1 ? " value is not " : " values are not ");
    report.warnings_.push_back("Column '" + names[i] + "': " + count + what +
                               ", read as NaN; the first is " + where + ".");
  }
  return report;
}

}  // namespace

// Besides passing the names on, this records the width next_line() checks against. Until it has
// run, num_fields_ is 0 and any non-empty line past the skipped ones would be refused.
std::vector<std::string> StrictReader::colnames() {
  auto names = reader_->colnames();
  num_fields_ = names.size();
  return names;
}

std::vector<std::string> StrictReader::next_line() {
  auto line = reader_->next_line();
  // A skipped record is still read and returned, only its width goes unchecked. The count drops
  // once per call, so it must equal the number of lines the caller passes over, as it does in
  // from_csv().
  if (skip_ > 0) {
    --skip_;
    return line;
  }
  // An empty vector passes, as it stands for no record; with a header of 3 fields, a record of 2
  // or 4 throws.
  if (!line.empty() && line.size() != num_fields_) {
    throw std::runtime_error(
        corrupted_line(reader_->line_number(), num_fields_, line.size()));
  }
  return line;
}

// The function-local static is built on the first call and shared by the whole process; callers
// get a reference, so a change holds for later loads.
CSVChunking& csv_chunking() {
  static CSVChunking chunking;
  return chunking;
}

void from_reader(const std::shared_ptr<io::Reader>& reader,
                 const std::string& source_name, unsigned long skip,
                 const std::vector<std::string>& time_formats,
                 const schema::Schema& schema, DataFrame* df) {
  // Rows collect in separate columns and reach the frame only through store_columns(), so an
  // exception while reading leaves the frame's columns as they were.
  FrameColumns columns(schema, df->pool());
  reader_into(reader.get(), source_name, skip, time_formats, schema, df,
              &columns);
  store_columns(&columns, df);
}

CsvParseReport from_csv(const std::optional<std::vector<std::string>>& colnames,
                        const std::vector<std::string>& fnames,
                        const std::string& quotechar, const std::string& sep,
                        unsigned long num_lines_read, unsigned long skip,
                        const std::vector<std::string>& time_formats,
                        const schema::Schema& schema, DataFrame* df,
                        const CorruptedLines corrupted) {
  // Both texts are checked before a file is opened, since only their first characters are passed
  // on.
  if (quotechar.size() != 1) {
    throw std::runtime_error(
        "The quotechar must contain exactly one character!");
  }
  if (sep.size() != 1) {
    throw std::runtime_error(
        "The separator must contain exactly one character!");
  }

  // Zero means no limit. Otherwise the limit counts raw lines, so skipped lines and, when no names
  // are given, the header line are added: 100 lines with a skip of 5 make 106, or 105 with given
  // names. The cast comes first so that the sum is formed in 64 bits.
  std::uint64_t limit = 0;
  if (num_lines_read > 0) {
    limit =
        static_cast<std::uint64_t>(num_lines_read) + skip + (colnames ? 0 : 1);
  }

  // The files' rows go one after the other into the same columns, which
  // live where the frame keeps its data.
  FrameColumns columns(schema, df->pool());
  for (const auto& fname : fnames) {
    // Set before the file's rows are read, so that a field that does not parse can be reported
    // with the file it came from.
    columns.source = fname;
    if (limit == 0) {
      csv_file_on_all_cores(colnames, fname, quotechar[0], sep[0], skip,
                            time_formats, schema, corrupted, df, &columns);
    } else {
      // A new reader per file makes the limit apply to each file separately, and reader_into()
      // looks up the column positions again from that file's names.
      io::CSVReader reader(colnames, fname, static_cast<std::size_t>(limit),
                           quotechar[0], sep[0]);
      if (corrupted == CorruptedLines::refuse) {
        // The wrapper only borrows the reader, which is declared in the enclosing block and so
        // outlives it.
        StrictReader strict(&reader, skip);
        reader_into(&strict, fname, skip, time_formats, schema, df, &columns);
      } else {
        reader_into(&reader, fname, skip, time_formats, schema, df, &columns);
      }
    }
  }

  // The report is made while the columns are still filled, before store_columns() takes them. An
  // error in it is returned, not thrown, and the columns are stored all the same, so the caller
  // has to look at error_.
  auto report = report_unparsed(schema, columns);
  store_columns(&columns, df);
  return report;
}

void from_json(const Poco::JSON::Object& obj,
               const std::vector<std::string>& time_formats,
               const schema::Schema& schema, DataFrame* df) {
  // The columns go into an empty frame of the same name, and *df is assigned only at the very end.
  auto result = df->make_empty(df->name());
  // Categorical and join key texts are coded with the encodings of df itself, so their codes fit
  // the encodings the frame already uses.
  int_columns_from_json(obj, schema.categorical_, roles::categorical,
                        df->categories().get(), &result);
  int_columns_from_json(obj, schema.join_keys_, roles::join_key,
                        df->join_keys_encoding().get(), &result);
  columns_from_json(obj, schema.numerical_, roles::numerical, &result);
  columns_from_json(obj, schema.targets_, roles::target, &result);
  columns_from_json(obj, schema.text_, roles::text, &result);
  time_stamps_from_json(obj, schema.time_stamps_, time_formats, &result);
  columns_from_json(obj, schema.unused_floats_, roles::unused_float, &result);
  columns_from_json(obj, schema.unused_strings_, roles::unused_string, &result);
  // The check comes before the move, so if it throws, *df has not been replaced.
  result.check_plausibility();
  *df = std::move(result);
}

}  // namespace dataio
}  // namespace engine
