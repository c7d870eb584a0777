// Replacing every occurrence of one text by another, from left to right,
// without rescanning inserted text.

#include "schema/StringReplacer.hpp"

namespace schema {

std::string StringReplacer::replace_all(const std::string& _str,
                                        const std::string& _from,
                                        const std::string& _to) {
  if (_from.empty()) {
    return _str;
  }
  std::string result;
  result.reserve(_str.size());
  size_t pos = 0;
  while (true) {
    const auto hit = _str.find(_from, pos);
    if (hit == std::string::npos) {
      result.append(_str, pos, std::string::npos);
      return result;
    }
    result.append(_str, pos, hit - pos);
    result.append(_to);
    pos = hit + _from.size();
  }
}

}  // namespace schema
