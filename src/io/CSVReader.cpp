#include "io/CSVReader.hpp"

#include <stdexcept>

#include "io/Parser.hpp"

namespace io {
namespace {

constexpr std::size_t stream_buffer_size = 1 << 20;

}  // namespace

CSVReader::CSVReader(const std::optional<std::vector<std::string>>& _colnames,
                     const std::string& _fname, const std::size_t _limit,
                     const char _quotechar, const char _sep)
    : colnames_(_colnames),
      filestream_(std::make_shared<std::ifstream>()),
      limit_(_limit),
      num_lines_read_(0),
      quotechar_(_quotechar),
      sep_(_sep),
      streambuf_(new char[stream_buffer_size]) {
  filestream_->rdbuf()->pubsetbuf(streambuf_.get(), stream_buffer_size);
  filestream_->open(_fname, std::ios::in | std::ios::binary);
  if (!filestream_->is_open()) {
    throw std::runtime_error("'" + _fname + "' could not be opened!");
  }
  skip_byte_order_mark();
}

// ----------------------------------------------------------------------------

void CSVReader::skip_byte_order_mark() {
  char bom[3] = {0, 0, 0};
  filestream_->read(bom, 3);
  const bool found = filestream_->gcount() == 3 && bom[0] == '\xEF' &&
                     bom[1] == '\xBB' && bom[2] == '\xBF';
  if (!found) {
    filestream_->clear();
    filestream_->seekg(0);
  }
}

// ----------------------------------------------------------------------------

std::vector<std::string> CSVReader::colnames() {
  if (colnames_) {
    return *colnames_;
  }
  return next_line();
}

// ----------------------------------------------------------------------------

bool CSVReader::eof() const {
  if (limit_ != 0 && num_lines_read_ >= limit_) {
    return true;
  }
  // A stream that failed for any reason ends the reading as well, so that
  // no consumer receives empty records without end.
  return !filestream_->good() ||
         filestream_->peek() == std::char_traits<char>::eof();
}

// ----------------------------------------------------------------------------

bool CSVReader::read_physical_line(std::string* _line) {
  if (!filestream_->good()) {
    return false;
  }
  std::getline(*filestream_, *_line);
  if (filestream_->bad() || (filestream_->fail() && _line->empty())) {
    _line->clear();
    ++num_lines_read_;
    return false;
  }
  ++num_lines_read_;
  return true;
}

// ----------------------------------------------------------------------------

std::vector<std::string> CSVReader::next_line() {
  if (limit_ != 0 && num_lines_read_ >= limit_) {
    return {};
  }

  // A record that spans lines is reported where it begins, as an editor
  // shows it.
  line_number_ = num_lines_read_ + 1;

  if (!read_physical_line(&line_)) {
    return {};
  }

  if (!line_.empty() && line_.back() == '\r') {
    line_.pop_back();
  }

  if (line_.empty()) {
    return {};
  }

  std::vector<std::string> fields;
  fields.reserve(expected_num_fields_);

  std::string field;

  bool in_quotes = false;
  bool field_was_quoted = false;

  // Whether the open quote began its field. Only such a field may go on in
  // the next physical line; a stray quote inside a field ends with its line.
  bool opened_at_field_start = false;

  const char quote = quotechar_;
  const char sep = sep_;

  std::size_t i = 0;

  while (true) {
    const std::size_t size = line_.size();
    const char* data = line_.data();

    while (i < size) {
      std::size_t j = i;
      if (in_quotes) {
        while (j < size && data[j] != quote) {
          ++j;
        }
      } else {
        while (j < size && data[j] != quote && data[j] != sep) {
          ++j;
        }
      }

      field.append(data + i, j - i);
      i = j;

      if (i == size) {
        break;
      }

      if (data[i] == quote) {
        if (in_quotes && i + 1 < size && data[i + 1] == quote) {
          // A doubled quote character inside quotes stands for itself.
          field.push_back(quote);
          i += 2;
          continue;
        }
        if (!in_quotes) {
          opened_at_field_start = field.empty() && !field_was_quoted;
        }
        in_quotes = !in_quotes;
        field_was_quoted = true;
        ++i;
        continue;
      }

      // The separator outside quotes ends the field.
      fields.emplace_back(std::move(field));
      field.clear();
      field_was_quoted = false;
      ++i;
    }

    if (!in_quotes || !opened_at_field_start) {
      break;
    }

    // A quoted field goes on in the next physical line, unless the limit or
    // the end of the file closes it.
    if (limit_ != 0 && num_lines_read_ >= limit_) {
      break;
    }

    std::string continuation;
    if (!read_physical_line(&continuation)) {
      break;
    }

    if (!continuation.empty() && continuation.back() == '\r') {
      continuation.pop_back();
    }

    field.push_back('\n');
    line_ = std::move(continuation);
    i = 0;
  }

  if (field_was_quoted) {
    fields.emplace_back(std::move(field));
  } else {
    fields.emplace_back(Parser::trim(field));
  }

  expected_num_fields_ = fields.size();

  return fields;
}

}  // namespace io
