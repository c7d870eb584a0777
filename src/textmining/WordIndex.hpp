#ifndef TEXTMINING_WORDINDEX_HPP_
#define TEXTMINING_WORDINDEX_HPP_

// For every row of a text column, the numbers of the vocabulary words that its
// text contains (compressed: offsets per row into one flat list).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "fct/Range.hpp"
#include "textmining/Vocabulary.hpp"

namespace textmining {

/// For every row of a text column, the numbers of the vocabulary words that
/// its text contains (compressed: offsets per row into one flat list).
class WordIndex {
 public:
  template <class RangeType>
  WordIndex(const RangeType& _range, const VocabForDf& _vocabulary)
      : vocabulary_(_vocabulary) {
    auto [indptr, words] = make_indptr_and_words(_range);
    indptr_ = std::move(indptr);
    words_ = std::move(words);
  }

  ~WordIndex() = default;

  template <class RangeType>
  std::pair<std::vector<size_t>, std::vector<std::int32_t>>
  make_indptr_and_words(const RangeType& _range) const {
    std::map<strings::String, std::int32_t> lookup;
    if (vocabulary_) {
      for (size_t i = 0; i < vocabulary_->size(); ++i) {
        lookup.emplace((*vocabulary_)[i], static_cast<std::int32_t>(i));
      }
    }
    std::vector<size_t> indptr = {0};
    std::vector<std::int32_t> words;
    for (const auto& text : _range) {
      const auto start = words.size();
      for (const auto& word :
           Vocabulary::process_text_field(strings::String(text))) {
        const auto it = lookup.find(strings::String(word));
        if (it != lookup.end()) {
          words.push_back(it->second);
        }
      }
      std::sort(words.begin() + static_cast<std::ptrdiff_t>(start),
                words.end());
      indptr.push_back(words.size());
    }
    return std::make_pair(std::move(indptr), std::move(words));
  }

  /// The word numbers of row _i.
  fct::Range<const std::int32_t*> range(const size_t _i) const {
    return fct::Range<const std::int32_t*>(words_.data() + indptr_[_i],
                                           words_.data() + indptr_[_i + 1]);
  }

  size_t nrows() const { return indptr_.size() - 1; }

  const std::vector<size_t>& indptr() const { return indptr_; }

  const std::vector<std::int32_t>& words() const { return words_; }

  const VocabForDf& vocabulary() const { return vocabulary_; }

  size_t size() const { return vocabulary_ ? vocabulary_->size() : 0; }

 private:
  std::vector<size_t> indptr_;
  VocabForDf vocabulary_;
  std::vector<std::int32_t> words_;
};

}  // namespace textmining

#endif  // TEXTMINING_WORDINDEX_HPP_
