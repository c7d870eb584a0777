#ifndef IO_CSVRECORD_HPP_
#define IO_CSVRECORD_HPP_

// The splitting of one CSV record into fields, shared by the file reader (which
// reads a stream line by line) and the parallel loader (which reads byte ranges
// held in memory), so that both give the same fields.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace io {

/// The splitting of one CSV record into fields, shared by the file reader
/// (which reads a stream line by line) and the parallel loader (which reads
/// byte ranges held in memory), so that both give the same fields.
///
/// A record is one physical line; a field enclosed in quote characters may
/// hold separators and doubled quote characters (which stand for one quote
/// character), and a quoted field that begins at the start of its field goes
/// on in the next physical line (joined by a line feed) until its quote
/// closes or the lines end. A stray quote inside a field ends with its line.
/// The last field is trimmed unless it was quoted.
struct CSVRecord {
  /// Splits the record whose first physical line is `_line` (without its
  /// line feed and trailing carriage return; not empty) into
  /// (*_fields)[0] to (*_fields)[n - 1] and returns n. The strings of
  /// `_fields` are reused from record to record, so that a steady stream of
  /// records allocates nothing; entries past n are left as they were.
  ///
  /// `_next_line(std::string_view*)` gives the next physical line in the same
  /// form when a quoted field goes on, or returns false when there is none.
  /// A view it gave stays valid until it is called again.
  template <class NextLine>
  static std::size_t split(std::string_view _line, const char _quote,
                           const char _sep, const NextLine& _next_line,
                           std::vector<std::string>* _fields) {
    std::size_t num_fields = 0;

    const auto next_field = [&]() -> std::string& {
      if (num_fields == _fields->size()) {
        _fields->emplace_back();
      }
      auto& f = (*_fields)[num_fields];
      f.clear();
      return f;
    };

    std::string* field = &next_field();

    bool in_quotes = false;
    bool field_was_quoted = false;

    // Whether the open quote began its field. Only such a field may go on in
    // the next physical line; a stray quote inside a field ends with its
    // line.
    bool opened_at_field_start = false;

    std::size_t i = 0;

    while (true) {
      const std::size_t size = _line.size();
      const char* data = _line.data();

      while (i < size) {
        std::size_t j = i;
        if (in_quotes) {
          while (j < size && data[j] != _quote) {
            ++j;
          }
        } else {
          while (j < size && data[j] != _quote && data[j] != _sep) {
            ++j;
          }
        }

        field->append(data + i, j - i);
        i = j;

        if (i == size) {
          break;
        }

        if (data[i] == _quote) {
          if (in_quotes && i + 1 < size && data[i + 1] == _quote) {
            // A doubled quote character inside quotes stands for itself.
            field->push_back(_quote);
            i += 2;
            continue;
          }
          if (!in_quotes) {
            opened_at_field_start = field->empty() && !field_was_quoted;
          }
          in_quotes = !in_quotes;
          field_was_quoted = true;
          ++i;
          continue;
        }

        // The separator outside quotes ends the field.
        ++num_fields;
        field = &next_field();
        field_was_quoted = false;
        ++i;
      }

      if (!in_quotes || !opened_at_field_start) {
        break;
      }

      // A quoted field goes on in the next physical line, unless the lines
      // end.
      std::string_view continuation;
      if (!_next_line(&continuation)) {
        break;
      }

      field->push_back('\n');
      _line = continuation;
      i = 0;
    }

    if (!field_was_quoted) {
      trim(field);
    }

    return num_fields + 1;
  }

  /// Removes leading and trailing blanks, tabs, line feeds, vertical tabs,
  /// form feeds and carriage returns in place (as Parser::trim).
  static void trim(std::string* _field) {
    std::size_t end = _field->size();
    while (end > 0 && is_space((*_field)[end - 1])) {
      --end;
    }
    std::size_t begin = 0;
    while (begin < end && is_space((*_field)[begin])) {
      ++begin;
    }
    _field->resize(end);
    if (begin > 0) {
      _field->erase(0, begin);
    }
  }

  /// The view without its leading and trailing blanks (as trim).
  static std::string_view trim_view(std::string_view _field) {
    std::size_t end = _field.size();
    while (end > 0 && is_space(_field[end - 1])) {
      --end;
    }
    std::size_t begin = 0;
    while (begin < end && is_space(_field[begin])) {
      ++begin;
    }
    return _field.substr(begin, end - begin);
  }

  static bool is_space(const char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
           c == '\r';
  }
};

}  // namespace io

#endif  // IO_CSVRECORD_HPP_
