#ifndef ENGINE_COMMANDS_EXPORTS_HPP_
#define ENGINE_COMMANDS_EXPORTS_HPP_

// Exports of data frames: CSV files (whole or in numbered batches), CSV objects
// in S3 and database tables.

#include <cstdint>
#include <memory>
#include <string>

#include "database/Connector.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "fct/Ref.hpp"
#include "logging/AbstractLogger.hpp"

namespace engine {
namespace commands {

/// Writes the frame into CSV files: _fname + ".csv", or numbered batch
/// files of at most _batch_size rows, each with the header line. The
/// strings of the frame are decoded through the given encodings.
void write_csv(
    const std::string& _fname, const std::uint64_t _batch_size,
    const std::string& _quotechar, const std::string& _sep,
    const containers::DataFrame& _df,
    const std::shared_ptr<containers::Encoding>& _categories,
    const std::shared_ptr<containers::Encoding>& _join_keys_encoding);

/// Writes the frame into CSV objects in S3, named as write_csv names its
/// files (_key + ".csv", or numbered batches), double-quoted. Each batch is
/// written into a temporary file in _temp_dir first and removed after its
/// upload, so at most one batch lies on the local disk.
void write_s3(const std::uint64_t _batch_size, const std::string& _bucket,
              const std::string& _key, const std::string& _region,
              const std::string& _sep, const std::string& _temp_dir,
              const containers::DataFrame& _df,
              const std::shared_ptr<containers::Encoding>& _categories,
              const std::shared_ptr<containers::Encoding>& _join_keys_encoding);

/// Writes the frame's rows into the new table _table of the connection: the
/// CREATE TABLE statement of the connection's dialect (reported to the
/// logger), then a bulk load. Missing texts and time stamps become NULL.
void write_db(const fct::Ref<database::Connector>& _conn,
              const std::string& _table, const containers::DataFrame& _df,
              const std::shared_ptr<containers::Encoding>& _categories,
              const std::shared_ptr<containers::Encoding>& _join_keys_encoding,
              const logging::AbstractLogger& _logger);

}  // namespace commands
}  // namespace engine

#endif  // ENGINE_COMMANDS_EXPORTS_HPP_
