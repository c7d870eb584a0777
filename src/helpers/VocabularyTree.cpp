// The vocabularies of a learner arranged along the placeholder tree, in the
// positions the table holder gives the tables: joins first, then the text-field
// tables of the level.

#include "helpers/VocabularyTree.hpp"

#include <algorithm>
#include <stdexcept>

#include "schema/Macros.hpp"

namespace helpers {

// Arranges a flat list of vocabularies, one entry per peripheral table, into a tree that follows
// the joins of the placeholder. Names, schemas and vocabularies are parallel lists, so a position
// found in one is used in the others. At each level parse_peripheral collects the vocabularies and
// parse_subtrees builds a tree for each joined table that has joins itself, passing the flat lists
// on unchanged. Both append the text-field tables after the joins, so index i means the same table
// in either result.
VocabularyTree::VocabularyTree(
    const VocabularyVec& _population,
    const std::vector<VocabularyVec>& _peripheral,
    const Placeholder& _placeholder,
    const std::vector<std::string>& _peripheral_names,
    const std::vector<schema::Schema>& _peripheral_schema)
    : peripheral_(parse_peripheral(_population, _peripheral, _placeholder,
                                   _peripheral_names, _peripheral_schema)),
      population_(_population),
      subtrees_(parse_subtrees(_population, _peripheral, _placeholder,
                               _peripheral_names, _peripheral_schema)) {}

// The first match wins if a name occurs twice. An unknown name raises an error instead of giving
// an empty vocabulary, which would hide a mismatch between placeholder and names.
VocabularyTree::VocabularyVec VocabularyTree::find_peripheral(
    const std::vector<VocabularyVec>& _peripheral,
    const Placeholder& _placeholder,
    const std::vector<std::string>& _peripheral_names) {
  const auto it = std::find(_peripheral_names.begin(), _peripheral_names.end(),
                            _placeholder.name_);
  if (it == _peripheral_names.end()) {
    throw std::runtime_error("Peripheral table named '" + _placeholder.name_ +
                             "' not found!");
  }
  return _peripheral.at(static_cast<size_t>(it - _peripheral_names.begin()));
}

// Gives the table name against which the text-field schemas of this level are tested. A
// placeholder found among the peripheral names is a joined table and takes the name from its
// schema, which may differ from the placeholder's. One that is not found is treated as the
// population.
std::vector<std::string> VocabularyTree::level_names(
    const Placeholder& _placeholder,
    const std::vector<std::string>& _peripheral_names,
    const std::vector<schema::Schema>& _peripheral_schema) {
  const auto it = std::find(_peripheral_names.begin(), _peripheral_names.end(),
                            _placeholder.name_);
  if (it != _peripheral_names.end()) {
    const auto ix = static_cast<size_t>(it - _peripheral_names.begin());
    return {_peripheral_schema.at(ix).name_};
  }
  // The pipelines give the population's staging table the number 1.
  return {_placeholder.name_ + schema::Macros::staging_table_num() + "1"};
}

bool VocabularyTree::is_text_field_schema(
    const schema::Schema& _schema, const std::vector<std::string>& _names) {
  return std::any_of(
      _names.begin(), _names.end(), [&_schema](const std::string& _name) {
        return schema::Macros::is_text_field_of(_schema.name_, _name);
      });
}

// Results follow the order of the schemas, the same order in which the table holder appends its
// text-field tables. With schemas A, B and T, where only T belongs to this level, the result is
// the vocabulary list at position 2.
std::vector<VocabularyTree::VocabularyVec> VocabularyTree::find_text_fields(
    const std::vector<VocabularyVec>& _peripheral,
    const Placeholder& _placeholder,
    const std::vector<schema::Schema>& _peripheral_schema,
    const std::vector<std::string>& _peripheral_names) {
  const auto names =
      level_names(_placeholder, _peripheral_names, _peripheral_schema);
  std::vector<VocabularyVec> result;
  for (size_t n = 0; n < _peripheral_schema.size(); ++n) {
    if (is_text_field_schema(_peripheral_schema[n], names)) {
      result.push_back(_peripheral.at(n));
    }
  }
  return result;
}

// A table that is joined twice gets two entries, one per join. Joins to A and B plus one
// text-field table give three entries, with the text field at index 2.
std::vector<VocabularyTree::VocabularyVec> VocabularyTree::parse_peripheral(
    const VocabularyVec& /*_population*/,
    const std::vector<VocabularyVec>& _peripheral,
    const Placeholder& _placeholder,
    const std::vector<std::string>& _peripheral_names,
    const std::vector<schema::Schema>& _peripheral_schema) {
  std::vector<VocabularyVec> result;
  for (const auto& joined : _placeholder.joined_tables_) {
    result.push_back(find_peripheral(_peripheral, joined, _peripheral_names));
  }
  for (const auto& v : find_text_fields(
           _peripheral, _placeholder, _peripheral_schema, _peripheral_names)) {
    result.push_back(v);
  }
  return result;
}

// A joined table's vocabularies become the population of its subtree. Joined tables without joins
// get nullopt, which ends the recursion.
std::vector<std::optional<VocabularyTree>> VocabularyTree::parse_subtrees(
    const VocabularyVec& /*_population*/,
    const std::vector<VocabularyVec>& _peripheral,
    const Placeholder& _placeholder,
    const std::vector<std::string>& _peripheral_names,
    const std::vector<schema::Schema>& _peripheral_schema) {
  std::vector<std::optional<VocabularyTree>> result;
  for (const auto& joined : _placeholder.joined_tables_) {
    if (joined.joined_tables_.empty()) {
      result.emplace_back(std::nullopt);
      continue;
    }
    result.emplace_back(VocabularyTree(
        find_peripheral(_peripheral, joined, _peripheral_names), _peripheral,
        joined, _peripheral_names, _peripheral_schema));
  }
  // Only the number of text-field tables is needed, as they have no subtree. Using the same search
  // as parse_peripheral keeps both lists equally long.
  const auto t = find_text_fields(_peripheral, _placeholder, _peripheral_schema,
                                  _peripheral_names)
                     .size();
  for (size_t i = 0; i < t; ++i) {
    result.emplace_back(std::nullopt);
  }
  return result;
}

}  // namespace helpers
