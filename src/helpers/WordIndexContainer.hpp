#ifndef HELPERS_WORDINDEXCONTAINER_HPP_
#define HELPERS_WORDINDEXCONTAINER_HPP_

// One word index per text column of the population and of every peripheral
// table, built against a vocabulary container.

#include <memory>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "helpers/VocabularyContainer.hpp"
#include "textmining/WordIndex.hpp"

namespace helpers {

/// One word index per text column of the population and of every
/// peripheral table, built against a vocabulary container.
class WordIndexContainer {
 public:
  using WordIndices = std::vector<std::shared_ptr<const textmining::WordIndex>>;

  WordIndexContainer(const WordIndices& _population,
                     const std::vector<WordIndices>& _peripheral)
      : peripheral_(_peripheral), population_(_population) {}

  WordIndexContainer(const DataFrame& _population,
                     const std::vector<DataFrame>& _peripheral,
                     const VocabularyContainer& _vocabulary);

  ~WordIndexContainer() = default;

  WordIndices make_word_indices(
      const VocabularyContainer::VocabularyVec& _vocabularies,
      const DataFrame& _df) const;

  /// The vocabularies the word indices hold, in the same places.
  VocabularyContainer vocabulary() const;

  const std::vector<WordIndices>& peripheral() const { return peripheral_; }

  const WordIndices& population() const { return population_; }

 private:
  std::vector<WordIndices> peripheral_;
  WordIndices population_;
};

}  // namespace helpers

#endif  // HELPERS_WORDINDEXCONTAINER_HPP_
