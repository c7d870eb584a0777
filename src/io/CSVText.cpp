// Reads the records of CSV text held in memory from a given byte on, with the
// fields and line counting of CSVReader (the same splitting, io::CSVRecord):
// physical lines end at line feeds, a trailing carriage return is dropped, an
// empty line is a record without fields.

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

std::size_t CSVText::split(std::string_view _line, std::size_t* _pos,
                           std::vector<std::string>* _fields) {
  auto pos = *_pos;
  std::size_t lines = 1;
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

  const auto n = CSVRecord::split(_line, quotechar_, sep_, next_line, _fields);

  if (ran_out && !at_end_) {
    incomplete_ = true;
    return 0;
  }

  *_pos = pos;
  lines_ += lines;
  return n;
}

bool CSVText::next(std::vector<std::string>* _fields,
                   std::size_t* _num_fields) {
  incomplete_ = false;

  if (pos_ >= text_.size()) {
    return false;
  }

  auto pos = pos_;
  const auto line = physical_line(&pos);

  if (line.empty()) {
    *_num_fields = 0;
    pos_ = pos;
    ++lines_;
    return true;
  }

  const auto n = split(line, &pos, _fields);
  if (n == 0) {
    return false;
  }

  *_num_fields = n;
  pos_ = pos;
  return true;
}

bool CSVText::next(std::vector<std::string_view>* _views,
                   std::vector<std::string>* _storage,
                   std::size_t* _num_fields) {
  incomplete_ = false;

  if (pos_ >= text_.size()) {
    return false;
  }

  auto pos = pos_;
  const auto line = physical_line(&pos);

  if (line.empty()) {
    *_num_fields = 0;
    pos_ = pos;
    ++lines_;
    return true;
  }

  std::size_t n = 0;

  if (std::memchr(line.data(), quotechar_, line.size()) == nullptr) {
    // Without quote characters a record is its line, cut at the separators;
    // the last field is trimmed, as CSVRecord::split does.
    const char* const data = line.data();
    const std::size_t size = line.size();
    std::size_t begin = 0;
    while (true) {
      const auto* found = static_cast<const char*>(
          std::memchr(data + begin, sep_, size - begin));
      const std::size_t end =
          found ? static_cast<std::size_t>(found - data) : size;
      if (n == _views->size()) {
        _views->emplace_back();
      }
      (*_views)[n++] = line.substr(begin, end - begin);
      if (!found) {
        break;
      }
      begin = end + 1;
    }
    (*_views)[n - 1] = CSVRecord::trim_view((*_views)[n - 1]);
    ++lines_;
  } else {
    n = split(line, &pos, _storage);
    if (n == 0) {
      return false;
    }
    if (_views->size() < n) {
      _views->resize(n);
    }
    for (std::size_t i = 0; i < n; ++i) {
      (*_views)[i] = (*_storage)[i];
    }
  }

  *_num_fields = n;
  pos_ = pos;
  return true;
}

}  // namespace io
