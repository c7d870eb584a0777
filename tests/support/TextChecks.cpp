// Checks of texts that the tests share, such as the form of a ctime line.

#include "support/TextChecks.hpp"

#include <Poco/JSON/Parser.h>

#include <cctype>
#include <exception>

namespace kelto::test {

// Each character of the text is held against the one at the same place in a pattern, where A, a
// and 9 stand for an upper-case letter, a lower-case letter and a digit.
bool is_ctime_line(const std::string& _text) {
  // "Www Mmm dd hh:mm:ss yyyy\n"
  const std::string shape = "Aaa Aaa #9 99:99:99 9999\n";
  // Equal lengths keep the index below within both strings.
  if (_text.size() != shape.size()) {
    return false;
  }
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const auto c = static_cast<unsigned char>(_text[i]);
    switch (shape[i]) {
      case 'A':
        if (!std::isupper(c)) return false;
        break;
      case 'a':
        if (!std::islower(c)) return false;
        break;
      case '9':
        if (!std::isdigit(c)) return false;
        break;
      // ctime pads a one-digit day with a blank, so both "Dec  6" and "Dec 16" fit.
      case '#':
        if (c != ' ' && !std::isdigit(c)) return false;
        break;
      default:
        if (static_cast<char>(c) != shape[i]) return false;
    }
  }
  return true;
}

bool is_text_number_text(const std::string& _text, const std::string& _prefix,
                         const std::string& _suffix) {
  // Demanding more than both affixes together leaves at least one digit between them and keeps the
  // subtractions from wrapping: with "n=" and " ms", "n= ms" (5 characters) fails and "n=7 ms"
  // passes.
  if (_text.size() <= _prefix.size() + _suffix.size() ||
      _text.compare(0, _prefix.size(), _prefix) != 0 ||
      _text.compare(_text.size() - _suffix.size(), _suffix.size(), _suffix) !=
          0) {
    return false;
  }
  for (std::size_t i = _prefix.size(); i < _text.size() - _suffix.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(_text[i]))) {
      return false;
    }
  }
  return true;
}

std::string error_of(const std::function<void()>& _f) {
  try {
    _f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Text whose top level is not an object, such as an array, makes extract throw.
Poco::JSON::Object::Ptr parse_object(const std::string& _text) {
  return Poco::JSON::Parser().parse(_text).extract<Poco::JSON::Object::Ptr>();
}

}  // namespace kelto::test
