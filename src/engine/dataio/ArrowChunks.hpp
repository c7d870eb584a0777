#ifndef ENGINE_DATAIO_ARROWCHUNKS_HPP_
#define ENGINE_DATAIO_ARROWCHUNKS_HPP_

// What reading Arrow streams and reading Parquet files into data frames
// share: the worker pool as the columnar layer's task runner and the looks
// at one chunk of a column.

#include <cstdint>
#include <vector>

#include "columnar/Array.hpp"
#include "columnar/TaskRunner.hpp"
#include "columnar/Type.hpp"

namespace engine {
namespace dataio {

/// Column chunks of Parquet files are read, encoded and compressed on the
/// engine's worker pool.
columnar::TaskRunner pool_runner();

/// Whether values of the type are strings or bytes.
bool is_binary(columnar::TypeId _id);

/// The entries of a dictionary-encoded chunk that its rows use, in the
/// order of their first rows; each row's place in that list goes into
/// _slot (-1: null, or an index outside the dictionary).
std::vector<std::int64_t> used_entries(const columnar::Array& _chunk,
                                       std::int32_t* _slot);

/// Whether the chunk is dictionary-encoded and has its dictionary.
bool is_dictionary(const columnar::Array& _chunk);

}  // namespace dataio
}  // namespace engine

#endif  // ENGINE_DATAIO_ARROWCHUNKS_HPP_
