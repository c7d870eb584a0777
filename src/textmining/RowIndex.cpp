// For every vocabulary word, the rows whose text contains it: the transpose of
// a word index.

#include "textmining/RowIndex.hpp"

namespace textmining {

// Transposes the word index by a counting sort: one pass counts the rows of each word, running
// sums turn the counts into offsets, and a second pass files the row numbers. The vocabulary
// pointer is shared with the word index.
RowIndex::RowIndex(const WordIndex& _word_index)
    : vocabulary_(_word_index.vocabulary()) {
  auto [indptr, rownums] = make_indptr_and_rownums(_word_index);
  indptr_ = std::move(indptr);
  rownums_ = std::move(rownums);
}

std::pair<std::vector<size_t>, std::vector<size_t>>
RowIndex::make_indptr_and_rownums(const WordIndex& _word_index) const {
  const auto n = _word_index.size();
  std::vector<size_t> indptr(n + 1, 0);
  for (const auto w : _word_index.words()) {
    ++indptr[static_cast<size_t>(w) + 1];
  }
  // With three words and rows {0, 2} and {2}, the counts 0, 1, 0, 2 become offsets 0, 1, 1, 3.
  for (size_t k = 1; k <= n; ++k) {
    indptr[k] += indptr[k - 1];
  }
  std::vector<size_t> counter(n, 0);
  std::vector<size_t> rownums(_word_index.words().size(), 0);
  for (size_t r = 0; r < _word_index.nrows(); ++r) {
    for (const auto w : _word_index.range(r)) {
      const auto wi = static_cast<size_t>(w);
      // Rows are visited in ascending order, so each word's rows come out sorted.
      rownums[indptr[wi] + counter[wi]] = r;
      ++counter[wi];
    }
  }
  return std::make_pair(std::move(indptr), std::move(rownums));
}

}  // namespace textmining
