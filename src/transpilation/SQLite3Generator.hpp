#ifndef TRANSPILATION_SQLITE3GENERATOR_HPP_
#define TRANSPILATION_SQLITE3GENERATOR_HPP_

// The dialect "sqlite3", in which every saved pipeline's SQL is written.

#include "transpilation/SQLiteFamilyGenerator.hpp"

namespace transpilation {

/// The dialect "sqlite3", in which every saved pipeline's SQL is written.
/// Its scripts call a few functions that SQLite lacks (contains, get_word,
/// num_words, email_domain and the aggregations other than AVG, COUNT, MAX,
/// MIN and SUM); whoever runs a script supplies them. Holds no data.
class SQLite3Generator final : public SQLiteFamilyGenerator {
 public:
  SQLite3Generator() : SQLiteFamilyGenerator(false) {}
};

}  // namespace transpilation

#endif  // TRANSPILATION_SQLITE3GENERATOR_HPP_
