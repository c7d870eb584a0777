// Cuts a text into words at separator bytes (punctuation and white space), for
// the vocabularies of text columns.

#include "textmining/WordSplitter.hpp"

#include <array>

namespace textmining {
namespace {

constexpr std::array<bool, 256> make_separators() {
  std::array<bool, 256> table{};
  for (const unsigned char c :
       {0x20, 0x21, 0x22, 0x25, 0x27, 0x28, 0x29, 0x2C, 0x2D, 0x2E, 0x3B,
        0x3F, 0x5B, 0x5D, 0x7B, 0x7C, 0x7D, 0x09, 0x0A, 0x0B, 0x0C, 0x0D}) {
    table[c] = true;
  }
  return table;
}

constexpr auto separators_ = make_separators();

}  // namespace

bool WordSplitter::is_separator(const char _c) {
  return separators_[static_cast<unsigned char>(_c)];
}

std::vector<std::string> WordSplitter::split(const std::string& _str) {
  std::vector<std::string> result;
  size_t start = 0;
  for (size_t i = 0; i < _str.size(); ++i) {
    if (is_separator(_str[i])) {
      result.push_back(_str.substr(start, i - start));
      start = i + 1;
    }
  }
  result.push_back(_str.substr(start));
  return result;
}

}  // namespace textmining
