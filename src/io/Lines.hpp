#ifndef IO_LINES_HPP_
#define IO_LINES_HPP_

// The lines of a reader while loading them, and notes on lines left out.

#include <cstddef>

#include "io/Reader.hpp"

namespace io {

/// Going through the lines of a reader when loading them.
struct Lines {
  /// Says on standard output that a line was left out because it does not
  /// have the expected number of fields.
  static void report_corrupted(const std::size_t _line_number,
                               const std::size_t _expected,
                               const std::size_t _seen);

  /// Reads _reader to its end and hands every line of _ncols fields to
  /// _handle. Empty lines are passed over; a line of another number of
  /// fields is reported and left out. A line is reported by the number the
  /// reader gives it in its source (Reader::line_number); a reader without
  /// line numbers has its lines numbered on from _lines_before.
  template <class HandleType>
  static void for_each(Reader* _reader, const std::size_t _ncols,
                       const std::size_t _lines_before,
                       const HandleType& _handle) {
    auto line_count = _lines_before;

    while (!_reader->eof()) {
      const auto line = _reader->next_line();
      ++line_count;

      if (line.empty()) {
        continue;
      }

      if (line.size() != _ncols) {
        const auto in_source = _reader->line_number();
        report_corrupted(in_source > 0 ? in_source : line_count, _ncols,
                         line.size());
        continue;
      }

      _handle(line);
    }
  }
};

}  // namespace io

#endif  // IO_LINES_HPP_
