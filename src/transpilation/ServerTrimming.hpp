#ifndef TRANSPILATION_SERVERTRIMMING_HPP_
#define TRANSPILATION_SERVERTRIMMING_HPP_

// The trimming tables of MySQL/MariaDB (the key backquoted, an UPDATE over two
// tables) and of T-SQL (SELECT ...

#include <string>

#include "transpilation/TrimmingGenerator.hpp"

namespace transpilation {

class SQLDialectGenerator;

/// The trimming tables of MySQL/MariaDB (the key backquoted, an UPDATE over two
/// tables) and of T-SQL (SELECT ... INTO, the key always bracketed).
class ServerTrimming final : public TrimmingGenerator {
 public:
  enum class Style { mysql, tsql };

  /// _generator is the dialect that makes this object; it is not owned and
  /// must outlive it.
  ServerTrimming(const Style _style, const std::string& _schema_prefix,
                 const SQLDialectGenerator* _generator,
                 const std::string& _key_type);
  ~ServerTrimming() final = default;

  std::string join(const std::string& _table_name, const std::string& _colname,
                   const std::string& _replacement) const final;

  std::string make_header(const std::string& _table_name,
                          const std::string& _colname) const final;

  std::string make_insert_into(const std::string& _table_name,
                               const std::string& _colname) const final;

  std::string rederive(const std::string& _table_name,
                       const std::string& _colname,
                       const std::string& _raw_name) const final;

  /// The table that lists the kept categories.
  std::string make_trimming_table(const std::string& _table_name,
                                  const std::string& _colname) const;

 private:
  std::string replacement_table(const std::string& _table_name,
                                const std::string& _colname) const;

  std::string quote(const std::string& _name) const;

  /// A table that the trimming makes or updates, its name fitted to the
  /// dialect's.
  std::string table(const std::string& _name) const;

  const Style style_;
  const std::string schema_prefix_;
  const SQLDialectGenerator* const generator_;
  const std::string key_type_;
};

}  // namespace transpilation

#endif  // TRANSPILATION_SERVERTRIMMING_HPP_
