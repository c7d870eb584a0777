// Exports of data frames: CSV files (whole or in numbered batches), CSV objects
// in S3 and database tables.

#include "engine/commands/Exports.hpp"

#include <algorithm>
#include <iomanip>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

#include "database/NullAware.hpp"
#include "extconn/S3.hpp"
#include "engine/dataio/DataFrameReader.hpp"
#include "io/CSVWriter.hpp"
#include "io/StatementMaker.hpp"
#include "util/ReplacingFile.hpp"

namespace engine {
namespace commands {

namespace {

/// The quote character of the reader that feeds the CSV writer: the bell
/// character, which never ends up in a file.
constexpr char READER_QUOTECHAR = '\a';

/// The separator of that reader.
constexpr char READER_SEP = '|';

/// The name of batch file _num (counted from 1) of an export.
std::string batch_name(const std::string& _fname, std::size_t _batch_size,
                       std::size_t _num) {
  // A name that already ends in ".csv" is taken as the file's whole name,
  // not as the base the extension is added to.
  const std::string suffix = ".csv";
  const bool has_suffix =
      _fname.size() > suffix.size() &&
      _fname.compare(_fname.size() - suffix.size(), suffix.size(), suffix) == 0;
  const auto base =
      has_suffix ? _fname.substr(0, _fname.size() - suffix.size()) : _fname;
  if (_batch_size == 0) {
    return base + ".csv";
  }
  std::ostringstream stream;
  stream << base << "-" << std::setw(5) << std::setfill('0') << _num << ".csv";
  return stream.str();
}

/// The only character of _value; any other length fails with _message.
char one_char(const std::string& _value, const std::string& _message) {
  if (_value.size() != 1) {
    throw std::runtime_error(_message);
  }
  return _value[0];
}

}  // namespace

// ----------------------------------------------------------------------------

void write_csv(
    const std::string& _fname, const std::uint64_t _batch_size,
    const std::string& _quotechar, const std::string& _sep,
    const containers::DataFrame& _df,
    const std::shared_ptr<containers::Encoding>& _categories,
    const std::shared_ptr<containers::Encoding>& _join_keys_encoding) {
  // Checked before any file is made, so that a bad setting leaves nothing
  // behind.
  one_char(_quotechar, "The quotechar must consist of exactly one character!");
  one_char(_sep, "The separator must consist of exactly one character!");

  dataio::DataFrameReader reader(_df, _categories, _join_keys_encoding,
                                 READER_QUOTECHAR, READER_SEP);

  const auto colnames = reader.colnames();

  // Rows are formatted on the worker pool; every file holds the same rows
  // as when written line by line. Each file is written whole beside its
  // destination; only when all of them are, do they move into place, so
  // that a failure (a full disk) leaves every earlier file as it was.
  const auto nrows = reader.nrows();
  const auto per_file = _batch_size == 0 ? nrows : _batch_size;
  if (_batch_size > 0) {
    // What an export of this name that was killed left of its batch files,
    // of every number (beyond the files it held open, closed ones wait
    // with hidden names), goes before the first is written.
    const auto first = batch_name(_fname, _batch_size, 1);
    util::ReplacingFile::remove_numbered_leftovers(
        first.substr(0, first.size() - std::string("00001.csv").size()),
        ".csv");
  }
  std::vector<std::unique_ptr<io::CSVWriter>> written;
  for (std::size_t i = 1, begin = 0; begin < nrows; ++i, begin += per_file) {
    auto writer = std::make_unique<io::CSVWriter>(
        batch_name(_fname, _batch_size, i), _batch_size, colnames, _quotechar,
        _sep);
    writer->place_later();
    writer->write_records(
        begin, std::min<std::size_t>(nrows, begin + per_file),
        [&reader](std::size_t r, std::vector<std::string>* fields) {
          reader.format_row(r, fields);
        });
    written.push_back(std::move(writer));
  }
  for (const auto& writer : written) {
    writer->place();
  }
}

// ----------------------------------------------------------------------------

void write_s3(
    const std::uint64_t _batch_size, const std::string& _bucket,
    const std::string& _key, const std::string& _region,
    const std::string& _sep, const std::string& _temp_dir,
    const containers::DataFrame& _df,
    const std::shared_ptr<containers::Encoding>& _categories,
    const std::shared_ptr<containers::Encoding>& _join_keys_encoding) {
  one_char(_sep, "The separator must consist of exactly one character!");

  dataio::DataFrameReader reader(_df, _categories, _join_keys_encoding,
                                 READER_QUOTECHAR, READER_SEP);

  const auto colnames = reader.colnames();

  if (!_temp_dir.empty()) {
    Poco::File(_temp_dir).createDirectories();
  }

  for (std::size_t i = 1; !reader.eof(); ++i) {
    // Removed when it goes out of scope, after the upload or a failure.
    Poco::TemporaryFile file(_temp_dir);
    {
      io::CSVWriter writer(file.path(), _batch_size, colnames, "\"", _sep);
      writer.write(&reader);
    }
    extconn::S3::upload_file(file.path(), _bucket,
                             batch_name(_key, _batch_size, i), _region);
  }
}

// ----------------------------------------------------------------------------

void write_db(const fct::Ref<database::Connector>& _conn,
              const std::string& _table, const containers::DataFrame& _df,
              const std::shared_ptr<containers::Encoding>& _categories,
              const std::shared_ptr<containers::Encoding>& _join_keys_encoding,
              const logging::AbstractLogger& _logger) {
  dataio::DataFrameReader reader(_df, _categories, _join_keys_encoding,
                                 READER_QUOTECHAR, READER_SEP);

  const auto statement = io::StatementMaker::make_statement(
      _table, _conn->dialect(), _conn->describe(), reader.colnames(),
      reader.coltypes());

  _logger.log(statement);

  _conn->execute(statement);

  // Missing texts and time stamps of the frame become NULL in the table.
  const auto& coltypes = reader.coltypes();
  std::vector<bool> marked;
  for (const auto type : coltypes) {
    marked.push_back(type == transpilation::Datatype::string ||
                     type == transpilation::Datatype::time_stamp);
  }
  database::NullMarkingReader null_marking(&reader, marked);

  _conn->read(_table, 0, &null_marking);
}

}  // namespace commands
}  // namespace engine
