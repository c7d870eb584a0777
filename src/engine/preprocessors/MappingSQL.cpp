// The mapping's SQL: per mapped column and value index a table of (key,
// value) pairs, joined into the staging table by the dialect.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "engine/preprocessors/Mapping.hpp"
#include "transpilation/MappingGenerator.hpp"
#include "transpilation/SQLDialectGenerator.hpp"
#include "transpilation/SQLGenerator.hpp"

namespace engine {
namespace preprocessors {
namespace {

/// Rows per INSERT statement.
constexpr std::size_t kBlockSize = 500;

}  // namespace

// Writes the shortest of three precisions that reads back as the same double. 0.1 already survives
// with 15 digits, while the sum 0.1 + 0.2 needs 17 and becomes 0.30000000000000004. Seventeen
// significant digits always suffice, so the last attempt needs no fallback. NaN must be caught
// first, as it equals nothing, itself included.
std::string Mapping::value_to_sql(const double _value) {
  if (std::isnan(_value)) {
    return "NULL";
  }
  char buf[64];
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof(buf), "%.*g", precision, _value);
    if (std::strtod(buf, nullptr) == _value) {
      break;
    }
  }
  return buf;
}

// Emits the statements of the joined tables first, recursively, then those of this table by kind:
// categorical, discrete, text. Each mapped column yields one string per value index.
std::vector<std::string> Mapping::to_sql(
    const schema::StringIterator& _categories,
    const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect)
    const {
  std::vector<std::string> sql;

  for (const auto& sub : submappings_) {
    const auto sub_sql = sub.to_sql(_categories, _dialect);
    sql.insert(sql.end(), sub_sql.begin(), sub_sql.end());
  }

  const auto quoted = [&_dialect](const strings::String& _str) {
    return _dialect->quote_literal(_str.is_null() ? "NULL" : _str.str());
  };

  const auto write =
      [&](const std::vector<MappingPtr>& _maps, const Names& _names,
          const std::function<std::string(std::int32_t)>& _key,
          const bool _key_is_num, const bool _is_text, const std::size_t _k) {
        const auto& mapping = *_maps.at(_k);
        // A mapping with fewer than two keys gets no table, matching make_mapping_columns, which
        // creates no column for it. If the two limits differed, the SQL and the transformed frames
        // would disagree on the columns.
        if (mapping.size() < 2) {
          return;
        }
        // The first entry stands for all: every key is expected to hold the same number of values,
        // and column_to_sql reads them with at(), which throws if one is shorter.
        const auto num_values = mapping.begin()->second.size();
        for (std::size_t i = 0; i < num_values; ++i) {
          sql.push_back(column_to_sql(_key, _dialect, _names->at(_k), mapping,
                                      i, _key_is_num, _is_text));
        }
      };

  for (std::size_t k = 0; k < categorical_.size(); ++k) {
    write(
        categorical_, categorical_names_,
        [&](const std::int32_t _key) {
          // The key of a categorical mapping is the category's code, which serves as the index
          // into _categories.
          return quoted(_categories.at(static_cast<std::size_t>(_key)));
        },
        false, false, k);
  }

  for (std::size_t k = 0; k < discrete_.size(); ++k) {
    write(
        discrete_, discrete_names_,
        [](const std::int32_t _key) { return std::to_string(_key); }, true,
        false, k);
  }

  for (std::size_t k = 0; k < text_.size(); ++k) {
    // Checked here, before write does the same, so that a mapping that produces no SQL cannot fail
    // for want of a vocabulary.
    if (text_.at(k)->size() < 2) {
      continue;
    }
    const auto words = find_words(text_names_->at(k));
    if (!words) {
      throw std::out_of_range(
          "Mapping: There are no words for the text column '" +
          text_names_->at(k) + "'.");
    }
    write(
        text_, text_names_,
        [&](const std::int32_t _key) {
          return quoted(words->at(static_cast<std::size_t>(_key)));
        },
        false, true, k);
  }

  return sql;
}

// Finds the vocabulary of a text column by locating its table's schema and then the column's
// position in it; schema and vocabulary are parallel at both levels. Returns nothing if the
// vocabulary, table or column is missing, which to_sql turns into an exception.
std::optional<schema::StringIterator> Mapping::find_words(
    const std::string& _colname) const {
  if (!vocabulary_) {
    return std::nullopt;
  }

  const schema::Schema* schema = nullptr;
  const helpers::VocabularyContainer::VocabularyVec* vocabs = nullptr;

  // Only the top-level mapping has an empty prefix. A submapping is looked up by its table name,
  // and the first peripheral schema of that name is taken.
  if (prefix_.empty()) {
    schema = population_schema_.get();
    vocabs = &vocabulary_->population();
  } else if (peripheral_schema_) {
    for (std::size_t i = 0; i < peripheral_schema_->size(); ++i) {
      if (peripheral_schema_->at(i).name_ == table_name_) {
        schema = &peripheral_schema_->at(i);
        vocabs = &vocabulary_->peripheral().at(i);
        break;
      }
    }
  }

  if (!schema || !vocabs) {
    return std::nullopt;
  }

  const auto& text = schema->text_;
  const auto it = std::find(text.begin(), text.end(), _colname);
  if (it == text.end()) {
    return std::nullopt;
  }
  const auto j = static_cast<std::size_t>(it - text.begin());
  const auto iterators =
      helpers::VocabularyContainer::to_iterators({vocabs->at(j)});
  return iterators.at(0);
}

// Builds the complete SQL for one column and one value index: the table's header, its rows in a
// fixed order, and the join into the staging table.
std::string Mapping::column_to_sql(
    const std::function<std::string(std::int32_t)>& _key,
    const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
    const std::string& _name, const MappingForDf& _mapping,
    const std::size_t _i, const bool _key_is_num, const bool _is_text) const {
  // The inner name is the one make_mapping_columns gives the new column for the same value index,
  // so table and column correspond; the dialect then adapts it.
  const auto table = transpilation::SQLGenerator::to_upper(
      _dialect->make_staging_table_colname(
          make_staging_table_colname(_name, _i)));

  // Each key with its value and its literal.
  struct Row {
    std::int32_t key;
    double value;
    std::string literal;
  };
  std::vector<Row> pairs;
  pairs.reserve(_mapping.size());
  for (const auto& [key, values] : _mapping) {
    // The literal is built once per key, since both the sort and the output need it.
    pairs.push_back(Row{key, values.at(_i), _key(key)});
  }

  // Largest value first, NaN last, equal values by key: a number by its
  // value, a category or word by its text, not by its code, which follows
  // the order in which the project met the texts. A strict weak order
  // whatever the values.
  std::sort(pairs.begin(), pairs.end(),
            [_key_is_num](const Row& a, const Row& b) {
              const bool a_nan = std::isnan(a.value);
              const bool b_nan = std::isnan(b.value);
              // NaN has to be settled before any comparison of values: every comparison with it is
              // false, which would make it look equal to all other values and break the ordering
              // std::sort requires.
              if (a_nan != b_nan) {
                return b_nan;
              }
              if (!a_nan && a.value != b.value) {
                return a.value > b.value;
              }
              if (!_key_is_num && a.literal != b.literal) {
                return a.literal < b.literal;
              }
              // Keys are unique within a mapping, so this last step leaves no ties and the output
              // does not depend on how the sort treats equals.
              return a.key < b.key;
            });

  const auto generator = _dialect->mapping();

  std::string sql = generator->make_header(table, _key_is_num);

  // With 1200 pairs this writes three statements of 500, 500 and 200 rows. With no pairs it would
  // write none.
  for (std::size_t begin = 0; begin < pairs.size(); begin += kBlockSize) {
    const auto end = std::min(begin + kBlockSize, pairs.size());
    sql += generator->make_insert_into(table);
    for (std::size_t j = begin; j < end; ++j) {
      if (j != begin) {
        sql += "      ";
      }
      sql += "(" + pairs[j].literal + ", " + value_to_sql(pairs[j].value) + ")";
      // The last row of a block closes the statement; the others are followed by a comma.
      sql += (j + 1 == end) ? ";\n\n" : ",\n";
    }
  }

  sql += generator->join(table_name_, table, _is_text,
                         _dialect->make_staging_table_colname(_name));

  return sql;
}

}  // namespace preprocessors
}  // namespace engine
