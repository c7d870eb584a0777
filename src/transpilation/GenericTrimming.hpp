#ifndef TRANSPILATION_GENERICTRIMMING_HPP_
#define TRANSPILATION_GENERICTRIMMING_HPP_

// The trimming SQL of the dialects whose databases understand UPDATE ...

#include <string>

#include "transpilation/TrimmingGenerator.hpp"

namespace transpilation {

class SQLDialectGenerator;

/// The trimming SQL of the dialects whose databases understand UPDATE ...
/// FROM. Names pass through the dialect's identifier quoting, the
/// replacement through its string literals.
class GenericTrimming final : public TrimmingGenerator {
 public:
  /// _generator is the dialect that makes this object; it is not owned and
  /// must outlive it.
  GenericTrimming(const std::string& _table_prefix,
                  const SQLDialectGenerator* _generator,
                  const std::string& _text_type);
  ~GenericTrimming() final = default;

  std::string join(const std::string& _table_name, const std::string& _colname,
                   const std::string& _replacement) const final;

  std::string make_header(const std::string& _table_name,
                          const std::string& _colname) const final;

  std::string make_insert_into(const std::string& _table_name,
                               const std::string& _colname) const final;

  std::string rederive(const std::string& _table_name,
                       const std::string& _colname,
                       const std::string& _raw_name) const final;

 private:
  /// The table that lists the kept categories.
  std::string trimming_table(const std::string& _table_name,
                             const std::string& _colname) const;

  /// The table that pairs every value of the column with its replacement.
  std::string replacement_table(const std::string& _table_name,
                                const std::string& _colname) const;

  /// An identifier in the dialect's quotes.
  std::string quote(const std::string& _name) const;

  /// A table name with the table prefix, in the dialect's quotes.
  std::string table(const std::string& _name) const;

  /// Written directly before every table name.
  const std::string table_prefix_;

  /// The dialect that made this object.
  const SQLDialectGenerator* const generator_;

  /// The type of the trimming table's key column.
  const std::string text_type_;
};

}  // namespace transpilation

#endif  // TRANSPILATION_GENERICTRIMMING_HPP_
