// Reads the records of one CSV file.

#include "io/CSVReader.hpp"

#include <iterator>
#include <stdexcept>
#include <string_view>

#include "io/CSVRecord.hpp"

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

  // A quoted field that goes on reads further physical lines, unless the
  // limit or the end of the file closes it.
  const auto next_physical_line = [this](std::string_view* _continuation) {
    if (limit_ != 0 && num_lines_read_ >= limit_) {
      return false;
    }
    if (!read_physical_line(&line_)) {
      return false;
    }
    if (!line_.empty() && line_.back() == '\r') {
      line_.pop_back();
    }
    *_continuation = line_;
    return true;
  };

  const auto n =
      CSVRecord::split(line_, quotechar_, sep_, next_physical_line, &fields_);

  return std::vector<std::string>(
      std::make_move_iterator(fields_.begin()),
      std::make_move_iterator(fields_.begin() +
                              static_cast<std::ptrdiff_t>(n)));
}

}  // namespace io
