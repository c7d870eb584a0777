#ifndef TRANSPILATION_MAPPINGPARAMS_HPP_
#define TRANSPILATION_MAPPINGPARAMS_HPP_

// How a dialect configures the generic mapping generator: its words and types,
// and which of the forms of UPDATE and of creating a table from a SELECT its
// database understands.

#include <functional>
#include <string>

namespace transpilation {

class SQLDialectGenerator;

/// How a dialect configures the generic mapping generator: its words and
/// types, and which of the forms of UPDATE and of creating a table from a
/// SELECT its database understands.
struct MappingParams {
  /// Writes a statement that indexes a column of a table (table name, column
  /// name); an empty function writes no index statements.
  using CreateIndex =
      std::function<std::string(const std::string&, const std::string&)>;

  /// The words between the table and the new column in ALTER TABLE.
  std::string add_column_;

  /// When set, its statements for the columns that a statement joins on are
  /// written ahead of that statement.
  CreateIndex create_index_;

  /// The key type of the mapping tables of discrete columns.
  std::string int_type_;

  /// The type of the value column and of the new column.
  std::string double_type_;

  /// Written directly before every table name: empty or the dialect's
  /// schema text.
  std::string table_prefix_;

  /// The dialect that made the generator; not owned, must outlive it.
  const SQLDialectGenerator* generator_ = nullptr;

  /// The key type of the mapping tables of categorical and text columns.
  std::string text_type_;

  /// true: the filling UPDATE names the other table in a FROM line; false:
  /// it lists both tables after UPDATE.
  bool update_from_ = true;

  /// true: the grouped table of a text column is made by SELECT ... INTO;
  /// false: by CREATE TABLE ... AS.
  bool select_into_ = false;
};

}  // namespace transpilation

#endif  // TRANSPILATION_MAPPINGPARAMS_HPP_
