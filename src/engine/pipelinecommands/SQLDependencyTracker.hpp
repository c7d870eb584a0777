#ifndef ENGINE_PIPELINECOMMANDS_SQLDEPENDENCYTRACKER_HPP_
#define ENGINE_PIPELINECOMMANDS_SQLDEPENDENCYTRACKER_HPP_

// Stores the SQL script of a saved pipeline as a folder of statements: 0.sql,
// 1.sql, ...

#include <Poco/JSON/Object.h>

#include <string>
#include <vector>

namespace engine {
namespace pipelinecommands {

/// Stores the SQL script of a saved pipeline as a folder of statements:
/// 0.sql, 1.sql, ... (one per statement, as cut out of the script) and
/// dependencies.json, which names for every statement's table the earlier
/// tables it uses. The monitor reads this folder, so its format is fixed.
class SQLDependencyTracker {
 public:
  /// One statement: its table's name and its text, both lower-cased, and
  /// its file name.
  struct Statement {
    std::string table_name_;
    std::string file_name_;
    std::string lower_sql_;
  };

  /// _folder ends with "/".
  explicit SQLDependencyTracker(const std::string& _folder)
      : folder_(_folder) {}

  /// Writes every statement's file and dependencies.json; every write is
  /// checked. All table names are found before the first file is written.
  void save_dependencies(const std::string& _sql) const;

  /// Writes the statements' files; returns them in statement order.
  std::vector<Statement> save_sql(const std::string& _sql) const;

  /// {"dependencies_", "file_name_", "table_name_"} of statement _k: the
  /// earlier statements whose quoted table name statement _k contains.
  static Poco::JSON::Object::Ptr find_dependencies(
      const std::vector<Statement>& _statements, std::size_t _k);

  /// The lower-cased name of the table that the statement drops first.
  static std::string infer_table_name(const std::string& _sql);

  /// The script cut at every three line breaks that lie outside string
  /// literals, quoted names and comments, so that a value holding three
  /// line breaks stays within its statement.
  static std::vector<std::string> split_statements(const std::string& _sql);

 private:
  /// Writes _content as _fname inside the folder; a failure is an error.
  void write_to_file(const std::string& _fname,
                     const std::string& _content) const;

 private:
  std::string folder_;
};

}  // namespace pipelinecommands
}  // namespace engine

#endif  // ENGINE_PIPELINECOMMANDS_SQLDEPENDENCYTRACKER_HPP_
