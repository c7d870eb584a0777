// One row index per text column of the population and of every peripheral
// table, built from a word index container.

#include "helpers/RowIndexContainer.hpp"

namespace helpers {

RowIndexContainer::RowIndexContainer(const WordIndexContainer& _word_indices) {
  for (const auto& table : _word_indices.peripheral()) {
    peripheral_.push_back(make_row_indices(table));
  }
  population_ = make_row_indices(_word_indices.population());
}

RowIndexContainer::RowIndices RowIndexContainer::make_row_indices(
    const WordIndexContainer::WordIndices& _word_indices) const {
  RowIndices result;
  for (const auto& wi : _word_indices) {
    result.push_back(std::make_shared<const textmining::RowIndex>(*wi));
  }
  return result;
}

}  // namespace helpers
