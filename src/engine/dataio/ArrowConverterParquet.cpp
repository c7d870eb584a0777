// Parquet files: reading them into data frames (column chunks decoded and
// encoded on the worker pool) and writing Arrow tables to them.

#include "engine/dataio/ArrowConverter.hpp"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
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
#include "util/ReplacingFile.hpp"
#include "engine/containers/EncodeTexts.hpp"
#include "engine/containers/FirstRowNumbering.hpp"
#include "memmap/LargeBlocks.hpp"
#include "multithreading/Prefault.hpp"
#include "multithreading/WorkerPool.hpp"
#include "engine/dataio/ArrowChunks.hpp"
#include "engine/dataio/LoadTargets.hpp"

namespace engine {
namespace dataio {

namespace {

using columnar::Array;
using columnar::TypeId;

/// The texts of a chunk (or of its dictionary), read where they lie, or
/// written as texts first when its values are of another type (as the
/// encoding would see them).
struct ChunkTexts {
  /// Reads _values; _write() gives the texts of values that are no texts.
  template <class Write>
  void init(const columnar::Array& _values, const Write& _write) {
    values = &_values;
    if (!is_binary(_values.type()->id())) {
      written = _write();
      return;
    }
    const auto id = _values.type()->id();
    const auto* offsets_buffer = _values.buffer(1);
    const auto* data_buffer = _values.buffer(2);
    if ((id == TypeId::STRING || id == TypeId::BINARY) && offsets_buffer &&
        offsets_buffer->data() && data_buffer && data_buffer->data()) {
      offsets = reinterpret_cast<const std::int32_t*>(offsets_buffer->data()) +
                _values.offset();
      data = reinterpret_cast<const char*>(data_buffer->data());
      const auto* validity_buffer = _values.buffer(0);
      if (_values.null_count() > 0 && validity_buffer &&
          validity_buffer->data() && validity_buffer->size() > 0) {
        validity = validity_buffer->data();
        bit_offset = _values.offset();
      } else if (_values.null_count() > 0) {
        offsets = nullptr;  // all null: read as usual
      }
    }
  }

  /// The text at _at (nothing for a null).
  std::optional<std::string_view> operator()(std::int64_t _at) const {
    if (!written.empty()) {
      const auto& s = written[static_cast<std::size_t>(_at)];
      if (s.is_null()) return std::nullopt;
      return s.view();
    }
    if (offsets) {
      if (validity && !columnar::bits::get(validity, bit_offset + _at))
        return std::nullopt;
      return std::string_view(
          data + offsets[_at],
          static_cast<std::size_t>(offsets[_at + 1] - offsets[_at]));
    }
    if (values->is_null(_at)) return std::nullopt;
    return values->binary_value(_at);
  }

  const columnar::Array* values = nullptr;
  std::vector<strings::String> written;
  const char* data = nullptr;
  const std::int32_t* offsets = nullptr;
  const std::uint8_t* validity = nullptr;
  std::int64_t bit_offset = 0;
};

}  // namespace

columnar::parquet::Codec ArrowConverter::parse_compression(
    const std::string& _compression) const {
  using columnar::parquet::Codec;
  if (_compression == "brotli") return Codec::BROTLI;
  if (_compression == "gzip") return Codec::GZIP;
  if (_compression == "lz4") return Codec::LZ4_RAW;
  if (_compression == "snappy") return Codec::SNAPPY;
  if (_compression == "zstd") return Codec::ZSTD;
  throw std::runtime_error("Unknown compression format: '" + _compression +
                           "'.");
}

ArrowConverter::TablePtr ArrowConverter::read_parquet(
    const std::string& _path) const {
  std::unique_ptr<columnar::parquet::FileReader> reader;
  try {
    reader = columnar::parquet::FileReader::open_file(_path);
  } catch (const columnar::Error& e) {
    throw std::runtime_error("Could not find or open file '" + _path +
                             "': " + e.what());
  }
  try {
    reader->read_metadata();
  } catch (const columnar::Error& e) {
    throw std::runtime_error("Could not open parquet file '" + _path +
                             "': " + e.what());
  }
  try {
    return reader->read_table(pool_runner());
  } catch (const columnar::Error& e) {
    throw std::runtime_error(std::string("Could not read table: ") + e.what());
  }
}

void ArrowConverter::number_texts(
    const std::vector<ArrayPtr>& _chunks, const std::string& _name,
    containers::FirstSeenNumbering* _numbering, std::int32_t* _out,
    containers::NumberingScratch* _scratch) const {
  // The numbering sees the texts of each chunk in the order of its rows:
  // all rows of a chunk of texts, and of a dictionary-encoded chunk the
  // entries its rows use, each once, in the order of their first rows (the
  // rows keep their entry's place in _out meanwhile). Texts are read where
  // they lie; values of other types are written as texts first, as the
  // encoding would see them.
  struct Source {
    ChunkTexts texts;                   // of the chunk (or its dictionary)
    std::vector<std::int64_t> entries;  // dictionary: entries used
    std::int64_t rows = 0;
    std::int64_t items = 0;  // texts given to the numbering
  };
  std::vector<Source> sources(_chunks.size());
  multithreading::WorkerPool::instance().run(
      _chunks.size(), [&](const std::size_t _c) {
        const auto& chunk = *_chunks[_c];
        auto& src = sources[_c];
        src.rows = chunk.length();
        std::int64_t begin = 0;
        for (std::size_t c = 0; c < _c; ++c) begin += _chunks[c]->length();
        const bool dictionary = is_dictionary(chunk);
        if (dictionary) {
          src.entries = used_entries(chunk, _out + begin);
          src.items = static_cast<std::int64_t>(src.entries.size());
        } else {
          src.items = src.rows;
        }
        const auto& values = dictionary ? chunk.dictionary() : _chunks[_c];
        src.texts.init(*values, [&]() {
          const auto f = write_to_string_column(values, _name);
          std::vector<strings::String> written;
          written.reserve(static_cast<std::size_t>(values->length()));
          for (std::int64_t i = 0; i < values->length(); ++i)
            written.push_back(f(static_cast<long>(i)));
          return written;
        });
      });

  std::vector<std::int64_t> ends;
  std::int64_t items = 0;
  for (const auto& src : sources) {
    items += src.items;
    ends.push_back(items);
  }
  const auto text_of = [&](std::size_t i) -> std::optional<std::string_view> {
    const auto item = static_cast<std::int64_t>(i);
    const auto c = static_cast<std::size_t>(
        std::upper_bound(ends.begin(), ends.end(), item) - ends.begin());
    const auto& src = sources[c];
    auto at = item - (c == 0 ? 0 : ends[c - 1]);
    if (!src.entries.empty()) at = src.entries[static_cast<std::size_t>(at)];
    return src.texts(at);
  };
  // Without dictionaries every row is an item: the rows are numbered in
  // place.
  const bool any_dictionary =
      std::any_of(_chunks.begin(), _chunks.end(),
                  [](const ArrayPtr& _c) { return is_dictionary(*_c); });
  if (!any_dictionary) {
    _numbering->add(static_cast<std::size_t>(items), text_of, _out, _scratch);
    return;
  }
  const auto numbers = std::make_unique_for_overwrite<std::int32_t[]>(
      static_cast<std::size_t>(items));
  _numbering->add(static_cast<std::size_t>(items), text_of, numbers.get(),
                  _scratch);

  // The rows' numbers: those of their texts, or of their entries.
  constexpr std::int64_t kStep = 1 << 16;
  std::vector<std::int64_t> row_begin(sources.size() + 1, 0);
  std::vector<std::pair<std::int64_t, std::size_t>> tasks;
  for (std::size_t c = 0; c < sources.size(); ++c) {
    row_begin[c + 1] = row_begin[c] + sources[c].rows;
    for (auto r = row_begin[c]; r < row_begin[c + 1]; r += kStep)
      tasks.emplace_back(r, c);
  }
  multithreading::WorkerPool::instance().run(
      tasks.size(), [&](const std::size_t _t) {
        const auto [from, c] = tasks[_t];
        const auto to = std::min(from + kStep, row_begin[c + 1]);
        const std::int32_t* first = numbers.get() + (c == 0 ? 0 : ends[c - 1]);
        if (is_dictionary(*_chunks[c])) {
          for (auto i = from; i < to; ++i)
            _out[i] = _out[i] < 0 ? -1 : first[_out[i]];
        } else {
          for (auto i = from; i < to; ++i) _out[i] = first[i - row_begin[c]];
        }
      });
}

namespace {

/// The vector of an empty column in memory that _n values make large, else
/// null.
template <class T>
typename containers::Column<T>::InMemoryVector* large_in_memory(
    containers::Column<T>* _column, std::size_t _n) {
  constexpr std::size_t kLarge = std::size_t(32) << 20;
  auto* v = _column->in_memory_vector();
  return v != nullptr && v->empty() && _n * sizeof(T) >= kLarge ? v : nullptr;
}

/// Gives an empty column _n zero values; the pages of a large one are
/// faulted in on the worker pool first (many small columns fault their
/// pages faster each on its own thread than all on all threads).
template <class T>
void extend_prefaulted(containers::Column<T>* _column, std::size_t _n) {
  if (auto* v = large_in_memory(_column, _n)) {
    v->reserve(_n);
    multithreading::prefault(v->data(), _n * sizeof(T));
  }
  _column->extend(_n);
}

using Kind = LoadKind;
using Target = LoadTarget;

/// The reader of a parquet file whose metadata it has read, and the rows of
/// its row groups.
std::unique_ptr<columnar::parquet::FileReader> open_parquet(
    const std::string& _path, std::vector<std::int64_t>* _group_rows) {
  std::unique_ptr<columnar::parquet::FileReader> reader;
  try {
    reader = columnar::parquet::FileReader::open_file(_path);
  } catch (const columnar::Error& e) {
    throw std::runtime_error("Could not find or open file '" + _path +
                             "': " + e.what());
  }
  try {
    reader->read_metadata();
    *_group_rows = reader->row_group_rows();
  } catch (const columnar::Error& e) {
    throw std::runtime_error("Could not open parquet file '" + _path +
                             "': " + e.what());
  }
  return reader;
}

/// The frame's columns of a load, one per target (slot[t] is target t's
/// place among those of its kind). They are made at their final size and
/// filled a row group at a time: a load holds its columns and the decoded
/// values of a few row groups, never the whole file's table beside the
/// frame.
struct LoadColumns {
  LoadColumns(const std::vector<Target>& _targets,
              const std::shared_ptr<memmap::Pool>& _pool)
      : slot(_targets.size()) {
    for (std::size_t t = 0; t < _targets.size(); ++t) {
      fields.push_back(_targets[t].field);
      dictionaries.push_back(_targets[t].kind == Kind::CODES);
      switch (_targets[t].kind) {
        case Kind::FLOATS:
          slot[t] = floats.size();
          floats.emplace_back(_pool);
          break;
        case Kind::CODES:
          slot[t] = codes.size();
          codes.emplace_back(_pool);
          break;
        case Kind::STRINGS:
          slot[t] = texts.size();
          texts.emplace_back(_pool);
          break;
      }
    }
  }

  /// The columns, named, added to _df in the order of the targets.
  void add_to(const std::vector<Target>& _targets, containers::DataFrame* _df) {
    for (std::size_t t = 0; t < _targets.size(); ++t) {
      const auto& target = _targets[t];
      switch (target.kind) {
        case Kind::FLOATS:
          floats[slot[t]].set_name(target.name);
          _df->add_float_column(floats[slot[t]], target.role);
          break;
        case Kind::CODES:
          codes[slot[t]].set_name(target.name);
          _df->add_int_column(codes[slot[t]], target.role);
          break;
        case Kind::STRINGS:
          texts[slot[t]].set_name(target.name);
          _df->add_string_column(texts[slot[t]], target.role);
          break;
      }
    }
  }

  std::vector<containers::Column<double>> floats;
  std::vector<containers::Column<std::int32_t>> codes;
  std::vector<containers::Column<strings::String>> texts;
  std::vector<std::size_t> slot;
  std::vector<int> fields;
  /// Texts that become codes stay dictionary-encoded where the file holds
  /// them so: each entry is numbered once, not once per row.
  std::vector<bool> dictionaries;
};

/// A column chunk of texts from its reading until every part of its
/// column's numbering has looked it up.
struct TextBatch {
  columnar::ArrayPtr chunk;
  ChunkTexts texts;
  /// A dictionary-encoded chunk: the entries its rows use (in the order
  /// of their first rows), those rows, and the entries' provisional
  /// numbers.
  std::vector<std::int64_t> entries;
  std::vector<std::uint64_t> first_rows;
  std::unique_ptr<std::int32_t[]> numbers;
  containers::SpreadTexts spread;
  std::atomic<std::size_t> lanes_left{0};
};

/// Lanes of a column's numbering: each looks up its parts of one row group
/// after the other, as soon as they are read.
constexpr std::size_t kLanes = 32;
constexpr std::size_t kPartsPerLane =
    containers::FirstRowNumbering::kParts / kLanes;

struct Lane {
  /// The next row group to look up; only the holder of `busy` moves it.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> busy{false};
};

/// A column of codes while its row groups are read: the numbering of its
/// texts and the chunks that are read but not yet looked up by all lanes.
struct CodeFlow {
  explicit CodeFlow(std::size_t _groups)
      : batches(_groups), ready(new std::atomic<bool>[_groups]) {
    for (std::size_t g = 0; g < _groups; ++g) ready[g] = false;
  }
  containers::FirstRowNumbering numbering;
  std::vector<std::unique_ptr<TextBatch>> batches;
  std::unique_ptr<std::atomic<bool>[]> ready;
  Lane lanes[kLanes];
  std::int32_t* out = nullptr;
};

/// A column of texts while its row groups are read: chunks read ahead of
/// their turn wait until those before them are appended.
struct TextFlow {
  std::size_t next = 0;
  std::vector<columnar::ArrayPtr> waiting;
};

/// Codes the texts of one column's numbering by _encoding (which takes over
/// their memory where it can).
void code_texts(containers::FirstRowNumbering* _numbering,
                containers::Encoding* _encoding) {
  const containers::FirstRowNumbering::PartTexts texts(*_numbering);
  auto storage = _numbering->take_storage();
  std::vector<std::int32_t> code_of(_numbering->size());
  containers::code_numbered_texts(texts, code_of.size(), _encoding,
                                  code_of.data(), &storage);
  _numbering->set_codes(code_of);
}

/// Turns the provisional numbers of a column's _nrows rows at _out into the
/// codes of their texts (after code_texts()), -1 into _null_code.
void rows_to_codes(const containers::FirstRowNumbering& _numbering,
                   const std::int32_t _null_code, const std::size_t _nrows,
                   std::int32_t* _out) {
  const std::size_t blocks = std::min<std::size_t>(_nrows, 256);
  multithreading::WorkerPool::instance().run(blocks, [&](const std::size_t _b) {
    const std::size_t from = _nrows * _b / blocks;
    const std::size_t to = _nrows * (_b + 1) / blocks;
    for (std::size_t i = from; i < to; ++i)
      _out[i] = _out[i] < 0 ? _null_code : _numbering.code(_out[i]);
  });
}

}  // namespace

containers::DataFrame ArrowConverter::parquet_to_df(
    const std::string& _path, const std::string& _name,
    const schema::Schema& _schema) const {
  std::vector<std::int64_t> group_rows;
  const auto reader = open_parquet(_path, &group_rows);
  const auto nrows = static_cast<std::size_t>(reader->num_rows());

  const auto pool = options_.make_pool();
  const auto targets = load_targets(
      *reader->schema(), _schema, categories_.get(), join_keys_encoding_.get());
  LoadColumns columns(targets, pool);
  auto& floats = columns.floats;
  auto& codes = columns.codes;
  auto& texts = columns.texts;
  const auto& slot = columns.slot;
  const auto& fields = columns.fields;
  const auto& dictionaries = columns.dictionaries;
  auto& workers = multithreading::WorkerPool::instance();

  const std::size_t groups = group_rows.size();
  std::vector<std::size_t> starts(groups + 1, 0);
  for (std::size_t g = 0; g < groups; ++g)
    starts[g + 1] = starts[g] + static_cast<std::size_t>(group_rows[g]);

  // The columns at their final size; in memory they start zero-filled,
  // which is spread over the threads.
  // The large ones get their room first, one after the other: mapping room
  // waits for every fault-in under way.
  for (auto& c : floats) {
    if (auto* v = large_in_memory(&c, nrows)) v->reserve(nrows);
  }
  for (auto& c : codes) {
    if (auto* v = large_in_memory(&c, nrows)) v->reserve(nrows);
  }
  workers.run(floats.size() + codes.size(), [&](const std::size_t _i) {
    if (_i < floats.size()) {
      extend_prefaulted(&floats[_i], nrows);
    } else {
      extend_prefaulted(&codes[_i - floats.size()], nrows);
    }
  });

  std::vector<std::unique_ptr<CodeFlow>> flows;
  for (std::size_t c = 0; c < codes.size(); ++c) {
    flows.push_back(std::make_unique<CodeFlow>(groups));
    flows.back()->out = nrows > 0 ? codes[c].data() : nullptr;
  }
  std::vector<std::unique_ptr<TextFlow>> text_flows;
  // Appends to the columns of texts take turns: on a pool, a column's
  // growth grows the pool, which no two threads may do at once.
  std::mutex text_mutex;
  for (std::size_t c = 0; c < texts.size(); ++c)
    text_flows.push_back(std::make_unique<TextFlow>());

  // Every thread reads chunks (a row group's column each, in the order of
  // the row groups) and looks up the parts of the chunks of texts read so
  // far, lookups first: each part of a column's numbering sees the row
  // groups in order, but no thread waits for all parts between two row
  // groups, so a thread that the machine holds up delays only its own
  // chunk or lane. At most three chunks of texts per four threads (and
  // eight) are read and not yet looked up (each holds its spread, 24 bytes
  // a row, and its texts only where some are longer than 16 bytes): with
  // two columns of 16 threads, while the lanes look up the four row groups
  // of each column, four more chunks are read, where with a chunk per two
  // threads the lanes and the reading mostly took turns.
  const std::size_t num_targets = targets.size();
  const std::size_t makes = groups * num_targets;
  const std::size_t threads =
      std::max<std::size_t>(1, multithreading::WorkerPool::max_threads());
  // (At least eight: with few threads the lanes otherwise read their parts'
  // indexes and texts for one row group at a time.)
  const std::size_t in_flight_limit = std::max<std::size_t>(threads * 3 / 4, 8);
  // A lane waits for up to four row groups of its column before it looks
  // them up, while more can be read.
  const std::size_t group_lookups = std::clamp<std::size_t>(
      in_flight_limit / std::max<std::size_t>(codes.size(), 1), 1, 4);
  std::mutex claim_mutex;
  // next_make and the rise of in_flight change under claim_mutex (its fall
  // does not); both are read without it.
  std::atomic<std::size_t> next_make{0};
  std::atomic<std::size_t> in_flight{0};
  std::atomic<std::size_t> makes_done{0};
  std::atomic<std::size_t> lanes_done{0};
  const std::size_t lanes_total = flows.size() * kLanes;
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::exception_ptr error;

  // The texts of values that are no texts, as the encoding would see them.
  const auto written_texts = [&](const ArrayPtr& _values,
                                 const std::string& _column) {
    const auto f = write_to_string_column(_values, _column);
    std::vector<strings::String> result;
    result.reserve(static_cast<std::size_t>(_values->length()));
    for (std::int64_t i = 0; i < _values->length(); ++i)
      result.push_back(f(static_cast<long>(i)));
    return result;
  };

  const auto read_chunk = [&](std::size_t _g, std::size_t _t) {
    try {
      return reader
          ->read_row_groups(static_cast<int>(_g), 1, {fields[_t]},
                            columnar::TaskRunner(), {dictionaries[_t]})
          .at(0)
          .at(0);
    } catch (const columnar::Error& e) {
      throw std::runtime_error(std::string("Could not read table: ") +
                               e.what());
    }
  };

  // A chunk of texts read, its texts spread over the parts.
  const auto make_batch = [&](std::size_t _g, std::size_t _t) {
    auto& flow = *flows[slot[_t]];
    auto batch = std::make_unique<TextBatch>();
    batch->lanes_left = kLanes;
    batch->chunk = read_chunk(_g, _t);
    const auto& chunk = *batch->chunk;
    std::int32_t* rows = flow.out + starts[_g];
    const auto n = static_cast<std::size_t>(chunk.length());
    if (is_dictionary(chunk)) {
      batch->entries = used_entries(chunk, rows);
      const auto m = batch->entries.size();
      batch->first_rows.resize(m);
      std::size_t next = 0;
      for (std::size_t r = 0; r < n && next < m; ++r) {
        if (rows[r] == static_cast<std::int32_t>(next))
          batch->first_rows[next++] = starts[_g] + r;
      }
      batch->numbers = std::make_unique_for_overwrite<std::int32_t[]>(
          std::max<std::size_t>(m, 1));
      batch->texts.init(*chunk.dictionary(), [&]() {
        return written_texts(chunk.dictionary(), targets[_t].name);
      });
      batch->spread.spread(
          m, [&](std::size_t _k) { return batch->texts(batch->entries[_k]); },
          batch->numbers.get(), 0, batch->first_rows.data());
    } else {
      batch->texts.init(chunk, [&]() {
        return written_texts(batch->chunk, targets[_t].name);
      });
      const auto& texts = batch->texts;
      if (texts.written.empty() && texts.offsets && !texts.validity) {
        // Texts without nulls, read straight from their offsets.
        batch->spread.spread(
            n,
            [data = texts.data, offsets = texts.offsets](std::size_t _i) {
              return std::optional<std::string_view>(
                  std::in_place, data + offsets[_i],
                  static_cast<std::size_t>(offsets[_i + 1] - offsets[_i]));
            },
            rows, starts[_g]);
      } else {
        batch->spread.spread(
            n,
            [&](std::size_t _i) {
              return texts(static_cast<std::int64_t>(_i));
            },
            rows, starts[_g]);
      }
      // Short texts travel in their items: the chunk is of no more use.
      if (!batch->spread.points_into_texts()) {
        batch->texts = ChunkTexts();
        batch->chunk.reset();
      }
    }
    flow.batches[_g] = std::move(batch);
    flow.ready[_g].store(true, std::memory_order_release);
  };

  // After the last lane: the rows of a dictionary-encoded chunk take their
  // entries' numbers, and the chunk is dropped.
  const auto retire = [&](CodeFlow& _flow, std::size_t _g) {
    auto& batch = *_flow.batches[_g];
    if (batch.numbers) {
      std::int32_t* rows = _flow.out + starts[_g];
      const auto n = static_cast<std::size_t>(batch.chunk->length());
      for (std::size_t r = 0; r < n; ++r)
        rows[r] = rows[r] < 0 ? -1 : batch.numbers[rows[r]];
    }
    _flow.batches[_g].reset();
    // Without the claims' lock: a claim that sees the count before it
    // falls only waits longer.
    in_flight.fetch_sub(1);
  };

  const auto make = [&](std::size_t _m) {
    const std::size_t g = _m / num_targets;
    const std::size_t t = _m % num_targets;
    switch (targets[t].kind) {
      case Kind::FLOATS: {
        const auto chunk = read_chunk(g, t);
        if (chunk->length() > 0)
          fill_floats(chunk, targets[t].name,
                      floats[slot[t]].data() + starts[g]);
        break;
      }
      case Kind::CODES:
        make_batch(g, t);
        break;
      case Kind::STRINGS: {
        auto chunk = read_chunk(g, t);
        auto& flow = *text_flows[slot[t]];
        std::lock_guard<std::mutex> lock(text_mutex);
        if (flow.waiting.empty()) flow.waiting.resize(groups);
        flow.waiting[g] = std::move(chunk);
        while (flow.next < groups && flow.waiting[flow.next]) {
          append_strings(flow.waiting[flow.next], targets[t].name,
                         &texts[slot[t]]);
          flow.waiting[flow.next++].reset();
        }
        break;
      }
    }
    makes_done.fetch_add(1);
  };

  // Looks up the ready row groups of one lane; false when there was none.
  const auto look_up = [&](CodeFlow& _flow, std::size_t _l) {
    Lane& lane = _flow.lanes[_l];
    const auto first = lane.next.load(std::memory_order_relaxed);
    if (first >= groups || !_flow.ready[first].load(std::memory_order_acquire))
      return false;
    // While more chunks can be read, a lane waits for a few row groups:
    // a part's index and texts are then read once for all of them.
    const auto wanted = std::min(group_lookups, groups - first);
    if (!_flow.ready[first + wanted - 1].load(std::memory_order_acquire) &&
        next_make.load(std::memory_order_relaxed) < makes &&
        in_flight.load(std::memory_order_relaxed) < in_flight_limit)
      return false;
    if (lane.busy.exchange(true, std::memory_order_acquire)) return false;
    // The ready row groups, each part through all of them before the next
    // part (a part's index and texts are read once for them).
    const auto from = lane.next.load(std::memory_order_relaxed);
    std::vector<containers::FirstRowNumbering::Lookup> ready;
    for (auto r = from;
         r < groups && _flow.ready[r].load(std::memory_order_acquire); ++r) {
      auto& batch = *_flow.batches[r];
      ready.push_back({&batch.spread, batch.numbers ? batch.numbers.get()
                                                    : _flow.out + starts[r]});
    }
    for (std::size_t p = _l * kPartsPerLane; p < (_l + 1) * kPartsPerLane; ++p)
      _flow.numbering.look_up(ready.data(), ready.data() + ready.size(), p);
    const auto g = from + ready.size();
    lane.next.store(g, std::memory_order_relaxed);
    for (auto r = from; r < g; ++r) {
      if (_flow.batches[r]->lanes_left.fetch_sub(
              1, std::memory_order_acq_rel) == 1)
        retire(_flow, r);
    }
    const bool did = !ready.empty();
    if (did && g >= groups) lanes_done.fetch_add(1);
    lane.busy.store(false, std::memory_order_release);
    return did;
  };

  const auto work = [&](const std::size_t _k) {
    std::size_t start = _k * 7;
    while (!failed.load(std::memory_order_relaxed)) {
      bool did = false;
      try {
        for (std::size_t i = 0; i < lanes_total; ++i) {
          const std::size_t at = (start + i) % lanes_total;
          did = look_up(*flows[at / kLanes], at % kLanes) || did;
        }
        if (!did) {
          std::size_t m = makes;
          // The lock only when there is something to claim: idle threads
          // that took it in turns held up those with a chunk to claim.
          const auto next = next_make.load(std::memory_order_relaxed);
          if (next < makes &&
              (targets[next % num_targets].kind != Kind::CODES ||
               in_flight.load(std::memory_order_relaxed) < in_flight_limit)) {
            std::lock_guard<std::mutex> lock(claim_mutex);
            if (next_make < makes &&
                (targets[next_make % num_targets].kind != Kind::CODES ||
                 in_flight < in_flight_limit)) {
              m = next_make++;
              if (targets[m % num_targets].kind == Kind::CODES) ++in_flight;
            }
          }
          if (m < makes) {
            make(m);
            did = true;
          }
        }
      } catch (...) {
        std::lock_guard<std::mutex> lock(error_mutex);
        if (!error) error = std::current_exception();
        failed = true;
        break;
      }
      if (!did) {
        if (makes_done.load() == makes && lanes_done.load() == lanes_total)
          break;
        std::this_thread::yield();
      }
      ++start;
    }
  };

  {
    // The chunks' large buffers are reused from chunk to chunk by any
    // thread, and go back to the system at the end.
    std::optional<memmap::large_blocks::Reuse> reuse;
    reuse.emplace();
    if (makes > 0) workers.run(threads, work);
    for (auto& flow : flows) flow->batches.clear();
    if (error) std::rethrow_exception(error);

    // The columns' texts coded by the encodings, column by column, each in
    // the order of its first rows; then the rows' numbers become codes. The
    // encodings grow once for all columns. What the reading freed goes back
    // to the system before the encodings grow, while the numberings rank
    // their texts; the pages of the blocks kept for reuse are dropped side
    // by side.
    workers.run(flows.size() + 2, [&](const std::size_t _i) {
      if (_i < flows.size()) {
        flows[_i]->numbering.finish(nrows);
      } else if (_i == flows.size()) {
        reuse->end(
            [&](std::size_t _n, const std::function<void(std::size_t)>& _task) {
              workers.run(_n, _task);
            });
      } else {
        malloc_trim(0);
      }
    });
  }
  {
    std::vector<std::pair<containers::Encoding*, std::size_t>> more;
    for (std::size_t t = 0; t < targets.size(); ++t) {
      if (targets[t].kind != Kind::CODES) continue;
      auto* encoding = targets[t].encoding;
      const auto it = std::find_if(
          more.begin(), more.end(),
          [encoding](const auto& _m) { return _m.first == encoding; });
      if (it == more.end()) {
        more.emplace_back(encoding, flows[slot[t]]->numbering.size());
      } else {
        it->second += flows[slot[t]]->numbering.size();
      }
    }
    for (const auto& [encoding, count] : more)
      containers::reserve_texts(encoding, count);
  }
  // The columns' texts are coded in the order of the columns (columns that
  // share an encoding give it their new texts one column after the other);
  // a column's rows take their codes while the next column's texts are
  // coded, and its numbering is freed. The row groups were decoded by the
  // worker threads into arenas of their own: without a trim the process
  // would keep the memory they freed.
  // (The code of a null adds nothing to an encoding: it is asked for
  // before the texts are coded, on this thread.)
  std::vector<std::size_t> coded;
  std::vector<std::int32_t> null_codes;
  for (std::size_t t = 0; t < targets.size(); ++t) {
    if (targets[t].kind != Kind::CODES) continue;
    coded.push_back(t);
    null_codes.push_back((*targets[t].encoding)[strings::String()]);
  }
  const auto code_column_rows = [&](std::size_t _k) {
    auto& flow = flows[slot[coded[_k]]];
    rows_to_codes(flow->numbering, null_codes[_k], nrows, flow->out);
    flow.reset();
  };
  for (std::size_t k = 0; k < coded.size(); ++k) {
    workers.run(2, [&](const std::size_t _i) {
      if (_i == 0) {
        if (k > 0) code_column_rows(k - 1);
      } else {
        code_texts(&flows[slot[coded[k]]]->numbering,
                   targets[coded[k]].encoding);
      }
    });
  }
  if (!coded.empty()) code_column_rows(coded.size() - 1);
  flows.clear();
  malloc_trim(0);

  containers::DataFrame df(_name, categories_, join_keys_encoding_, pool);
  columns.add_to(targets, &df);
  return df;
}

void ArrowConverter::to_parquet(const TablePtr& _table,
                                const std::string& _fname,
                                const std::string& _compression) const {
  columnar::parquet::WriteOptions options;
  options.codec = parse_compression(_compression);
  options.row_group_size = 100000;
  options.run_tasks = pool_runner();
  const std::string path = _fname.find(".parquet") == std::string::npos
                               ? _fname + ".parquet"
                               : _fname;
  // Written beside the destination and renamed onto it once whole: a
  // failure (a full disk) leaves an earlier file as it was, and the error
  // names the file and the reason.
  util::ReplacingFile file(path);
  // The writer hands over page headers of a few bytes: they are gathered
  // into writes of at least a MiB.
  constexpr std::size_t gathered = std::size_t{1} << 20;
  std::string buffer;
  const auto write = [&](const char* _p, const std::size_t _n) {
    if (buffer.size() + _n < gathered) {
      buffer.append(_p, _n);
      return;
    }
    file.write(buffer);
    buffer.clear();
    file.write(std::string_view(_p, _n));
  };
  try {
    columnar::parquet::write_table_with(*_table, write, options);
  } catch (const columnar::Error& e) {
    throw std::runtime_error(std::string("Could not write table: ") + e.what());
  }
  file.write(buffer);
  file.move_into_place();
}

}  // namespace dataio
}  // namespace engine
