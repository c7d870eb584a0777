// Stores the SQL script of a saved pipeline as a folder of statements: 0.sql,
// 1.sql, ...

#include "engine/pipelinecommands/SQLDependencyTracker.hpp"

#include <Poco/JSON/Array.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "jsonutils/JSON.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "util/WriteFile.hpp"

namespace engine {
namespace pipelinecommands {

void SQLDependencyTracker::save_dependencies(const std::string& _sql) const {
  const auto statements = save_sql(_sql);
  Poco::JSON::Array::Ptr dependencies(new Poco::JSON::Array());
  for (std::size_t k = 0; k < statements.size(); ++k) {
    dependencies->add(find_dependencies(statements, k));
  }
  Poco::JSON::Object obj;
  obj.set("dependencies_", dependencies);
  write_to_file("dependencies.json", jsonutils::JSON::stringify(obj));
}

// ----------------------------------------------------------------------------

std::vector<SQLDependencyTracker::Statement> SQLDependencyTracker::save_sql(
    const std::string& _sql) const {
  const auto pieces = split_statements(_sql);
  std::vector<Statement> statements;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    statements.push_back(Statement{
        .table_name_ = infer_table_name(pieces[k]),
        .file_name_ = std::to_string(k) + ".sql",
        .lower_sql_ = transpilation::SQLGenerator::to_lower(pieces[k])});
  }
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    write_to_file(statements[k].file_name_, pieces[k]);
  }
  return statements;
}

// ----------------------------------------------------------------------------

Poco::JSON::Object::Ptr SQLDependencyTracker::find_dependencies(
    const std::vector<Statement>& _statements, const std::size_t _k) {
  const auto& statement = _statements.at(_k);
  Poco::JSON::Array::Ptr dependencies(new Poco::JSON::Array());
  // Stopping before _k keeps a statement from listing itself, as its own DROP TABLE contains its
  // name. If statement 2 mentions the tables of 0 and 1, its list is [0, 1].
  for (std::size_t j = 0; j < _k; ++j) {
    // The quotes make the whole name match: "f_1" with its quotes is not found inside "f_10".
    const auto quoted = "\"" + _statements[j].table_name_ + "\"";
    if (statement.lower_sql_.find(quoted) != std::string::npos) {
      dependencies->add(static_cast<Poco::UInt64>(j));
    }
  }
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("dependencies_", dependencies);
  obj->set("file_name_", statement.file_name_);
  obj->set("table_name_", statement.table_name_);
  return obj;
}

// ----------------------------------------------------------------------------

std::string SQLDependencyTracker::infer_table_name(const std::string& _sql) {
  // Matched in exactly this case, so the piece has to be passed in before it is lower-cased. DROP
  // TABLE IF EXISTS "F_1"; gives f_1.
  const std::string begin = "DROP TABLE IF EXISTS \"";
  const auto pos = _sql.find(begin);
  if (pos == std::string::npos) {
    throw std::runtime_error(
        "Could not find beginning of DROP TABLE statement.");
  }
  const auto start = pos + begin.size();
  const auto end = _sql.find("\";", start);
  if (end == std::string::npos) {
    throw std::runtime_error("Could not find end of DROP TABLE statement.");
  }
  return transpilation::SQLGenerator::to_lower(_sql.substr(start, end - start));
}

// ----------------------------------------------------------------------------

std::vector<std::string> SQLDependencyTracker::split_statements(
    const std::string& _sql) {
  const std::string separator = "\n\n\n";
  std::vector<std::string> pieces;
  std::string piece;
  // What the current character lies in: nothing, a string literal, a
  // quoted name or a comment up to the end of the line.
  char inside = 0;
  // The step is taken in the body: three characters after a separator, otherwise one.
  for (std::size_t i = 0; i < _sql.size();) {
    const char ch = _sql[i];
    if (inside == '\n' && ch == '\n') {
      // The line break that ends a comment may begin a separator.
      inside = 0;
    }
    // Of four line breaks in a row the first three are the cut and the fourth begins the next
    // piece.
    if (inside == 0 && _sql.compare(i, separator.size(), separator) == 0) {
      pieces.push_back(std::move(piece));
      // A moved-from string has no specified content, so it is emptied before reuse.
      piece.clear();
      i += separator.size();
      continue;
    }
    if (inside == 0) {
      if (ch == '\'' || ch == '"') {
        inside = ch;
      } else if (ch == '-' && i + 1 < _sql.size() && _sql[i + 1] == '-') {
        inside = '\n';
      }
    } else if (ch == inside) {
      // A doubled quote inside a literal closes and reopens it.
      inside = 0;
    }
    piece += ch;
    ++i;
  }
  // The last piece has no separator behind it. An empty script therefore yields one empty piece,
  // which infer_table_name rejects.
  pieces.push_back(std::move(piece));
  return pieces;
}

// ----------------------------------------------------------------------------

void SQLDependencyTracker::write_to_file(const std::string& _fname,
                                         const std::string& _content) const {
  util::create_folders(folder_);
  util::write_file(folder_ + _fname, _content);
}

}  // namespace pipelinecommands
}  // namespace engine
