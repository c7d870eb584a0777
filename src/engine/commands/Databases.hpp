#ifndef ENGINE_COMMANDS_DATABASES_HPP_
#define ENGINE_COMMANDS_DATABASES_HPP_

// The project's named database connections, "default" (the project's SQLite
// file) among them, under a lock of their own.

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "database/Connector.hpp"
#include "engine/commands/Frames.hpp"
#include "engine/config/Options.hpp"
#include "fct/Ref.hpp"
#include "logging/AbstractLogger.hpp"
#include "multithreading/ReadWriteLock.hpp"

namespace engine {
namespace commands {

/// The project's named database connections, "default" (the project's
/// SQLite file) among them, under a lock of their own. The lock is held
/// only while the registry is read or changed, never while a connection
/// works.
class Databases {
 public:
  /// Opens the "default" connection on the project's "database.db".
  explicit Databases(const config::Options& _options);

  /// The connection of that name ("'<name>' not found. " when there is
  /// none).
  fct::Ref<database::Connector> connector(const std::string& _name) const;

  /// The names of the connections, in order.
  std::vector<std::string> names() const;

  /// Adds the connection under that name or replaces the one there.
  void set(const std::string& _name,
           const fct::Ref<database::Connector>& _conn);

  /// The tables of every connection, by connection name (the monitor's
  /// "postdatabasetables").
  Poco::JSON::Object tables() const;

 private:
  /// Guards the connections.
  fct::Ref<multithreading::ReadWriteLock> read_write_lock_;

  /// The named connections.
  std::map<std::string, fct::Ref<database::Connector>> connections_;
};

/// Files (CSV files or S3 keys) to bulk-load into a table, or to sniff a
/// table statement from.
struct FileLoad {
  /// The column names; nothing reads them from each file's first line.
  std::optional<std::vector<std::string>> colnames_;

  /// The CSV files or the S3 keys.
  std::vector<std::string> files_;

  /// The lines to read (or to sniff) from each file; 0 reads to the end.
  std::uint64_t num_lines_ = 0;

  /// One character each (the quote character is not used for S3).
  std::string quotechar_;
  std::string sep_;

  /// The lines to skip at the beginning of each file.
  std::uint64_t skip_ = 0;

  /// S3 only: the bucket and its region.
  std::string bucket_;
  std::string region_;
};

/// Creates the table _target_table in the connection _target_conn_id with
/// the columns of _source_table of _source_conn_id and copies its rows.
void copy_table(const Databases& _databases, const std::string& _source_conn_id,
                const std::string& _source_table,
                const std::string& _target_conn_id,
                const std::string& _target_table);

/// Runs the statements of the script one after the other; the first failing
/// one stops it. Each statement is reported to the logger with its string
/// literals masked (they may hold passwords).
void execute(const Databases& _databases, const std::string& _conn_id,
             const std::string& _script,
             const logging::AbstractLogger& _logger);

/// The result of the query as an object of columns of texts.
Poco::JSON::Object select(const Databases& _databases,
                          const std::string& _conn_id,
                          const std::string& _query);

/// The column names of the table _table or, when _table is empty and the
/// query is not, of the result of _query.
std::vector<std::string> colnames(const Databases& _databases,
                                  const std::string& _conn_id,
                                  const std::string& _table,
                                  const std::string& _query);

/// Bulk-loads the CSV files into the table _table, reporting each file read
/// to the logger. The separator and quote character are checked first.
void read_csv(const Databases& _databases, const std::string& _conn_id,
              const std::string& _table, const FileLoad& _load,
              const logging::AbstractLogger& _logger);

/// Bulk-loads the S3 objects into the table _table, reporting each key read
/// to the logger. The separator is checked first.
void read_s3(const Databases& _databases, const std::string& _conn_id,
             const std::string& _table, const FileLoad& _load,
             const logging::AbstractLogger& _logger);

/// The CREATE TABLE statement for the table _table that the CSV files
/// would fill: in the dialect of the connection _conn_id or, when
/// _dialect is given, in that dialect (only "python" is allowed).
std::string sniff_csv(const Databases& _databases, const std::string& _conn_id,
                      const std::optional<std::string>& _dialect,
                      const std::string& _table, const FileLoad& _load);

/// As sniff_csv, for S3 objects.
std::string sniff_s3(const Databases& _databases, const std::string& _conn_id,
                     const std::optional<std::string>& _dialect,
                     const std::string& _table, const FileLoad& _load);

/// The "python" description of the table _table of the connection.
std::string sniff_table(const Databases& _databases,
                        const std::string& _conn_id, const std::string& _table);

/// Writes the stored frame _name into the new table _table of the connection
/// _conn_id, under the frames' read lock.
void frame_to_db(const Frames& _frames, const Databases& _databases,
                 const std::string& _name, const std::string& _conn_id,
                 const std::string& _table,
                 const logging::AbstractLogger& _logger);

/// Writes the frame that _build makes with local encodings (a view of the
/// stored frames) into the new table _table of the connection _conn_id,
/// under the frames' read lock. Nothing is stored among the frames.
void built_to_db(const Frames& _frames, const Databases& _databases,
                 const Build& _build, const std::string& _conn_id,
                 const std::string& _table,
                 const logging::AbstractLogger& _logger);

}  // namespace commands
}  // namespace engine

#endif  // ENGINE_COMMANDS_DATABASES_HPP_
