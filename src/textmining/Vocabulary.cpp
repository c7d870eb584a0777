// A vocabulary: distinct words in ascending byte order; a word's position is
// its word number.

#include "textmining/Vocabulary.hpp"

#include "textmining/WordSplitter.hpp"

namespace textmining {

std::vector<std::string> Vocabulary::split_text_field(
    const strings::String& _text) {
  if (_text.is_null()) {
    return {"NULL"};
  }
  std::string lower(_text.view());
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  auto tokens = WordSplitter::split(lower);
  tokens.erase(std::remove_if(tokens.begin(), tokens.end(),
                              [](const std::string& t) { return t.empty(); }),
               tokens.end());
  return tokens;
}

std::set<std::string> Vocabulary::process_text_field(
    const strings::String& _text) {
  const auto words = split_text_field(_text);
  return std::set<std::string>(words.begin(), words.end());
}

}  // namespace textmining
