#include "io/CSVText.hpp"

#include <cstring>

#include "io/CSVRecord.hpp"

namespace io {

std::string_view CSVText::physical_line(std::size_t* _pos) const {
  const auto begin = *_pos;
  const auto* found = static_cast<const char*>(
      std::memchr(text_.data() + begin, '\n', text_.size() - begin));
  const std::size_t end =
      found ? static_cast<std::size_t>(found - text_.data()) : text_.size();
  *_pos = found ? end + 1 : end;
  auto line = text_.substr(begin, end - begin);
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  return line;
}

bool CSVText::next(std::vector<std::string>* _fields,
                   std::size_t* _num_fields) {
  incomplete_ = false;

  if (pos_ >= text_.size()) {
    return false;
  }

  auto pos = pos_;
  std::size_t lines = 1;
  const auto line = physical_line(&pos);

  if (line.empty()) {
    *_num_fields = 0;
    pos_ = pos;
    lines_ += lines;
    return true;
  }

  bool ran_out = false;

  const auto next_line = [&](std::string_view* _continuation) {
    if (pos >= text_.size()) {
      ran_out = true;
      return false;
    }
    *_continuation = physical_line(&pos);
    ++lines;
    return true;
  };

  const auto n = CSVRecord::split(line, quotechar_, sep_, next_line, _fields);

  if (ran_out && !at_end_) {
    incomplete_ = true;
    return false;
  }

  *_num_fields = n;
  pos_ = pos;
  lines_ += lines;
  return true;
}

}  // namespace io
