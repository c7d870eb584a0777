#ifndef ENGINE_COMMANDS_LOADERS_HPP_
#define ENGINE_COMMANDS_LOADERS_HPP_

// Loading data frames from CSV files, S3 objects, JSON and databases.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/Connector.hpp"
#include "engine/commands/Frames.hpp"
#include "engine/containers/DataFrame.hpp"
#include "fct/Ref.hpp"
#include "schema/Schema.hpp"

namespace engine {
namespace commands {

/// CSV files to load into one data frame, as "DataFrame.read_csv" gives
/// them.
struct CsvSource {
  /// The column names; nothing reads them from each file's first line.
  std::optional<std::vector<std::string>> colnames_;

  std::vector<std::string> fnames_;

  /// The lines to read from each file; 0 reads to the end.
  std::uint64_t num_lines_read_ = 0;

  /// One character each (checked by check()).
  std::string quotechar_;
  std::string sep_;

  /// The lines to skip at the beginning of each file.
  std::uint64_t skip_ = 0;

  std::vector<std::string> time_formats_;

  schema::Schema schema_;

  /// Refuses settings that no file could be read with, before any work.
  void check() const;
};

/// CSV objects in S3 to load into one data frame, as "DataFrame.read_s3"
/// gives them (the quote character is the double quote).
struct S3Source {
  std::string bucket_;

  /// The column names; nothing reads them from each object's first line.
  std::optional<std::vector<std::string>> colnames_;

  std::vector<std::string> keys_;

  /// The lines to read from each object; 0 reads to the end.
  std::uint64_t num_lines_read_ = 0;

  std::string region_;

  /// One character (checked by check()).
  std::string sep_;

  /// The lines to skip at the beginning of each object.
  std::uint64_t skip_ = 0;

  std::vector<std::string> time_formats_;

  schema::Schema schema_;

  /// Refuses settings that no object could be read with, before any work.
  void check() const;
};

/// Reads the objects of the source, one after the other, into one frame
/// named _name with the local encodings. A line of the wrong width fails
/// the load with its line number in the object.
containers::DataFrame read_s3(const S3Source& _source, const std::string& _name,
                              const LocalEncodings& _local);

/// Reads the files of the source, one after the other, into one frame named
/// _name with the local encodings. A line of the wrong width fails the load
/// with its file line number. Fields of numbers or time stamps that do not
/// parse add a warning to *_warnings (when given); a column none of whose
/// fields parse fails the load.
containers::DataFrame read_csv(const CsvSource& _source,
                               const std::string& _name,
                               const LocalEncodings& _local,
                               std::vector<std::string>* _warnings = nullptr);

/// Reads a frame from the JSON text of an object of columns.
containers::DataFrame read_json(const std::string& _text,
                                const std::vector<std::string>& _time_formats,
                                const schema::Schema& _schema,
                                const std::string& _name,
                                const LocalEncodings& _local);

/// Reads a frame from a database table or, with _is_query, from the result
/// of an SQL query.
containers::DataFrame read_db(const fct::Ref<database::Connector>& _conn,
                              const std::string& _table_or_query,
                              const bool _is_query,
                              const schema::Schema& _schema,
                              const std::string& _name,
                              const LocalEncodings& _local);

}  // namespace commands
}  // namespace engine

#endif  // ENGINE_COMMANDS_LOADERS_HPP_
