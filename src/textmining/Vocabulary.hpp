#ifndef TEXTMINING_VOCABULARY_HPP_
#define TEXTMINING_VOCABULARY_HPP_

// A vocabulary: distinct words in ascending byte order; a word's position is
// its word number.

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "strings/String.hpp"

namespace textmining {

/// A vocabulary: distinct words in ascending byte order; a word's position
/// is its word number.
using VocabForDf = std::shared_ptr<const std::vector<strings::String>>;

/// What a word is, and how the vocabulary of a text column is chosen.
struct Vocabulary {
  /// The words of one text in text order, repetitions kept. A null text
  /// gives the single word "NULL"; any other text is lower-cased (ASCII
  /// letters only) and split at the separator bytes.
  static std::vector<std::string> split_text_field(
      const strings::String& _text);

  /// The distinct words of one text, in byte order.
  static std::set<std::string> process_text_field(const strings::String& _text);

  /// Document frequencies of the words of a range of texts.
  template <class RangeType>
  static std::map<strings::String, size_t> make_map(const RangeType& _range) {
    std::map<strings::String, size_t> df;
    for (const auto& text : _range) {
      for (const auto& word : process_text_field(strings::String(text))) {
        const auto [it, inserted] = df.emplace(strings::String(word), 1);
        if (!inserted) {
          ++it->second;
        }
      }
    }
    return df;
  }

  /// The words and their document frequencies, most frequent first.
  template <class RangeType>
  static std::vector<std::pair<strings::String, size_t>> count_df(
      const RangeType& _range) {
    const auto df = make_map(_range);
    std::vector<std::pair<strings::String, size_t>> ranked(df.begin(),
                                                           df.end());
    std::sort(ranked.begin(), ranked.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    return ranked;
  }

  /// The vocabulary of a text column: the words whose document frequency
  /// is at least _min_df; with _max_size above 0 only the _max_size most
  /// frequent of them. In ascending byte order.
  template <class RangeType>
  static VocabForDf generate(const size_t _min_df, const size_t _max_size,
                             const RangeType& _range) {
    const auto ranked = count_df(_range);
    auto vocab = std::make_shared<std::vector<strings::String>>();
    for (const auto& [word, freq] : ranked) {
      if (_max_size > 0 && vocab->size() >= _max_size) {
        break;
      }
      if (freq >= _min_df) {
        vocab->push_back(word);
      }
    }
    std::sort(vocab->begin(), vocab->end());
    return vocab;
  }
};

}  // namespace textmining

#endif  // TEXTMINING_VOCABULARY_HPP_
