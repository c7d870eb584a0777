#ifndef ENGINE_DATAIO_FRAMEBUILDER_HPP_
#define ENGINE_DATAIO_FRAMEBUILDER_HPP_

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "helpers/Schema.hpp"
#include "io/Reader.hpp"

namespace engine {
namespace dataio {

// Building data frames from sources. Each function replaces the contents of
// the frame `df` (keeping its name, encodings and pool) only after the whole
// source was read; on a failure the frame stays as it was.

/// The columns the schema names, read from the reader's lines after
/// skipping `skip` lines. `source_name` names the source in errors.
void from_reader(const std::shared_ptr<io::Reader>& reader,
                 const std::string& source_name, unsigned long skip,
                 const std::vector<std::string>& time_formats,
                 const helpers::Schema& schema, containers::DataFrame* df);

/// The rows of the CSV files, appended in order. `num_lines_read` (0: all)
/// counts data lines per file.
void from_csv(const std::optional<std::vector<std::string>>& colnames,
              const std::vector<std::string>& fnames,
              const std::string& quotechar, const std::string& sep,
              unsigned long num_lines_read, unsigned long skip,
              const std::vector<std::string>& time_formats,
              const helpers::Schema& schema, containers::DataFrame* df);

/// How CSV files without a line limit are cut for reading on the worker
/// pool: the bytes read at a time per thread, and the least bytes of one
/// range parsed by one task. Results do not depend on them; tests make them
/// small so that windows and ranges end inside small files.
struct CSVChunking {
  std::size_t window_bytes_per_thread = std::size_t(2) << 20;
  std::size_t min_range_bytes = std::size_t(1) << 20;
};

/// The engine's setting (change it only while no file is being loaded).
CSVChunking& csv_chunking();

/// The columns of a JSON object that maps column names to arrays of values.
void from_json(const Poco::JSON::Object& obj,
               const std::vector<std::string>& time_formats,
               const helpers::Schema& schema, containers::DataFrame* df);

}  // namespace dataio
}  // namespace engine

#endif  // ENGINE_DATAIO_FRAMEBUILDER_HPP_
