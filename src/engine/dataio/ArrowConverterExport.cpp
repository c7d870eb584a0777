// Arrow tables from data frames: the schema of a frame and its columns as
// Arrow arrays, texts decoded on the worker pool.

#include "engine/dataio/ArrowConverter.hpp"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <functional>
#include <unordered_map>
#include <variant>

#include "columnar/ipc/Reader.hpp"
#include "columnar/ipc/Writer.hpp"
#include "columnar/parquet/Reader.hpp"
#include "columnar/parquet/Writer.hpp"
#include "engine/dataio/ArrayMaker.hpp"
#include "util/Parser.hpp"
#include "engine/containers/EncodeTexts.hpp"
#include "util/Roles.hpp"
#include "memmap/LargeBlocks.hpp"
#include "multithreading/Prefault.hpp"
#include "multithreading/WorkerPool.hpp"

namespace engine {
namespace dataio {

namespace roles = util::roles;

namespace {

using columnar::Array;
using columnar::TimeUnit;
using columnar::TypeId;

}  // namespace

namespace {

bool is_time_stamp_unit(const std::string& _unit) {
  return _unit.find("time stamp") != std::string::npos;
}

/// The strings of a column of codes, the null code a null. Its chunks are
/// made side by side on the worker pool, each decoding (and checking for
/// UTF-8) every distinct code of its rows once.
ArrowConverter::ChunkedArrayPtr codes_to_array(
    const containers::Column<std::int32_t>& _col,
    const containers::Encoding& _enc) {
  using dataio::ArrayMaker;
  struct Decoded {
    bool null = false;
    std::string text;
  };
  const std::int32_t* p = _col.nrows() > 0 ? _col.data() : nullptr;
  const auto n = static_cast<std::int64_t>(_col.nrows());
  const auto num_chunks = static_cast<std::size_t>(std::max<std::int64_t>(
      1, (n + ArrayMaker::CHUNK_SIZE - 1) / ArrayMaker::CHUNK_SIZE));
  std::vector<columnar::ArrayPtr> chunks(num_chunks);
  const std::size_t size = _enc.size();
  multithreading::WorkerPool::instance().run(
      num_chunks, [&](const std::size_t _k) {
        const auto pos = static_cast<std::int64_t>(_k) * ArrayMaker::CHUNK_SIZE;
        const std::int64_t len =
            std::min<std::int64_t>(ArrayMaker::CHUNK_SIZE, n - pos);
        std::unordered_map<std::int32_t, Decoded> cache;
        columnar::StringBuilder builder;
        builder.reserve(len);
        for (std::int64_t i = 0; i < len; ++i) {
          const std::int32_t code = p[pos + i];
          auto it = cache.find(code);
          if (it == cache.end()) {
            // Only the null code (and a code the encoding does not hold,
            // which it decodes as the null value) is missing: every text,
            // "NULL" and the empty text included, is that text.
            Decoded d;
            d.null = code < 0 || static_cast<std::size_t>(code) >= size;
            if (!d.null) d.text = ArrayMaker::valid_utf8(_enc[code].view());
            it = cache.emplace(code, std::move(d)).first;
          }
          if (it->second.null) {
            builder.append_null();
          } else {
            builder.append(it->second.text);
          }
        }
        chunks[_k] = ArrayMaker::make_chunk(&builder);
      });
  return std::make_shared<const columnar::ChunkedArray>(std::move(chunks),
                                                        columnar::utf8());
}

}  // namespace

std::shared_ptr<const columnar::Schema> ArrowConverter::df_to_schema(
    const containers::DataFrame& _df) const {
  std::vector<columnar::FieldPtr> fields;
  for (const auto& c : _df.categoricals())
    fields.push_back(columnar::field(c.name(), columnar::utf8()));
  for (const auto& c : _df.join_keys())
    fields.push_back(columnar::field(c.name(), columnar::utf8()));
  auto floats = [&](const std::vector<containers::Column<double>>& _cols) {
    for (const auto& c : _cols) {
      fields.push_back(
          columnar::field(c.name(), is_time_stamp_unit(c.unit())
                                        ? columnar::timestamp(TimeUnit::NANO)
                                        : columnar::float64()));
    }
  };
  floats(_df.numericals());
  floats(_df.targets());
  for (const auto& c : _df.text())
    fields.push_back(columnar::field(c.name(), columnar::utf8()));
  floats(_df.time_stamps());
  floats(_df.unused_floats());
  for (const auto& c : _df.unused_strings())
    fields.push_back(columnar::field(c.name(), columnar::utf8()));
  return std::make_shared<const columnar::Schema>(std::move(fields));
}

std::vector<ArrowConverter::ChunkedArrayPtr> ArrowConverter::extract_arrays(
    const containers::DataFrame& _df, const bool _borrow) const {
  using dataio::ArrayMaker;
  // Every column's array is made by a task of its own (which spreads its
  // chunks over the pool in turn), in the order of the schema.
  std::vector<std::function<ChunkedArrayPtr()>> makers;
  auto codes = [&](const std::vector<containers::Column<std::int32_t>>& _cols,
                   const containers::Encoding& _enc) {
    for (const auto& c : _cols) {
      makers.push_back([&c, &_enc]() { return codes_to_array(c, _enc); });
    }
  };
  auto floats = [&](const std::vector<containers::Column<double>>& _cols) {
    for (const auto& c : _cols) {
      makers.push_back([&c, _borrow]() -> ChunkedArrayPtr {
        const double* p = c.nrows() > 0 ? c.data() : nullptr;
        if (is_time_stamp_unit(c.unit())) {
          return ArrayMaker::make_time_stamp_array(p, p + c.nrows());
        }
        if (_borrow) {
          const auto owner = std::visit(
              [](const auto& _s) { return std::shared_ptr<const void>(_s); },
              c.const_data_ptr());
          return ArrayMaker::make_float_array_view(p, p + c.nrows(), owner);
        }
        return ArrayMaker::make_float_array(p, p + c.nrows());
      });
    }
  };
  auto texts =
      [&](const std::vector<containers::Column<strings::String>>& _cols) {
        for (const auto& c : _cols) {
          makers.push_back([&c]() {
            return ArrayMaker::make_string_array(c.begin(), c.end());
          });
        }
      };
  codes(_df.categoricals(), *categories_);
  codes(_df.join_keys(), *join_keys_encoding_);
  floats(_df.numericals());
  floats(_df.targets());
  texts(_df.text());
  floats(_df.time_stamps());
  floats(_df.unused_floats());
  texts(_df.unused_strings());
  std::vector<ChunkedArrayPtr> arrays(makers.size());
  multithreading::WorkerPool::instance().run(
      makers.size(), [&](const std::size_t _i) { arrays[_i] = makers[_i](); });
  return arrays;
}

ArrowConverter::TablePtr ArrowConverter::df_to_table(
    const containers::DataFrame& _df, const bool _borrow) const {
  return std::make_shared<const columnar::Table>(
      df_to_schema(_df), extract_arrays(_df, _borrow),
      static_cast<std::int64_t>(_df.nrows()));
}

}  // namespace dataio
}  // namespace engine
