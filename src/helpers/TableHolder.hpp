#ifndef HELPERS_TABLEHOLDER_HPP_
#define HELPERS_TABLEHOLDER_HPP_

// The pairs of tables a feature learner works on for one fit or transform: for
// every join of the placeholder, the population as seen from that join (main
// table) and the joined table as the join uses it (peripheral table), a
// propositionalization flag and, for joined tables with joins of their own, a
// nested table holder; then one position per text-field table of the
// population.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "helpers/TableHolderParams.hpp"

namespace helpers {

/// The pairs of tables a feature learner works on for one fit or
/// transform: for every join of the placeholder, the population as seen
/// from that join (main table) and the joined table as the join uses it
/// (peripheral table), a propositionalization flag and, for joined tables
/// with joins of their own, a nested table holder; then one position per
/// text-field table of the population.
class TableHolder {
 public:
  explicit TableHolder(const TableHolderParams& _params);

  TableHolder(const TableHolder&) = default;

  TableHolder(TableHolder&& _other) noexcept(false)
      : TableHolder(static_cast<const TableHolder&>(_other)) {}

  ~TableHolder() = default;

  static std::vector<DataFrameView> parse_main_tables(
      const TableHolderParams& _params);

  static std::vector<DataFrame> parse_peripheral_tables(
      const TableHolderParams& _params);

  static std::vector<DataFrame> add_text_fields_to_peripheral_tables(
      const std::vector<DataFrame>& _peripheral_tables,
      const TableHolderParams& _params);

  static std::vector<bool> parse_propositionalization(
      const Placeholder& _placeholder, const size_t _n);

  static std::vector<std::optional<TableHolder>> parse_subtables(
      const TableHolderParams& _params);

  static DataFrameView make_output(const TableHolderParams& _params,
                                   const size_t _i, const size_t _ix);

  static std::shared_ptr<const std::vector<size_t>> make_subrows(
      const DataFrameView& _population_subview,
      const DataFrame& _peripheral_subview);

  /// The features made for joined table _n and the tables below it; the
  /// subtable of that join reads them as its own population's columns.
  static std::optional<const FeatureContainer> subcontainer(
      const std::optional<const FeatureContainer>& _feature_container,
      const size_t _n);

  static std::vector<Column<double>> make_additional_columns(
      const std::optional<const FeatureContainer>& _feature_container,
      const size_t _n);

  static size_t find_peripheral_ix(const std::vector<std::string>& _names,
                                   const std::string& _name);

  /// How many of the data frames are text-field tables of the population.
  static size_t count_text(const std::vector<DataFrame>& _peripheral,
                           const std::string& _population_name);

  /// The word indices of main table 0 (population) and of the peripheral
  /// tables.
  WordIndexContainer word_indices() const;

 public:
  const std::vector<DataFrameView> main_tables_;
  const std::vector<DataFrame> peripheral_tables_;
  const std::vector<bool> propositionalization_;
  const std::vector<std::optional<TableHolder>> subtables_;
};

}  // namespace helpers

#endif  // HELPERS_TABLEHOLDER_HPP_
