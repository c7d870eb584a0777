#ifndef HELPERS_VOCABULARYTREE_HPP_
#define HELPERS_VOCABULARYTREE_HPP_

// The vocabularies of a learner arranged along the placeholder tree, in the
// positions the table holder gives the tables: joins first, then the text-field
// tables of the level.

#include <optional>
#include <string>
#include <vector>

#include "helpers/Placeholder.hpp"
#include "schema/Schema.hpp"
#include "textmining/Vocabulary.hpp"

namespace helpers {

/// The vocabularies of a learner arranged along the placeholder tree, in
/// the positions the table holder gives the tables: joins first, then the
/// text-field tables of the level.
class VocabularyTree {
 public:
  using VocabForDf = textmining::VocabForDf;
  using VocabularyVec = std::vector<VocabForDf>;

  VocabularyTree(const VocabularyVec& _population,
                 const std::vector<VocabularyVec>& _peripheral,
                 const Placeholder& _placeholder,
                 const std::vector<std::string>& _peripheral_names,
                 const std::vector<schema::Schema>& _peripheral_schema);

  VocabularyTree(const VocabularyTree&) = default;

  VocabularyTree(VocabularyTree&& _other) noexcept(false)
      : VocabularyTree(static_cast<const VocabularyTree&>(_other)) {}

  ~VocabularyTree() = default;

  static VocabularyVec find_peripheral(
      const std::vector<VocabularyVec>& _peripheral,
      const Placeholder& _placeholder,
      const std::vector<std::string>& _peripheral_names);

  /// The vocabularies of the text-field tables of the placeholder's table,
  /// in the order of the schemas.
  static std::vector<VocabularyVec> find_text_fields(
      const std::vector<VocabularyVec>& _peripheral,
      const Placeholder& _placeholder,
      const std::vector<schema::Schema>& _peripheral_schema,
      const std::vector<std::string>& _peripheral_names = {});

  /// The names the data frame of the placeholder's table can carry: the
  /// name of its schema when it is a peripheral table; for the population,
  /// the name of its staging table (number 1).
  static std::vector<std::string> level_names(
      const Placeholder& _placeholder,
      const std::vector<std::string>& _peripheral_names,
      const std::vector<schema::Schema>& _peripheral_schema);

  /// Whether the schema is that of a text-field table of a table carrying
  /// one of the names: the same test as the table holder's.
  static bool is_text_field_schema(const schema::Schema& _schema,
                                   const std::vector<std::string>& _names);

  static std::vector<VocabularyVec> parse_peripheral(
      const VocabularyVec& _population,
      const std::vector<VocabularyVec>& _peripheral,
      const Placeholder& _placeholder,
      const std::vector<std::string>& _peripheral_names,
      const std::vector<schema::Schema>& _peripheral_schema);

  static std::vector<std::optional<VocabularyTree>> parse_subtrees(
      const VocabularyVec& _population,
      const std::vector<VocabularyVec>& _peripheral,
      const Placeholder& _placeholder,
      const std::vector<std::string>& _peripheral_names,
      const std::vector<schema::Schema>& _peripheral_schema);

  const std::vector<VocabularyVec>& peripheral() const { return peripheral_; }

  const VocabularyVec& population() const { return population_; }

  const std::vector<std::optional<VocabularyTree>>& subtrees() const {
    return subtrees_;
  }

 private:
  std::vector<VocabularyVec> peripheral_;
  VocabularyVec population_;
  std::vector<std::optional<VocabularyTree>> subtrees_;
};

}  // namespace helpers

#endif  // HELPERS_VOCABULARYTREE_HPP_
