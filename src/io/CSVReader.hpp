#ifndef IO_CSVREADER_HPP_
#define IO_CSVREADER_HPP_

// Reads the records of one CSV file.

#include <cstddef>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/Reader.hpp"

namespace io {

/// Reads the records of one CSV file. A record is one line; a field enclosed
/// in quote characters may hold separators, line feeds and doubled quote
/// characters (which stand for one quote character).
class CSVReader : public Reader {
 public:
  /// Opens the file at once. _limit is the number of physical lines to read in
  /// all (header and empty lines included), 0 for no limit.
  CSVReader(const std::optional<std::vector<std::string>>& _colnames,
            const std::string& _fname, const std::size_t _limit,
            const char _quotechar, const char _sep);

  ~CSVReader() override = default;

  std::vector<std::string> colnames() override;

  bool eof() const override;

  std::vector<std::string> next_line() override;

  char quotechar() const override { return quotechar_; }

  char sep() const override { return sep_; }

  /// The physical line at which the last record began (1 for the first line
  /// of the file); 0 before the first record.
  std::size_t line_number() const override { return line_number_; }

 private:
  /// Passes over a UTF-8 byte order mark at the start of the file.
  void skip_byte_order_mark();

  /// Reads one physical line into _line without its line feed. Returns false
  /// when nothing could be read.
  bool read_physical_line(std::string* _line);

 private:
  /// The column names given to the constructor, if any.
  std::optional<std::vector<std::string>> colnames_;

  /// The input file.
  std::shared_ptr<std::ifstream> filestream_;

  /// The number of physical lines to read in all; 0 means no limit.
  std::size_t limit_;

  /// The number of physical lines read so far.
  std::size_t num_lines_read_;

  /// The physical line at which the last record began.
  std::size_t line_number_ = 0;

  /// The quote character.
  char quotechar_;

  /// The field separator.
  char sep_;

  /// The buffer of the current line, kept to avoid re-allocations.
  std::string line_;

  /// The fields of the record being split (their strings are moved out to
  /// the caller).
  std::vector<std::string> fields_;

  /// The stream's own buffer, larger than the default.
  std::unique_ptr<char[]> streambuf_;
};

}  // namespace io

#endif  // IO_CSVREADER_HPP_
