#ifndef TRANSPILATION_MAPPINGGENERATOR_HPP_
#define TRANSPILATION_MAPPINGGENERATOR_HPP_

// Writes the SQL of the mapping preprocessor for one dialect: a table of (key,
// value) pairs, the head of the INSERT statements that fill it, and the
// statements that add the mapped column to a staging table.

#include <string>

namespace transpilation {

/// Writes the SQL of the mapping preprocessor for one dialect: a table of
/// (key, value) pairs, the head of the INSERT statements that fill it, and
/// the statements that add the mapped column to a staging table. A dialect's
/// mapping() makes one; it is immutable.
class MappingGenerator {
 public:
  MappingGenerator() = default;
  MappingGenerator(const MappingGenerator&) = default;
  MappingGenerator& operator=(const MappingGenerator&) = default;
  virtual ~MappingGenerator() = default;

  /// The statements that drop and create the mapping table; its key column
  /// is of the integer type when _key_is_num is set, of the text type
  /// otherwise.
  virtual std::string make_header(const std::string& _name,
                                  const bool _key_is_num) const = 0;

  /// The head of one INSERT statement into the mapping table, ending in
  /// "VALUES"; the caller writes the pairs directly after it.
  virtual std::string make_insert_into(const std::string& _name) const = 0;

  /// The statements that add the mapped column to the staging table of the
  /// marked table name, fill it from the mapping table (averaging over the
  /// words of a text column when _is_text is set) and drop the tables used.
  /// _source is the staged name of the column that is mapped (a long
  /// mapped name ends in a hash, from which the source cannot be read).
  virtual std::string join(const std::string& _table_name,
                           const std::string& _mapping_table,
                           const bool _is_text,
                           const std::string& _source = "") const = 0;
};

}  // namespace transpilation

#endif  // TRANSPILATION_MAPPINGGENERATOR_HPP_
