#ifndef HELPERS_ROWINDEXCONTAINER_HPP_
#define HELPERS_ROWINDEXCONTAINER_HPP_

// One row index per text column of the population and of every peripheral
// table, built from a word index container.

#include <memory>
#include <vector>

#include "helpers/WordIndexContainer.hpp"
#include "textmining/RowIndex.hpp"

namespace helpers {

/// One row index per text column of the population and of every peripheral
/// table, built from a word index container.
class RowIndexContainer {
 public:
  using RowIndices = std::vector<std::shared_ptr<const textmining::RowIndex>>;

  RowIndexContainer(const RowIndices& _population,
                    const std::vector<RowIndices>& _peripheral)
      : peripheral_(_peripheral), population_(_population) {}

  explicit RowIndexContainer(const WordIndexContainer& _word_indices);

  ~RowIndexContainer() = default;

  RowIndices make_row_indices(
      const WordIndexContainer::WordIndices& _word_indices) const;

  const std::vector<RowIndices>& peripheral() const { return peripheral_; }

  const RowIndices& population() const { return population_; }

 private:
  std::vector<RowIndices> peripheral_;
  RowIndices population_;
};

}  // namespace helpers

#endif  // HELPERS_ROWINDEXCONTAINER_HPP_
