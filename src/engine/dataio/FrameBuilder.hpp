#ifndef ENGINE_DATAIO_FRAMEBUILDER_HPP_
#define ENGINE_DATAIO_FRAMEBUILDER_HPP_

// Building data frames from line readers (CSV files) and JSON objects.

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "schema/Schema.hpp"
#include "io/Reader.hpp"

namespace engine {
namespace dataio {

/// What a CSV load does with a record of another number of fields than
/// the header: report it on standard output and leave it out, or fail the
/// load with the same text.
enum class CorruptedLines { report, refuse };

/// A reader of CSV text (a file or an S3 object) that refuses a record of
/// the wrong width: a load never drops a line silently. The first `skip`
/// records, which the loader passes over, are not checked. A line is named
/// by the number an editor shows for it (io::Reader::line_number).
class StrictReader : public io::Reader {
 public:
  StrictReader(io::Reader* reader, std::size_t skip)
      : reader_(reader), skip_(skip) {}

  std::vector<std::string> colnames() override;
  bool eof() const override { return reader_->eof(); }
  std::vector<std::string> next_line() override;
  char quotechar() const override { return reader_->quotechar(); }
  char sep() const override { return reader_->sep(); }
  std::size_t line_number() const override { return reader_->line_number(); }

 private:
  io::Reader* reader_;
  std::size_t skip_;
  std::size_t num_fields_ = 0;
};

// Building data frames from sources. Each function replaces the contents of
// the frame `df` (keeping its name, encodings and pool) only after the whole
// source was read; on a failure the frame stays as it was.

/// The columns the schema names, read from the reader's lines after
/// skipping `skip` lines. `source_name` names the source in errors.
void from_reader(const std::shared_ptr<io::Reader>& reader,
                 const std::string& source_name, unsigned long skip,
                 const std::vector<std::string>& time_formats,
                 const schema::Schema& schema, containers::DataFrame* df);

/// What a CSV load found in fields that should hold numbers or time stamps.
struct CsvParseReport {
  std::vector<std::string> warnings_;
  /// Empty unless a column has such fields and no value that parsed.
  std::string error_;
};

/// The rows of the CSV files, appended in order. `num_lines_read` (0: all)
/// counts data lines per file; without a limit the files are read on all
/// cores. The columns are filled where the frame keeps its data (its pool,
/// when it has one), so a load holds little more than its columns.
/// Returns a warning per column of numbers or time stamps with fields that
/// did not parse (read as NaN), naming the column, the first such field and
/// its line, and an error for the first column none of whose fields parse.
CsvParseReport from_csv(const std::optional<std::vector<std::string>>& colnames,
                        const std::vector<std::string>& fnames,
                        const std::string& quotechar, const std::string& sep,
                        unsigned long num_lines_read, unsigned long skip,
                        const std::vector<std::string>& time_formats,
                        const schema::Schema& schema, containers::DataFrame* df,
                        CorruptedLines corrupted = CorruptedLines::report);

/// How CSV files without a line limit are cut for reading on the worker
/// pool: the bytes read at a time per thread (a window holds those of 16
/// threads, whatever the thread count), and the least bytes of one range
/// parsed by one task (and of one piece of a window read by one task).
/// Values and texts do not depend on them, nor do the codes of a file with
/// one categorical column; tests make them small so that windows, pieces
/// and ranges end inside small files.
struct CSVChunking {
  std::size_t window_bytes_per_thread = std::size_t(2) << 20;
  std::size_t min_range_bytes = std::size_t(64) << 10;
};

/// The engine's setting (change it only while no file is being loaded).
CSVChunking& csv_chunking();

/// The columns of a JSON object that maps column names to arrays of values.
void from_json(const Poco::JSON::Object& obj,
               const std::vector<std::string>& time_formats,
               const schema::Schema& schema, containers::DataFrame* df);

}  // namespace dataio
}  // namespace engine

#endif  // ENGINE_DATAIO_FRAMEBUILDER_HPP_
