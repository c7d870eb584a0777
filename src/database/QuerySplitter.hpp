#ifndef DATABASE_QUERYSPLITTER_HPP_
#define DATABASE_QUERYSPLITTER_HPP_

// Cuts an SQL script into single statements.

#include <string>
#include <vector>

namespace database {

/// Cuts an SQL script into single statements.
///
/// Statements end at the current delimiter (";" at first). A line that holds
/// nothing but the word DELIMITER (or delimiter) and a new delimiter, standing
/// where a new statement begins, sets the delimiter for the rest of the
/// script. Text inside string literals, quoted identifiers and comments never
/// ends a statement and is never read as a directive.
class QuerySplitter {
 public:
  /// The script's statements in order, trimmed, without their delimiters;
  /// pieces that hold nothing but blanks and comments are left out.
  static std::vector<std::string> split_queries(const std::string& script);

  /// The texts trimmed, the empty ones left out.
  static std::vector<std::string> sanitize(
      const std::vector<std::string>& texts);

  /// The statement with the content of every string literal ('...') replaced
  /// by ***, for logging.
  static std::string mask_literals(const std::string& statement);
};

}  // namespace database

#endif  // DATABASE_QUERYSPLITTER_HPP_
