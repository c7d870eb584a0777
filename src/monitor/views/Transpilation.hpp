// A pipeline's SQL code stored as numbered files, one per table.
#ifndef MONITOR_VIEWS_TRANSPILATION_HPP_
#define MONITOR_VIEWS_TRANSPILATION_HPP_

#include <optional>
#include <string>

/// Stores a pipeline's SQL code as numbered files, one per table.
namespace monitor::views::transpilation {

/// The prefix and the quote characters around the table name that a piece
/// of the dialect's code creates; throws "Unknown dialect: '<d>'".
struct TablePattern {
  std::string prefix_;
  char open_;
  char close_;

  /// The captured name of the first match: from behind the opening quote
  /// to the last closing quote of that line; nothing when there is none.
  std::optional<std::string> find(const std::string& _piece) const;
};
TablePattern table_pattern(const std::string& _dialect);

/// A table name made fit to be part of a file name.
std::string edit_file_name(const std::string& _name);

/// Cuts the code at every "\n\n\n" and writes piece i (from 1) into
/// <directory>/<%04d i>_<table>.sql, creating the folder. Throws the file
/// system's error; files written before a failure stay.
void save_sql_code(const std::string& _sql_code, const std::string& _directory,
                   const std::string& _dialect);

/// The folder that SQL code named `_directory` goes to, which must lie in
/// the project's folder: a relative name is taken from the project's
/// folder, an absolute one must name it or a folder below it, and no
/// folder on the way may be a symbolic link. Throws a clear error
/// otherwise; nothing is created.
std::string folder_in_project(const std::string& _directory,
                              const std::string& _project_folder);

}  // namespace monitor::views::transpilation

#endif  // MONITOR_VIEWS_TRANSPILATION_HPP_
