#ifndef LEARNERS_SPLITCOLUMNS_HPP_
#define LEARNERS_SPLITCOLUMNS_HPP_

// The columns of their tables that the splits of the tree learners read:
// what a stored tree is checked against and what the importances credit.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "learners/DataUsed.hpp"
#include "schema/ImportanceMaker.hpp"
#include "schema/Schema.hpp"

namespace learners {

/// One column a split reads.
struct SplitColumn {
  /// The peripheral (input) table's column, else the population's.
  bool peripheral;
  const std::vector<std::string>* names;
  size_t index;
};

/// The columns that a split of _kind on column _i (for a pair of one unit,
/// the population's column _i and the peripheral column _j) reads: the
/// population's first in a pair; both tables' first time stamps (the
/// peripheral's first) for a time window; none for subfeatures. Nothing
/// for a value outside the kinds.
std::optional<std::vector<SplitColumn>> split_columns(
    const schema::Schema& _input, const schema::Schema& _output,
    const enums::DataUsed _kind, const size_t _i, const size_t _j);

/// Whether the schemas hold the columns that a split reads; a subfeature
/// split needs _i below _num_subfeatures, a time window nothing.
bool split_fits(const schema::Schema& _input, const schema::Schema& _output,
                const enums::DataUsed _kind, const size_t _i, const size_t _j,
                const size_t _num_subfeatures);

/// Credits _x to the columns that a split reads, in equal shares; a split
/// on subfeature _i credits the importance factor of that subfeature. A
/// column that the schemas do not hold fails before anything is credited.
void credit_split(const schema::Schema& _input, const schema::Schema& _output,
                  const enums::DataUsed _kind, const size_t _i, const size_t _j,
                  const double _x, schema::ImportanceMaker* _maker);

}  // namespace learners

#endif  // LEARNERS_SPLITCOLUMNS_HPP_
