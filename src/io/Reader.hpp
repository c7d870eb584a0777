#ifndef IO_READER_HPP_
#define IO_READER_HPP_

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
};

}  // namespace io

#endif  // IO_READER_HPP_
