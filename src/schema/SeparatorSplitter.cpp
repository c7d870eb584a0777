// Cuts a text at every occurrence of a separator string (the markers and
// separators of generated names); words of text columns are the
// textmining::WordSplitter's.

#include "schema/SeparatorSplitter.hpp"

namespace schema {

std::vector<std::string> SeparatorSplitter::split(const std::string& _str,
                                                  const std::string& _sep) {
  if (_sep.empty()) {
    return {_str};
  }
  std::vector<std::string> result;
  size_t pos = 0;
  while (true) {
    const auto hit = _str.find(_sep, pos);
    if (hit == std::string::npos) {
      result.push_back(_str.substr(pos));
      return result;
    }
    result.push_back(_str.substr(pos, hit - pos));
    pos = hit + _sep.size();
  }
}

}  // namespace schema
