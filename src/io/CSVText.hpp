#ifndef IO_CSVTEXT_HPP_
#define IO_CSVTEXT_HPP_

// Reads the records of CSV text held in memory from a given byte on, with the
// fields and line counting of CSVReader (the same splitting, io::CSVRecord):
// physical lines end at line feeds, a trailing carriage return is dropped, an
// empty line is a record without fields.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace io {

/// Reads the records of CSV text held in memory from a given byte on, with
/// the fields and line counting of CSVReader (the same splitting,
/// io::CSVRecord): physical lines end at line feeds, a trailing carriage
/// return is dropped, an empty line is a record without fields.
///
/// Used on byte ranges of a file that are read on several threads: a range
/// starts at the beginning of a physical line, and a record that begins in
/// it may go on past its end.
class CSVText {
 public:
  /// `_text` holds whole physical lines. `_at_end` says whether the file
  /// ends with it; if not, a quoted field still open at the end of the text
  /// leaves its record unread (see incomplete()).
  CSVText(std::string_view _text, const char _quotechar, const char _sep,
          const bool _at_end)
      : text_(_text), quotechar_(_quotechar), sep_(_sep), at_end_(_at_end) {}

  /// Reads the record that begins at pos() into (*_fields)[0] to
  /// (*_fields)[*_num_fields - 1] (0 fields for an empty line) and moves
  /// pos() behind it. Returns false, moving nothing, when pos() is at the
  /// end of the text or the record is incomplete.
  bool next(std::vector<std::string>* _fields, std::size_t* _num_fields);

  /// As next(), with the fields as views: a record without quote characters
  /// (most of them) is cut into views of the text itself; one with quote
  /// characters is split into the strings of `_storage`, which the views
  /// then show. The views stay valid until the next call.
  bool next(std::vector<std::string_view>* _views,
            std::vector<std::string>* _storage, std::size_t* _num_fields);

  /// The byte at which the next record begins.
  std::size_t pos() const { return pos_; }

  /// Moves to a byte that begins a physical line.
  void seek(const std::size_t _pos) { pos_ = _pos; }

  /// The physical lines read so far.
  std::size_t lines() const { return lines_; }

  /// Whether the last call of next() stopped at a record whose quoted field
  /// was still open at the end of a text that is not the end of the file.
  bool incomplete() const { return incomplete_; }

 private:
  /// The physical line at *_pos without its line feed and trailing carriage
  /// return; moves *_pos behind its line feed.
  std::string_view physical_line(std::size_t* _pos) const;

  /// Splits the record whose first physical line `_line` (not empty) ends
  /// at *_pos into the strings of `_fields`, reading on past *_pos where a
  /// quoted field spans lines. Returns the number of fields, or 0 (leaving
  /// everything as it was) when the record is incomplete.
  std::size_t split(std::string_view _line, std::size_t* _pos,
                    std::vector<std::string>* _fields);

 private:
  std::string_view text_;
  char quotechar_;
  char sep_;
  bool at_end_;
  std::size_t pos_ = 0;
  std::size_t lines_ = 0;
  bool incomplete_ = false;
};

}  // namespace io

#endif  // IO_CSVTEXT_HPP_
