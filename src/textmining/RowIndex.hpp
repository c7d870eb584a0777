#ifndef TEXTMINING_ROWINDEX_HPP_
#define TEXTMINING_ROWINDEX_HPP_

// For every vocabulary word, the rows whose text contains it: the transpose of
// a word index.

#include <cstddef>
#include <utility>
#include <vector>

#include "fct/Range.hpp"
#include "textmining/WordIndex.hpp"

namespace textmining {

/// For every vocabulary word, the rows whose text contains it: the
/// transpose of a word index.
class RowIndex {
 public:
  explicit RowIndex(const WordIndex& _word_index);

  ~RowIndex() = default;

  std::pair<std::vector<size_t>, std::vector<size_t>> make_indptr_and_rownums(
      const WordIndex& _word_index) const;

  /// The rows of word _w, ascending.
  fct::Range<const size_t*> range(const size_t _w) const {
    return fct::Range<const size_t*>(rownums_.data() + indptr_[_w],
                                     rownums_.data() + indptr_[_w + 1]);
  }

  /// Number of words.
  size_t size() const { return indptr_.size() - 1; }

  const std::vector<size_t>& indptr() const { return indptr_; }

  const std::vector<size_t>& rownums() const { return rownums_; }

  const VocabForDf& vocabulary() const { return vocabulary_; }

 private:
  std::vector<size_t> indptr_;
  std::vector<size_t> rownums_;
  VocabForDf vocabulary_;
};

}  // namespace textmining

#endif  // TEXTMINING_ROWINDEX_HPP_
