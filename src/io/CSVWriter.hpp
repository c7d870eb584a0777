#ifndef IO_CSVWRITER_HPP_
#define IO_CSVWRITER_HPP_

// Writes the records of a reader into one CSV file: a header line of column
// names, then one line per record.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/Reader.hpp"
#include "util/ReplacingFile.hpp"

namespace io {

/// Writes the records of a reader into one CSV file: a header line of column
/// names, then one line per record. Fields that hold the separator, the quote
/// character, a line feed or a carriage return are enclosed in quote
/// characters, quote characters inside them doubled.
///
/// The file is written beside its destination and takes its place only
/// once whole and flushed (util::ReplacingFile): a failed write (a full
/// disk) leaves an earlier file of that name as it was, unless that file
/// has to be written in place (util::ReplacingFile says when), and its
/// error names the file and the reason.
class CSVWriter {
 public:
  /// Checks the settings, then opens the new file beside _fname (an
  /// earlier file of that name stays until the new one is whole).
  /// _batch_size is the largest number of records that one write takes
  /// from the reader, 0 for no limit.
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
  /// closes the file and moves it into place (unless place_later() was
  /// called). Throws when a write, the close or the rename fails.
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

  /// The written file stays beside its destination, closed, until place()
  /// is called: the files of one export move into place together, once
  /// all of them are written.
  void place_later() { place_later_ = true; }

  /// Moves the written, closed file onto its destination.
  void place();

 private:
  /// Writes one text, throwing on failure.
  void write_text(const std::string& _text);

  /// Closes the written file and, unless place_later() was called, moves
  /// it into place.
  void finish();

 private:
  /// The largest number of records one write takes; 0 means no limit.
  std::size_t batch_size_;

  /// The column names: the header line and the expected number of fields.
  std::vector<std::string> colnames_;

  /// The name of the file, for messages.
  std::string fname_;

  /// The output file, written beside its destination.
  std::unique_ptr<util::ReplacingFile> file_;

  /// Whether place() moves the file into place rather than write().
  bool place_later_ = false;

  /// The quote character, a text of one character.
  std::string quotechar_;

  /// The separator, a text of one character.
  std::string sep_;
};

}  // namespace io

#endif  // IO_CSVWRITER_HPP_
