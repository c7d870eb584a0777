// A split of a tree learner with its categories (or words): the range [begin,
// end) of a list that several candidate splits may share.

#include "learners/ConditionMaker.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "learners/GeneratedNames.hpp"
#include "learners/Subensembles.hpp"
#include "transpilation/SQLDialectGenerator.hpp"

namespace learners {
namespace {

// Replaces from left to right and goes on behind each inserted text, so a _to that contains _from
// is not replaced again. _from must not be empty: an empty text matches at every position and the
// loop would not end.
std::string replace_all(std::string _text, const std::string& _from,
                        const std::string& _to) {
  size_t pos = 0;
  while ((pos = _text.find(_from, pos)) != std::string::npos) {
    _text.replace(pos, _from.size(), _to);
    pos += _to.size();
  }
  return _text;
}

}  // namespace

std::string ConditionMaker::number(const double _x) const {
  return sql_number(learner_, _x);
}

std::string ConditionMaker::subfeature(const size_t _j) const {
  return SubfeatureSQL::column(*dialect_, prefix_, peripheral_used_, _j);
}

// A name that holds the marker ignores _alias: its table alias is read from the name itself. What
// is left without the marker is cut at its last underscore, so a rest of "1_2_5" gives the alias
// p_1_2 and the column feature_1_2_5; a rest of "7", with no underscore, gives p_7 and feature_7.
std::string ConditionMaker::make_colname(const std::string& _name,
                                         const std::string& _alias) const {
  const std::string marker = GeneratedNames::kite_span_feature();
  if (_name.find(marker) != std::string::npos) {
    const auto rest = replace_all(_name, marker, "");
    const auto last = rest.rfind('_');
    const auto p = last == std::string::npos ? rest : rest.substr(0, last);
    // The alias goes into the SQL unquoted, so anything but digits and underscores in the rest is
    // refused here.
    const bool well_formed =
        !rest.empty() &&
        rest.find_first_not_of("0123456789_") == std::string::npos;
    if (!well_formed) {
      throw std::runtime_error(learner_ + ": the column '" + _name +
                               "' holds a KiteSpan feature, but its name "
                               "does not tell the feature's table.");
    }
    return "p_" + p + "." +
           dialect_->quote_identifier(replace_all(_name, marker, "feature_"));
  }
  return _alias + "." +
         dialect_->quote_identifier(
             dialect_->make_staging_table_colname(_name));
}

// Only the entries [begin, end) of the shared list belong to this split: with the codes {4, 0, 2},
// begin 1 and end 3, the texts of the codes 0 and 2 are listed. An empty range gives parentheses
// with nothing between them.
std::string ConditionMaker::list_categories(
    const SplitWithCategories& _split) const {
  // The texts in their order, not in that of their codes, which follows
  // the order in which the project met them.
  std::vector<std::string> texts;
  for (size_t i = _split.begin; i < _split.end; ++i) {
    const auto code = _split.categories->at(i);
    // A negative code has no entry in categories_, so the sign is tested before the cast to an
    // unsigned index.
    const auto text = code < 0 ? strings::String()
                               : categories_.at(static_cast<size_t>(code));
    texts.push_back(text.is_null() ? "NULL" : text.str());
  }
  std::sort(texts.begin(), texts.end());
  std::string result = "( ";
  for (size_t i = 0; i < texts.size(); ++i) {
    result += (i == 0 ? "" : ", ") + dialect_->quote_literal(texts[i]);
  }
  return result + " )";
}

std::string ConditionMaker::list_words(const Vocabulary& _vocabulary,
                                       const SplitWithCategories& _split,
                                       const std::string& _colname,
                                       const bool _greater) const {
  // The split's column number picks the vocabulary, so _vocabulary must be that of the table the
  // column belongs to.
  const auto& vocab = _vocabulary.at(_split.split.column);
  if (!vocab) {
    throw std::runtime_error(learner_ + ": a text column has no vocabulary.");
  }
  std::vector<std::string> words;
  for (size_t i = _split.begin; i < _split.end; ++i) {
    const auto code = _split.categories->at(i);
    // Stricter than for categories: a negative code throws here as well, and so does a code equal
    // to the vocabulary's size.
    if (code < 0 || static_cast<size_t>(code) >= vocab->size()) {
      throw std::runtime_error(learner_ +
                               ": a text split names a word outside the "
                               "vocabulary.");
    }
    const auto& word = (*vocab)[static_cast<size_t>(code)];
    words.push_back(word.is_null() ? "NULL" : word.str());
  }
  // The words are passed on in the order of the split's list, unsorted; the dialect only supplies
  // the test for a single word.
  return word_condition(
      words, _colname, _greater,
      [this](const std::string& _c, const std::string& _w, const bool _f) {
        return dialect_->string_contains(_c, _w, _f);
      });
}

std::string ConditionMaker::condition(const SplitWithCategories& _split,
                                      const bool _greater) const {
  // The lists are passed as callbacks, so they are built, and their errors thrown, only if
  // split_condition asks for them. Some callbacks hold _split by reference and must not outlive
  // this call.
  return split_condition(
      _split.split, _greater,
      {.learner = learner_,
       .input = input_,
       .output = output_,
       .delta_t = delta_t_,
       .colname =
           [this](const std::string& _name, const std::string& _alias) {
             return make_colname(_name, _alias);
           },
       .categories = [&]() { return list_categories(_split); },
       .words =
           [&](const bool _output, const std::string& _colname,
               const bool _side) {
             return list_words(_output ? output_vocabulary_ : input_vocabulary_,
                               _split, _colname, _side);
           },
       .subfeature = [this](const size_t _j) { return subfeature(_j); }});
}

}  // namespace learners
