// One word index per text column of the population and of every peripheral
// table, built against a vocabulary container.

#include "helpers/WordIndexContainer.hpp"

namespace helpers {

// Pairs text columns with vocabularies purely by position: peripheral table i is indexed against
// entry i of the container, and column j of a table against entry j of that. The indices are
// shared and immutable. Because vocabulary() walks them in the same order, the container it
// returns fits the same tables again.
WordIndexContainer::WordIndexContainer(
    const DataFrame& _population, const std::vector<DataFrame>& _peripheral,
    const VocabularyContainer& _vocabulary) {
  for (size_t i = 0; i < _peripheral.size(); ++i) {
    peripheral_.push_back(
        make_word_indices(_vocabulary.peripheral().at(i), _peripheral[i]));
  }
  population_ = make_word_indices(_vocabulary.population(), _population);
}

WordIndexContainer::WordIndices WordIndexContainer::make_word_indices(
    const VocabularyContainer::VocabularyVec& _vocabularies,
    const DataFrame& _df) const {
  WordIndices result;
  // The loop follows the text columns, so at(j) rejects a table with more columns than
  // vocabularies, while surplus vocabularies go unused.
  for (size_t j = 0; j < _df.text.size(); ++j) {
    result.push_back(std::make_shared<const textmining::WordIndex>(
        _df.text[j], _vocabularies.at(j)));
  }
  return result;
}

VocabularyContainer WordIndexContainer::vocabulary() const {
  const auto vocabs = [](const WordIndices& _indices) {
    VocabularyContainer::VocabularyVec result;
    for (const auto& wi : _indices) {
      result.push_back(wi->vocabulary());
    }
    return result;
  };
  std::vector<VocabularyContainer::VocabularyVec> peripheral;
  for (const auto& table : peripheral_) {
    peripheral.push_back(vocabs(table));
  }
  return VocabularyContainer(vocabs(population_), peripheral);
}

}  // namespace helpers
