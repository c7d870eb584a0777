#ifndef IO_READER_HPP_
#define IO_READER_HPP_

// The interface of sources of lines split into fields (CSV, S3, queries).

#include <cstddef>
#include <string>
#include <vector>

namespace io {

/// A source of text lines split into fields: a CSV file, CSV objects in S3,
/// a data frame or a database query. Used by one thread at a time.
class Reader {
 public:
  virtual ~Reader() = default;

  /// The column names: those given to the reader, or else the reader's first
  /// line. For file readers without given names this consumes the header, so
  /// call it before reading data.
  virtual std::vector<std::string> colnames() = 0;

  /// True when no further line will come.
  virtual bool eof() const = 0;

  /// The next line's fields; an empty list for an empty line or when nothing
  /// remains.
  virtual std::vector<std::string> next_line() = 0;

  /// The quote character of the reader's lines.
  virtual char quotechar() const = 0;

  /// The field separator of the reader's lines.
  virtual char sep() const = 0;

  /// Where the line last returned by next_line() begins in the source, as an
  /// editor numbers the lines of a text file: from 1, the header and empty
  /// lines counted, a quoted field that spans lines counted as the lines it
  /// spans. 0 when the source is not a text file (a data frame, a database
  /// query); the caller then counts the lines itself.
  virtual std::size_t line_number() const { return 0; }
};

}  // namespace io

#endif  // IO_READER_HPP_
