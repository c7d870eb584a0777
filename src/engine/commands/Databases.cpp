// The project's named database connections, "default" (the project's SQLite
// file) among them, under a lock of their own.

#include "engine/commands/Databases.hpp"

#include <Poco/JSON/Array.h>

#include <limits>
#include <stdexcept>
#include <utility>

#include "database/DatabaseReader.hpp"
#include "database/DatabaseSniffer.hpp"
#include "database/QuerySplitter.hpp"
#include "database/Sqlite3.hpp"
#include "engine/commands/Exports.hpp"
#include "engine/commands/FrameAccess.hpp"
#include "util/Getter.hpp"
#include "io/CSVReader.hpp"
#include "io/S3Reader.hpp"
#include "io/Sniffer.hpp"
#include "jsonutils/JSON.hpp"
#include "multithreading/ReadLock.hpp"
#include "multithreading/WriteLock.hpp"

namespace engine {
namespace commands {
namespace {

// Callers run this before they take quotechar_[0], so an empty string never gets that far. The
// size is counted in bytes: a quote character that takes two bytes in UTF-8 is refused too.
void check_quotechar(const std::string& _quotechar) {
  if (_quotechar.size() != 1) {
    throw std::runtime_error(
        "The quotechar must consist of exactly one character!");
  }
}

// As check_quotechar, for the separator: a tab passes, while an empty string or two characters
// such as "||" fail.
void check_sep(const std::string& _sep) {
  if (_sep.size() != 1) {
    throw std::runtime_error(
        "The separator (sep) must consist of exactly one character!");
  }
}

/// The line limit of a bulk load's reader: 0 (none) when all lines are to be
/// read, else the lines to read and to skip, and the header when the file
/// names its own columns.
std::uint64_t load_limit(const FileLoad& _load) {
  // Needs its own case: with skip_ = 3 the sum below would otherwise give a limit of 3 or 4 lines
  // instead of none.
  if (_load.num_lines_ == 0) {
    return 0;
  }
  // For example, 100 lines to read after 2 skipped ones give 103 when each file brings its own
  // header, and 102 when colnames_ is set.
  return _load.num_lines_ + _load.skip_ + (_load.colnames_ ? 0 : 1);
}

/// The dialect and description of a sniff: the connection's, or "python"
/// when the command names a dialect (only "python" is allowed).
std::pair<std::string, Poco::JSON::Object> sniff_target(
    const Databases& _databases, const std::string& _conn_id,
    const std::optional<std::string>& _dialect) {
  // Only this branch looks the connection up, so an unknown _conn_id fails here but goes unnoticed
  // when a dialect is passed.
  if (!_dialect) {
    const auto conn = _databases.connector(_conn_id);
    return {conn->dialect(), conn->describe()};
  }
  if (*_dialect != "python") {
    throw std::runtime_error(
        "If you explicitly pass a dialect, it must be 'python'!");
  }
  // No connection stands behind "python", so its description is an empty object.
  return {*_dialect, Poco::JSON::Object()};
}

}  // namespace

Databases::Databases(const config::Options& _options)
    : read_write_lock_(fct::Ref<multithreading::ReadWriteLock>::make()) {
  const std::vector<std::string> time_formats = {
      "%Y-%m-%dT%H:%M:%s%z", "%Y/%m/%d %H:%M:%S", "%Y-%m-%d %H:%M:%S"};
  // The file name is appended as it is, so the project directory must end in its separator. No
  // lock is taken, since no other thread can hold this object yet.
  connections_.insert_or_assign(
      "default",
      fct::Ref<database::Connector>(fct::Ref<database::Sqlite3>::make(
          _options.project_directory() + "database.db", time_formats)));
}

fct::Ref<database::Connector> Databases::connector(
    const std::string& _name) const {
  multithreading::ReadLock lock(read_write_lock_);
  // The result is copied out before the lock is released. The caller then works with the
  // connection unlocked, and keeps the one it got even if set() replaces the entry meanwhile.
  return util::Getter::get(_name, connections_);
}

std::vector<std::string> Databases::names() const {
  multithreading::ReadLock lock(read_write_lock_);
  std::vector<std::string> names;
  for (const auto& [name, _] : connections_) {
    names.push_back(name);
  }
  return names;
}

void Databases::set(const std::string& _name,
                    const fct::Ref<database::Connector>& _conn) {
  multithreading::WriteLock lock(read_write_lock_);
  // "default" can be replaced like any other name. Commands that already fetched the earlier
  // connection finish on it.
  connections_.insert_or_assign(_name, _conn);
}

Poco::JSON::Object Databases::tables() const {
  multithreading::ReadLock lock(read_write_lock_);
  Poco::JSON::Object obj;
  // The read lock stays held while the connections list their tables, so a set() waits until the
  // last one has answered. An exception from one of them ends the whole call without a partial
  // result.
  for (const auto& [name, conn] : connections_) {
    obj.set(name,
            jsonutils::JSON::vector_to_array_ptr_as_is(conn->list_tables()));
  }
  return obj;
}

void copy_table(const Databases& _databases, const std::string& _source_conn_id,
                const std::string& _source_table,
                const std::string& _target_conn_id,
                const std::string& _target_table) {
  // This compares names only, not the databases behind them.
  if (_source_conn_id == _target_conn_id) {
    throw std::runtime_error(
        "Tables must be copied from different database connections!");
  }

  // Both names are resolved before anything is created, so an unknown one leaves the target
  // untouched.
  const auto source = _databases.connector(_source_conn_id);
  const auto target = _databases.connector(_target_conn_id);

  // The columns come from the source table, but the statement is written in the target's dialect,
  // since the target runs it.
  const auto statement = database::DatabaseSniffer::sniff(
      source, target->dialect(), target->describe(), _source_table,
      _target_table);

  target->execute(statement);

  const auto colnames = source->get_colnames(_source_table);
  // The select names exactly the columns just fetched, which fixes the order in which the reader
  // delivers them.
  database::DatabaseReader reader(source->select(colnames, _source_table, ""));
  target->read(_target_table, 0, &reader);
}

void execute(const Databases& _databases, const std::string& _conn_id,
             const std::string& _script,
             const logging::AbstractLogger& _logger) {
  // The whole script is split before its first statement runs.
  const auto statements = database::QuerySplitter::split_queries(_script);
  for (const auto& statement : statements) {
    // String literals may hold passwords: they never reach a log.
    _logger.log(database::QuerySplitter::mask_literals(statement));
    // The lookup is repeated for each statement, so a connection replaced by set() midway serves
    // the remaining ones. As logging comes first, a failing statement is the last one in the log.
    _databases.connector(_conn_id)->execute(statement);
  }
}

Poco::JSON::Object select(const Databases& _databases,
                          const std::string& _conn_id,
                          const std::string& _query) {
  auto it = _databases.connector(_conn_id)->select(_query);
  const auto colnames = it->colnames();
  std::vector<Poco::JSON::Array::Ptr> columns;
  // The arrays are made up front so that a result without rows still yields each column name, with
  // an empty array.
  for (size_t i = 0; i < colnames.size(); ++i) {
    columns.push_back(new Poco::JSON::Array());
  }
  // The iterator hands out one cell per get_string(), row by row. With two columns, the cells a1,
  // b1, a2, b2 become [a1, a2] and [b1, b2].
  while (!it->end()) {
    for (auto& col : columns) {
      col->add(it->get_string());
    }
  }
  Poco::JSON::Object obj;
  for (size_t i = 0; i < colnames.size(); ++i) {
    // Keys are unique in the object: of two result columns with the same name, the later one
    // replaces the earlier.
    obj.set(colnames[i], columns[i]);
  }
  return obj;
}

std::vector<std::string> colnames(const Databases& _databases,
                                  const std::string& _conn_id,
                                  const std::string& _table,
                                  const std::string& _query) {
  const auto conn = _databases.connector(_conn_id);
  // The table wins when both are given. A query is passed to select() just for its column names;
  // no row is taken from the iterator here.
  if (_table.empty() && !_query.empty()) {
    return conn->select(_query)->colnames();
  }
  return conn->get_colnames(_table);
}

void read_csv(const Databases& _databases, const std::string& _conn_id,
              const std::string& _table, const FileLoad& _load,
              const logging::AbstractLogger& _logger) {
  check_quotechar(_load.quotechar_);
  check_sep(_load.sep_);

  const auto limit = load_limit(_load);

  for (const auto& fname : _load.files_) {
    io::CSVReader reader(_load.colnames_, fname, limit, _load.quotechar_[0],
                         _load.sep_[0]);
    // The connection does the skipping, not the reader, which is why load_limit adds the skipped
    // lines to the reader's limit. Files load one by one, so a failure stops the loop after the
    // earlier files were loaded and logged.
    _databases.connector(_conn_id)->read(_table, _load.skip_, &reader);
    _logger.log("Read '" + fname + "'.");
  }
}

void read_s3(const Databases& _databases, const std::string& _conn_id,
             const std::string& _table, const FileLoad& _load,
             const logging::AbstractLogger& _logger) {
  check_sep(_load.sep_);

  const auto limit = load_limit(_load);
  // The S3 reader takes a 32-bit limit, so the cast below must not overflow. The sum is what
  // counts: 2147483647 lines with one to skip are refused, whereas 0 (no limit) passes.
  if (limit >
      static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::runtime_error("Too many lines to read from S3.");
  }

  for (const auto& key : _load.files_) {
    io::S3Reader reader(_load.bucket_, _load.colnames_, key,
                        static_cast<std::int32_t>(limit), _load.region_,
                        _load.sep_[0]);
    _databases.connector(_conn_id)->read(_table, _load.skip_, &reader);
    _logger.log("Read '" + key + "'.");
  }
}

std::string sniff_csv(const Databases& _databases, const std::string& _conn_id,
                      const std::optional<std::string>& _dialect,
                      const std::string& _table, const FileLoad& _load) {
  const auto [dialect, description] =
      sniff_target(_databases, _conn_id, _dialect);

  check_quotechar(_load.quotechar_);
  check_sep(_load.sep_);

  // The sniffer gets the line count and the skip separately, so load_limit is not applied here.
  const io::Sniffer<io::CSVReader> sniffer(
      _load.colnames_, description, dialect, _load.files_, _load.num_lines_,
      _load.quotechar_[0], _load.sep_[0], _load.skip_, _table);

  return sniffer.sniff();
}

std::string sniff_s3(const Databases& _databases, const std::string& _conn_id,
                     const std::optional<std::string>& _dialect,
                     const std::string& _table, const FileLoad& _load) {
  const auto [dialect, description] =
      sniff_target(_databases, _conn_id, _dialect);

  check_sep(_load.sep_);

  const io::Sniffer<io::S3Reader> sniffer(
      _load.bucket_, _load.colnames_, description, dialect, _load.files_,
      _load.num_lines_, _load.region_, _load.sep_[0], _load.skip_, _table);

  return sniffer.sniff();
}

std::string sniff_table(const Databases& _databases,
                        const std::string& _conn_id,
                        const std::string& _table) {
  // The table name is passed twice, as the source to inspect and as the name used in the
  // description.
  return database::DatabaseSniffer::sniff(_databases.connector(_conn_id),
                                          "python", Poco::JSON::Object(),
                                          _table, _table);
}

void frame_to_db(const Frames& _frames, const Databases& _databases,
                 const std::string& _name, const std::string& _conn_id,
                 const std::string& _table,
                 const logging::AbstractLogger& _logger) {
  read_frame(_frames, _name, [&](const containers::DataFrame& _df) {
    // The stored frame's codes belong to the shared encodings, so these decode it. The connection
    // registry's lock is taken briefly inside the frames' lock; code that nests the two the other
    // way round could deadlock.
    write_db(_databases.connector(_conn_id), _table, _df,
             _frames.categories_.ptr(), _frames.join_keys_encoding_.ptr(),
             _logger);
  });
}

void built_to_db(const Frames& _frames, const Databases& _databases,
                 const Build& _build, const std::string& _conn_id,
                 const std::string& _table,
                 const logging::AbstractLogger& _logger) {
  read_frames(_frames, [&]() {
    // Must outlive the frame and the write, because _build encodes through it.
    const LocalEncodings local(_frames);
    const auto df = _build(local);
    // The texts are decoded through the same local encodings the frame was built with; the shared
    // ones need not know codes added during the build. The connection is looked up only now, so an
    // unknown name fails after the build.
    write_db(_databases.connector(_conn_id), _table, df,
             local.categories_.ptr(), local.join_keys_encoding_.ptr(), _logger);
  });
}

}  // namespace commands
}  // namespace engine
