// One vocabulary per text column of the population and of every peripheral
// table.

#include "helpers/VocabularyContainer.hpp"

#include <Poco/JSON/Array.h>

#include <stdexcept>

#include "jsonutils/JSON.hpp"

namespace helpers {
namespace {

// Builds vocabularies from text columns or reads them back from JSON, and turns them into JSON or
// string iterators. Position is the only link between a vocabulary and its column, and between a
// list and its peripheral table, so each step keeps the order. In JSON a table is an array of word
// arrays; peripheral_ holds an array of such tables and population_ a single one, and to_json_obj
// and the JSON constructor must agree on this.
VocabularyContainer::VocabularyVec make_vocabs(const size_t _min_df,
                                               const size_t _max_size,
                                               const DataFrame& _df) {
  VocabularyContainer::VocabularyVec result;
  for (const auto& col : _df.text) {
    result.push_back(textmining::Vocabulary::generate(_min_df, _max_size, col));
  }
  return result;
}

// Words keep their order within a vocabulary. An element that is not an array stops the load,
// since skipping it would move the later vocabularies to the wrong columns.
VocabularyContainer::VocabularyVec parse_table(const Poco::JSON::Array& _arr) {
  VocabularyContainer::VocabularyVec result;
  for (size_t i = 0; i < _arr.size(); ++i) {
    const auto words = _arr.getArray(static_cast<unsigned int>(i));
    if (!words) {
      throw std::runtime_error("Vocabulary: Expected a proper JSON array.");
    }
    auto vocab = std::make_shared<std::vector<strings::String>>();
    for (size_t j = 0; j < words->size(); ++j) {
      // The conversion also accepts numbers, so 12 is read as the word "12", while a JSON null
      // makes Poco throw.
      vocab->emplace_back(
          words->get(static_cast<unsigned int>(j)).convert<std::string>());
    }
    result.push_back(vocab);
  }
  return result;
}

Poco::JSON::Array::Ptr table_to_json(
    const VocabularyContainer::VocabularyVec& _vocabs) {
  Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
  for (const auto& vocab : _vocabs) {
    Poco::JSON::Array::Ptr words(new Poco::JSON::Array());
    // A null vocabulary is written as an empty array to hold its position. It is read back as an
    // empty vocabulary, not as null.
    if (vocab) {
      for (const auto& w : *vocab) {
        words->add(std::string(w.view()));
      }
    }
    arr->add(words);
  }
  return arr;
}

}  // namespace

VocabularyContainer::VocabularyContainer(
    const VocabularyVec& _population,
    const std::vector<VocabularyVec>& _peripheral)
    : peripheral_(_peripheral), population_(_population) {}

// Both limits apply to each column separately, as every vocabulary is generated from one column
// alone.
VocabularyContainer::VocabularyContainer(
    const size_t _min_df, const size_t _max_size, const DataFrame& _population,
    const std::vector<DataFrame>& _peripheral) {
  for (const auto& df : _peripheral) {
    peripheral_.push_back(make_vocabs(_min_df, _max_size, df));
  }
  population_ = make_vocabs(_min_df, _max_size, _population);
}

VocabularyContainer::VocabularyContainer(const Poco::JSON::Object& _obj) {
  const auto peripheral = jsonutils::JSON::get_array(_obj, "peripheral_");
  std::vector<VocabularyVec> parsed_peripheral;
  for (size_t i = 0; i < peripheral->size(); ++i) {
    const auto table = peripheral->getArray(static_cast<unsigned int>(i));
    if (!table) {
      throw std::runtime_error(
          "Vocabulary for DF: Expected a proper JSON array.");
    }
    parsed_peripheral.push_back(parse_table(*table));
  }
  const auto population = jsonutils::JSON::get_array(_obj, "population_");
  population_ = parse_table(*population);
  peripheral_ = std::move(parsed_peripheral);
}

Poco::JSON::Object::Ptr VocabularyContainer::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  Poco::JSON::Array::Ptr peripheral(new Poco::JSON::Array());
  for (const auto& table : peripheral_) {
    peripheral->add(table_to_json(table));
  }
  obj->set("peripheral_", peripheral);
  obj->set("population_", table_to_json(population_));
  return obj;
}

std::vector<schema::StringIterator> VocabularyContainer::to_iterators(
    const VocabularyVec& _vocabs) {
  std::vector<schema::StringIterator> result;
  for (const auto& vocab : _vocabs) {
    const auto size = vocab ? vocab->size() : 0;
    // The lambda holds its own copy of the vocabulary pointer, so it does not depend on _vocabs
    // staying alive. It checks neither the pointer nor the index: a null vocabulary has size 0,
    // and callers must stay below the size.
    result.emplace_back(
        [vocab](const size_t _i) -> strings::String { return (*vocab)[_i]; },
        size);
  }
  return result;
}

}  // namespace helpers
