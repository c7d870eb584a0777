#ifndef HELPERS_VOCABULARYCONTAINER_HPP_
#define HELPERS_VOCABULARYCONTAINER_HPP_

// One vocabulary per text column of the population and of every peripheral
// table.

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "schema/StringIterator.hpp"
#include "textmining/Vocabulary.hpp"

namespace helpers {

/// One vocabulary per text column of the population and of every
/// peripheral table. Saved with fitted learners and preprocessors.
class VocabularyContainer {
 public:
  using VocabForDf = textmining::VocabForDf;
  using VocabularyVec = std::vector<VocabForDf>;

  VocabularyContainer(const VocabularyVec& _population,
                      const std::vector<VocabularyVec>& _peripheral);

  VocabularyContainer(const size_t _min_df, const size_t _max_size,
                      const DataFrame& _population,
                      const std::vector<DataFrame>& _peripheral);

  explicit VocabularyContainer(const Poco::JSON::Object& _obj);

  ~VocabularyContainer() = default;

  Poco::JSON::Object::Ptr to_json_obj() const;

  /// One string iterator per vocabulary, in order.
  static std::vector<schema::StringIterator> to_iterators(
      const VocabularyVec& _vocabs);

  const std::vector<VocabularyVec>& peripheral() const { return peripheral_; }

  const VocabularyVec& population() const { return population_; }

 private:
  std::vector<VocabularyVec> peripheral_;
  VocabularyVec population_;
};

}  // namespace helpers

#endif  // HELPERS_VOCABULARYCONTAINER_HPP_
