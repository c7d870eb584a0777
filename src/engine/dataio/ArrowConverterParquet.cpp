// Parquet files: reading them into data frames (column chunks decoded and
// encoded on the worker pool) and writing Arrow tables to them.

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
    const columnar::Array* values = nullptr;  // the texts (or dictionary)
    std::vector<strings::String> written;     // or these
    std::vector<std::int64_t> entries;        // dictionary: entries used
    std::int64_t rows = 0;
    std::int64_t items = 0;  // texts given to the numbering
    // Texts with 32-bit offsets, read without a call each.
    const char* data = nullptr;
    const std::int32_t* offsets = nullptr;
    const std::uint8_t* validity = nullptr;
    std::int64_t bit_offset = 0;
  };
  std::vector<Source> sources(_chunks.size());
  multithreading::WorkerPool::instance().run(
      _chunks.size(), [&](const std::size_t _c) {
        const auto& chunk = *_chunks[_c];
        auto& src = sources[_c];
        src.rows = chunk.length();
        std::int64_t begin = 0;
        for (std::size_t c = 0; c < _c; ++c) begin += _chunks[c]->length();
        const columnar::Array* values = &chunk;
        if (is_dictionary(chunk)) {
          src.entries = used_entries(chunk, _out + begin);
          src.items = static_cast<std::int64_t>(src.entries.size());
          values = chunk.dictionary().get();
        } else {
          src.items = src.rows;
        }
        if (is_binary(values->type()->id())) {
          src.values = values;
          const auto id = values->type()->id();
          const auto* offsets = values->buffer(1);
          const auto* data = values->buffer(2);
          if ((id == TypeId::STRING || id == TypeId::BINARY) && offsets &&
              offsets->data() && data && data->data()) {
            src.offsets =
                reinterpret_cast<const std::int32_t*>(offsets->data()) +
                values->offset();
            src.data = reinterpret_cast<const char*>(data->data());
            const auto* validity = values->buffer(0);
            if (values->null_count() > 0 && validity && validity->data() &&
                validity->size() > 0) {
              src.validity = validity->data();
              src.bit_offset = values->offset();
            } else if (values->null_count() > 0) {
              src.offsets = nullptr;  // all null: read as usual
            }
          }
          return;
        }
        const auto f = write_to_string_column(
            values == &chunk ? _chunks[_c] : chunk.dictionary(), _name);
        src.written.reserve(static_cast<std::size_t>(values->length()));
        for (std::int64_t i = 0; i < values->length(); ++i)
          src.written.push_back(f(static_cast<long>(i)));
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
    if (!src.written.empty()) {
      const auto& s = src.written[static_cast<std::size_t>(at)];
      if (s.is_null()) return std::nullopt;
      return s.view();
    }
    if (src.offsets) {
      if (src.validity &&
          !columnar::bits::get(src.validity, src.bit_offset + at))
        return std::nullopt;
      return std::string_view(
          src.data + src.offsets[at],
          static_cast<std::size_t>(src.offsets[at + 1] - src.offsets[at]));
    }
    if (src.values->is_null(at)) return std::nullopt;
    return src.values->binary_value(at);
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

/// Gives an empty column _n zero values; the pages of a large one are
/// faulted in on the worker pool first (many small columns fault their
/// pages faster each on its own thread than all on all threads).
template <class T>
void extend_prefaulted(containers::Column<T>* _column, std::size_t _n) {
  constexpr std::size_t kLarge = std::size_t(32) << 20;
  if (auto* v = _column->in_memory_vector();
      v != nullptr && v->empty() && _n * sizeof(T) >= kLarge) {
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
/// filled a few row groups at a time: a load holds its columns and the
/// decoded values of those row groups, never the whole file's table beside
/// the frame.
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
          seen.push_back(std::make_unique<containers::FirstSeenNumbering>());
          scratch.push_back(std::make_unique<containers::NumberingScratch>());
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
  /// Each code column's texts are numbered in the order of their first rows
  /// by a numbering of its own, which keeps them in parts small enough for
  /// the caches; the encoding sees each distinct text once, at the end.
  std::vector<std::unique_ptr<containers::FirstSeenNumbering>> seen;
  /// Working room of the numberings, one per column: the columns of a run
  /// are numbered side by side.
  std::vector<std::unique_ptr<containers::NumberingScratch>> scratch;
  std::vector<containers::Column<strings::String>> texts;
  std::vector<std::size_t> slot;
  std::vector<int> fields;
  /// Texts that become codes stay dictionary-encoded where the file holds
  /// them so: each entry is numbered once, not once per row.
  std::vector<bool> dictionaries;
};

/// Row groups that are read together, and their chunks once read.
struct Run {
  std::size_t first = 0;  // the first row group
  std::size_t begin_row = 0;
  std::size_t rows = 0;
  std::vector<std::size_t> starts;  // the first row of each row group
  std::vector<std::vector<columnar::ArrayPtr>> chunks;
};

/// The runs of row groups of _group_rows rows for _num_fields columns:
/// enough row groups for a column chunk per thread, and no more, since two
/// runs (one read, one converted) are held beside the columns; and of at
/// most kRunRows rows (unless one row group has more), since numbering a
/// run's texts takes working room for each of its rows.
std::vector<Run> plan_runs(const std::vector<std::int64_t>& _group_rows,
                           const std::size_t _num_fields) {
  const auto threads =
      std::max<std::size_t>(1, multithreading::WorkerPool::max_threads());
  const auto per_batch =
      std::min(threads, (threads + _num_fields - 1) /
                            std::max<std::size_t>(1, _num_fields));
  constexpr std::size_t kRunRows = std::size_t(1) << 18;
  std::vector<Run> runs;
  std::size_t begin_row = 0;
  // The first run is short: nothing is converted while it is read.
  std::size_t count = 0;
  for (std::size_t first = 0; first < _group_rows.size(); first += count) {
    Run run;
    run.first = first;
    run.begin_row = begin_row;
    const auto wanted =
        first == 0 ? std::max<std::size_t>(1, per_batch / 4) : per_batch;
    count = 0;
    while (count < wanted && first + count < _group_rows.size()) {
      const auto rows = static_cast<std::size_t>(_group_rows[first + count]);
      if (count > 0 && run.rows + rows > kRunRows) break;
      run.starts.push_back(begin_row + run.rows);
      run.rows += rows;
      ++count;
    }
    begin_row += run.rows;
    runs.push_back(std::move(run));
  }
  return runs;
}

/// Codes the texts of one column's numbering by _encoding (which takes over
/// their memory where it can; the numbering is released first) and turns
/// the numbers of the column's _nrows rows at _out into codes.
void code_rows(std::unique_ptr<containers::FirstSeenNumbering>* _seen,
               containers::Encoding* _encoding, const std::size_t _nrows,
               std::int32_t* _out) {
  auto& encoding = *_encoding;
  const auto texts = (*_seen)->texts();
  auto storage = (*_seen)->take_storage();
  _seen->reset();
  std::vector<std::int32_t> code_of(texts.size());
  containers::code_distinct_texts(texts, &encoding, code_of.data(), &storage);
  const std::int32_t null_code = encoding[strings::String()];
  const std::size_t blocks = std::min<std::size_t>(_nrows, 256);
  // Texts that were all new to the encoding have codes in the order of
  // their numbers, from the first on: the rows' numbers are shifted, and
  // kept as they are when the encoding was empty.
  std::vector<std::uint8_t> in_order(blocks, 1);
  const std::int32_t shift = code_of.empty() ? 0 : code_of[0];
  multithreading::WorkerPool::instance().run(blocks, [&](const std::size_t _b) {
    const auto m = code_of.size();
    for (std::size_t k = m * _b / blocks; k < m * (_b + 1) / blocks; ++k)
      if (code_of[k] != shift + static_cast<std::int32_t>(k)) {
        in_order[_b] = 0;
        break;
      }
  });
  const bool shifted = std::all_of(in_order.begin(), in_order.end(),
                                   [](std::uint8_t _b) { return _b != 0; });
  if (shifted && shift == 0 && null_code == -1) return;
  multithreading::WorkerPool::instance().run(blocks, [&](const std::size_t _b) {
    const std::size_t from = _nrows * _b / blocks;
    const std::size_t to = _nrows * (_b + 1) / blocks;
    if (shifted) {
      for (std::size_t i = from; i < to; ++i)
        _out[i] = _out[i] < 0 ? null_code : _out[i] + shift;
    } else {
      for (std::size_t i = from; i < to; ++i)
        _out[i] = _out[i] < 0 ? null_code
                              : code_of[static_cast<std::size_t>(_out[i])];
    }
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
  auto& seen = columns.seen;
  auto& scratch = columns.scratch;
  auto& texts = columns.texts;
  const auto& slot = columns.slot;
  const auto& fields = columns.fields;
  const auto& dictionaries = columns.dictionaries;

  // Whether the columns have their final size yet.
  bool sized = false;

  auto runs = plan_runs(group_rows, fields.size());

  const auto read = [&](Run& _run) {
    // Floats go into their columns as soon as their chunk is read, on the
    // thread that read it (each chunk's rows are its own): the run holds
    // only the chunks of codes and texts.
    const auto take = [&](std::size_t _t, std::size_t _g,
                          const ArrayPtr& _chunk) {
      if (!sized || targets[_t].kind != Kind::FLOATS) return false;
      if (_chunk->length() > 0)
        fill_floats(_chunk, targets[_t].name,
                    floats[slot[_t]].data() + _run.starts[_g]);
      return true;
    };
    try {
      _run.chunks = reader->read_row_groups(
          static_cast<int>(_run.first), static_cast<int>(_run.starts.size()),
          fields, pool_runner(), dictionaries, take);
    } catch (const columnar::Error& e) {
      throw std::runtime_error(std::string("Could not read table: ") +
                               e.what());
    }
  };

  // Each column's texts are first numbered by a table of its own, in the
  // order of the rows: the encoding must see the first column's texts
  // before the second's, as when whole columns are coded one by one.
  const auto convert = [&](Run& _run) {
    // The columns' numberings are their own, so the columns of codes are
    // numbered side by side (the threads one column's steps leave idle
    // work on the other's).
    std::vector<std::size_t> numbered;
    for (std::size_t t = 0; t < targets.size(); ++t) {
      if (targets[t].kind == Kind::CODES && _run.rows > 0)
        numbered.push_back(t);
    }
    multithreading::WorkerPool::instance().run(
        numbered.size(), [&](const std::size_t _k) {
          const auto t = numbered[_k];
          number_texts(_run.chunks[t], targets[t].name, seen[slot[t]].get(),
                       codes[slot[t]].data() + _run.begin_row,
                       scratch[slot[t]].get());
          _run.chunks[t].clear();
        });
    for (std::size_t t = 0; t < targets.size(); ++t) {
      if (targets[t].kind == Kind::FLOATS) {
        // Read before the columns had their size.
        for (std::size_t g = 0; g < _run.chunks[t].size(); ++g) {
          const auto& chunk = _run.chunks[t][g];
          if (chunk && chunk->length() > 0)
            fill_floats(chunk, targets[t].name,
                        floats[slot[t]].data() + _run.starts[g]);
        }
      }
      if (targets[t].kind == Kind::STRINGS) {
        for (const auto& chunk : _run.chunks[t])
          append_strings(chunk, targets[t].name, &texts[slot[t]]);
      }
      _run.chunks[t].clear();
    }
  };

  // The chunks' large buffers are reused from run to run by any thread,
  // and go back to the system after the last run.
  std::optional<memmap::large_blocks::Reuse> reuse(std::in_place);

  // Each run is converted while the next one is read, so that the threads
  // one of them leaves idle work on the other.
  // The columns are made at their final size while the first run is read:
  // in memory they start zero-filled, which is worth spreading over the
  // threads that reading one run leaves idle.
  multithreading::WorkerPool::instance().run(
      1 + floats.size() + codes.size(), [&](const std::size_t _i) {
        if (_i == 0) {
          if (!runs.empty()) read(runs[0]);
        } else if (_i <= floats.size()) {
          extend_prefaulted(&floats[_i - 1], nrows);
        } else {
          extend_prefaulted(&codes[_i - 1 - floats.size()], nrows);
        }
      });
  sized = true;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (r + 1 < runs.size()) {
      multithreading::WorkerPool::instance().run(2, [&](const std::size_t _i) {
        if (_i == 0) {
          read(runs[r + 1]);
        } else {
          convert(runs[r]);
        }
      });
    } else {
      convert(runs[r]);
    }
  }
  runs.clear();
  reuse.reset();
  // Only the numberings' texts are needed from here on.
  for (auto& numbering : seen) numbering->finish();

  // The columns' texts coded by the encodings, column by column, each in
  // the order of its first rows; then the rows' numbers become codes. The
  // encodings grow once for all columns.
  scratch.clear();
  // What the runs freed goes back to the system before the encodings grow.
  malloc_trim(0);
  {
    std::vector<std::pair<containers::Encoding*, std::size_t>> more;
    for (std::size_t t = 0; t < targets.size(); ++t) {
      if (targets[t].kind != Kind::CODES) continue;
      auto* encoding = targets[t].encoding;
      const auto it = std::find_if(
          more.begin(), more.end(),
          [encoding](const auto& _m) { return _m.first == encoding; });
      if (it == more.end()) {
        more.emplace_back(encoding, seen[slot[t]]->size());
      } else {
        it->second += seen[slot[t]]->size();
      }
    }
    for (const auto& [encoding, count] : more)
      containers::reserve_texts(encoding, count);
  }
  for (std::size_t t = 0; t < targets.size(); ++t) {
    if (targets[t].kind != Kind::CODES) continue;
    code_rows(&seen[slot[t]], targets[t].encoding, nrows,
              nrows > 0 ? codes[slot[t]].data() : nullptr);
  }

  seen.clear();
  // The row groups were decoded by the worker threads into arenas of their
  // own; without a trim the process would keep the memory they freed.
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
  try {
    columnar::parquet::write_table(*_table, path, options);
  } catch (const columnar::parquet::IoError& e) {
    throw std::runtime_error("Could not create file '" + path +
                             "': " + e.what());
  } catch (const columnar::Error& e) {
    throw std::runtime_error(std::string("Could not write table: ") + e.what());
  }
}

}  // namespace dataio
}  // namespace engine
