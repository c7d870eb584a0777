#ifndef IO_CSVWRITER_HPP_
#define IO_CSVWRITER_HPP_

#include <cstddef>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/Reader.hpp"

namespace io {

/// Writes the records of a reader into one CSV file: a header line of column
/// names, then one line per record. Fields that hold the separator, the quote
/// character, a line feed or a carriage return are enclosed in quote
/// characters, quote characters inside them doubled.
class CSVWriter {
 public:
  /// Opens (creates or empties) the file at once. _batch_size is the largest
  /// number of records that one write takes from the reader, 0 for no limit.
  CSVWriter(const std::string& _fname, const std::size_t _batch_size,
            const std::vector<std::string>& _colnames,
            const std::string& _quotechar, const std::string& _sep);

  ~CSVWriter() = default;

  /// The field as written into the file.
  std::string parse_field(const std::string& _field) const;

  /// One line of the file, ending in a line feed; an empty list gives an
  /// empty text.
  std::string make_buffer(const std::vector<std::string>& _fields) const;

  /// Writes the header and at most batch-size records of the reader, then
  /// closes the file. Throws when a write or the close fails.
  void write(Reader* _reader);

  /// Writes the header and records _begin to _end - 1, which _record(i,
  /// &fields) gives by number, then closes the file. Blocks of records are
  /// formatted on the worker pool and written in order, so the file is what
  /// write() makes of the same records. _record must allow calls from many
  /// threads at once.
  void write_records(
      std::size_t _begin, std::size_t _end,
      const std::function<void(std::size_t, std::vector<std::string>*)>&
          _record);

 private:
  /// Writes one text, throwing on failure.
  void write_text(const std::string& _text);

 private:
  /// The largest number of records one write takes; 0 means no limit.
  std::size_t batch_size_;

  /// The column names: the header line and the expected number of fields.
  std::vector<std::string> colnames_;

  /// The name of the file, for messages.
  std::string fname_;

  /// The output file.
  std::shared_ptr<std::ofstream> filestream_;

  /// The quote character, a text of one character.
  std::string quotechar_;

  /// The separator, a text of one character.
  std::string sep_;
};

}  // namespace io

#endif  // IO_CSVWRITER_HPP_
