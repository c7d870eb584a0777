// Turns engine data frames into the learners' read-only tables by a schema,
// sharing the column storage.

#include "engine/featurelearners/Tables.hpp"

#include <stdexcept>
#include <string>

#include "schema/SubroleParser.hpp"
#include "engine/learnerframes/ToImmutable.hpp"

namespace engine {
namespace featurelearners {

// _target_num picks the targets: 0 or more takes the one at that position, -2 takes none, any
// other negative number takes them all. With targets {"y1", "y2"}, 1 gives {"y2"}, -1 gives both
// and -2 gives an empty list.
helpers::DataFrame Tables::extract_table_by_colnames(
    const schema::Schema& _schema, const containers::DataFrame& _df,
    const std::int32_t _target_num,
    const std::vector<schema::Subrole>* _excluding) {
  std::vector<std::string> targets;
  if (_target_num >= 0) {
    // A schema without targets yields a table without targets here; otherwise at() throws when the
    // number is past the end.
    if (!_schema.targets_.empty()) {
      targets.push_back(_schema.targets_.at(static_cast<size_t>(_target_num)));
    }
  } else if (_target_num != -2) {
    targets = _schema.targets_;
  }

  // Checked before the conversion, so that a missing target fails with a message that names it and
  // the data frame. With no target selected the loop does nothing.
  for (const auto& name : targets) {
    bool found = false;
    for (const auto& col : _df.targets()) {
      found = found || col.name() == name;
    }
    if (!found) {
      throw std::runtime_error(
          "Target '" + name + "' not found in data frame '" + _df.name() +
          "', but is required to generate the prediction. This is because "
          "you have set allow_lagged_targets to True.");
    }
  }

  // Keeps the order of the names and drops a column as soon as one of its subroles is in
  // _excluding. A null _excluding keeps every name.
  const auto keep = [&](const std::vector<std::string>& _names) {
    if (!_excluding) {
      return _names;
    }
    std::vector<std::string> result;
    for (const auto& name : _names) {
      if (!schema::SubroleParser::contains_any(_df.subroles(name),
                                               *_excluding)) {
        result.push_back(name);
      }
    }
    return result;
  };

  // Join keys, time stamps, targets and unused columns bypass keep, so an excluding subrole
  // doesn't remove them.
  const schema::Schema schema(
      keep(_schema.categorical_), keep(_schema.discrete_), _schema.join_keys_,
      "", keep(_schema.numerical_), targets, keep(_schema.text_),
      _schema.time_stamps_, _schema.unused_floats_, _schema.unused_strings_);

  return learnerframes::to_immutable(_df, schema, true);
}

std::pair<helpers::DataFrame, std::vector<helpers::DataFrame>>
Tables::extract_tables_by_colnames(
    const containers::DataFrame& _population_df,
    const std::vector<containers::DataFrame>& _peripheral_dfs,
    const schema::Schema& _population_schema,
    const std::vector<schema::Schema>& _peripheral_schema,
    const helpers::Placeholder& _placeholder,
    const std::vector<std::string>& _peripheral_names,
    const std::int32_t _target_num, const bool _population_targets,
    const std::vector<schema::Subrole>* _excluding) {
  // Without _population_targets the -2 overrides _target_num, so the population's targets need not
  // exist in the data frame.
  auto population = extract_table_by_colnames(
      _population_schema, _population_df,
      _population_targets ? _target_num : -2, _excluding);

  // Schemas and data frames are paired by position below, so unequal counts must stop here, before
  // _peripheral_schema[i] is read.
  if (_peripheral_schema.size() != _peripheral_dfs.size()) {
    throw std::runtime_error("Expected " +
                             std::to_string(_peripheral_schema.size()) +
                             " peripheral tables, got " +
                             std::to_string(_peripheral_dfs.size()) + ".");
  }

  // The flags may be fewer than the schemas; the rest are filled with false. Two flags for three
  // schemas leave the third table without targets, and needs_targets[i] stays in range.
  auto needs_targets = _placeholder.infer_needs_targets(_peripheral_names);
  while (needs_targets.size() < _peripheral_schema.size()) {
    needs_targets.push_back(false);
  }

  std::vector<helpers::DataFrame> peripheral;
  for (size_t i = 0; i < _peripheral_dfs.size(); ++i) {
    // A peripheral table gets all of its targets or none; _target_num applies to the population
    // alone.
    peripheral.push_back(
        extract_table_by_colnames(_peripheral_schema[i], _peripheral_dfs[i],
                                  needs_targets[i] ? -1 : -2, _excluding));
  }

  return {population, peripheral};
}

}  // namespace featurelearners
}  // namespace engine
