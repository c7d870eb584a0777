// Reading Parquet files: the byte sources (a file, a buffer), the footer and
// its schema, and the row groups read column chunk by column chunk, side by
// side on the task runner.

#include "columnar/parquet/Reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "columnar/parquet/Compression.hpp"
#include "columnar/parquet/Encoding.hpp"
#include "columnar/parquet/Format.hpp"
#include "columnar/parquet/ChunkBuilders.hpp"
#include "columnar/parquet/PageValues.hpp"
#include "columnar/parquet/Thrift.hpp"

namespace columnar::parquet {

namespace {

// Limit on a page's declared uncompressed size, tested before memory is set aside for it.
constexpr int64_t kMaxPageSize = int64_t(1) << 30;
constexpr int64_t kMaxFooterSize = int64_t(1) << 30;
// Bounds the recursion of skip_subtree, so that a file cannot exhaust the stack with deep nesting.
constexpr int kMaxSchemaDepth = 64;

using namespace detail;

// Owns the descriptor from the constructor to the destructor. Reads pass their offset to pread and
// leave the descriptor's own position alone, so column tasks can read through one source at the
// same time.
class FileSource : public Source {
 public:
  explicit FileSource(const std::string& _path) : path_(_path) {
    fd_ = ::open(_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw IoError(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      // close() may overwrite errno, so it is saved first. The descriptor is closed by hand
      // because the destructor does not run when a constructor throws.
      const int e = errno;
      ::close(fd_);
      throw IoError(std::strerror(e));
    }
    // Opening a directory read-only succeeds, so it has to be turned away here.
    if (S_ISDIR(st.st_mode)) {
      ::close(fd_);
      throw IoError("Is a directory");
    }
    size_ = st.st_size;
  }
  ~FileSource() override { ::close(fd_); }

  int64_t size() const override { return size_; }

  // Either fills all _n bytes or throws. pread may return fewer bytes than asked for, so the loop
  // goes on from where the last call stopped.
  void read_at(int64_t _offset, int64_t _n, uint8_t* _dst) const override {
    int64_t done = 0;
    while (done < _n) {
      const ssize_t k = ::pread(fd_, _dst + done,
                                static_cast<size_t>(_n - done), _offset + done);
      if (k < 0) {
        if (errno == EINTR) continue;
        bad("Could not read '" + path_ + "': " + std::strerror(errno));
      }
      // Zero means the file ended early, for example because it was shortened after its size was
      // taken; without this the loop would never finish.
      if (k == 0) bad("Unexpected end of file in '" + path_ + "'.");
      done += k;
    }
  }

 private:
  std::string path_;
  int fd_ = -1;
  int64_t size_ = 0;
};

// Owns the whole file as a string and serves the same reads by copying from it.
class MemorySource : public Source {
 public:
  explicit MemorySource(std::string _bytes) : bytes_(std::move(_bytes)) {}
  int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }
  void read_at(int64_t _offset, int64_t _n, uint8_t* _dst) const override {
    // Comparing _n with what is left after _offset avoids a sum of the two that could overflow.
    if (_offset < 0 || _n < 0 || _offset > size() || _n > size() - _offset)
      bad("Read past the end of the data.");
    std::memcpy(_dst, bytes_.data() + _offset, static_cast<size_t>(_n));
  }

 private:
  std::string bytes_;
};

/// A top-level column and how its values are stored.
}  // namespace

// The state behind a FileReader. read_metadata fills everything but the source; from then on
// read_chunk only reads these members, so many tasks can share one Impl.
struct FileReader::Impl {
  std::unique_ptr<Source> source;
  // The decoded footer. Its fields are addressed by their thrift ids, and the row groups are
  // looked up in it at each read, so it must stay for the life of the reader.
  thrift::Value meta;
  // One entry per top-level field, in the same order as the schema's fields.
  std::vector<Column> columns;
  SchemaPtr schema;
  // Leaves of the whole schema, which is also the number of column chunks each row group must
  // have.
  int num_leaves = 0;
  int64_t num_rows = 0;
  // Set as the last step of read_metadata, so it implies that the schema has been built.
  bool has_metadata = false;

  // The schema is a flat list in depth-first order, where each group states how many children
  // follow it. With a root, leaf x, group g of two leaves and leaf y, x gets leaf 0, g uses up 1
  // and 2, and y gets 3. It appends to columns and counts on from num_leaves, so both must start
  // empty.
  void parse_schema() {
    const auto* elements = meta.get_list(2);
    if (!elements || elements->empty()) bad("Parquet file without schema.");
    // Element 0 is the root; its child count gives the number of top-level columns.
    size_t pos = 1;
    const int64_t n_top = (*elements)[0].get_int(5, 0);
    if (n_top < 0 || n_top > static_cast<int64_t>(elements->size()))
      bad("Invalid Parquet schema.");
    std::vector<FieldPtr> fields;
    for (int64_t i = 0; i < n_top; ++i) {
      if (pos >= elements->size())
        bad("Parquet schema shorter than its children counts.");
      const thrift::Value& e = (*elements)[pos];
      Column c;
      c.name = e.get_string(4);
      const int64_t children = e.get_int(5, 0);
      const int64_t repetition = e.get_int(3, format::OPTIONAL);
      // Groups and repeated fields become nested columns, of which only the type is kept. An
      // element without a physical type counts as a group even if it has no children.
      if (children > 0 || !e.has(1) || repetition == format::REPEATED) {
        c.nested = true;
        const int32_t converted = static_cast<int32_t>(e.get_int(6, -1));
        const thrift::Value* lt = e.get_struct(10);
        TypeId id = TypeId::STRUCT;
        // A repeated field is a list whatever else it is marked as; a group with no list or map
        // mark is a struct.
        if (repetition == format::REPEATED || converted == format::CT_LIST ||
            (lt && lt->has(format::LT_LIST))) {
          id = TypeId::LIST;
        } else if (converted == format::CT_MAP ||
                   converted == format::CT_MAP_KEY_VALUE ||
                   (lt && lt->has(format::LT_MAP))) {
          id = TypeId::MAP;
        }
        c.type = std::make_shared<DataType>(id);
        // The column's descendants still have chunks in every row group, so their leaves must be
        // counted for later columns to find theirs.
        skip_subtree(*elements, &pos, 0);
      } else {
        c.leaf = num_leaves++;
        // Only a top-level field that is not repeated gets here, so there is at most one
        // definition level. That is why levels are decoded with bit width 1 further down.
        c.max_def = repetition == format::OPTIONAL ? 1 : 0;
        c.type = leaf_type(e, &c);
        ++pos;
      }
      fields.push_back(std::make_shared<const Field>(
          c.name, c.type, c.max_def > 0 || c.nested));
      columns.push_back(std::move(c));
    }
    // Elements left over mean that the child counts are wrong, and then the leaf numbers cannot be
    // relied on either.
    if (pos != elements->size())
      bad("Parquet schema longer than its children counts.");
    schema = std::make_shared<const Schema>(std::move(fields));
  }

  /// Skips a group with all its descendants, counting their leaves.
  void skip_subtree(const std::vector<thrift::Value>& _elements, size_t* _pos,
                    int _depth) {
    if (_depth > kMaxSchemaDepth) bad("Parquet schema nested too deeply.");
    if (*_pos >= _elements.size())
      bad("Parquet schema shorter than its children counts.");
    // The position moves before the children are visited, so each call uses up one element and the
    // walk ends with the list at the latest.
    const thrift::Value& e = _elements[(*_pos)++];
    const int64_t children = e.get_int(5, 0);
    if (children < 0 || children > static_cast<int64_t>(_elements.size()))
      bad("Invalid Parquet schema.");
    if (children == 0 && e.has(1)) {
      ++num_leaves;
      return;
    }
    for (int64_t i = 0; i < children; ++i)
      skip_subtree(_elements, _pos, _depth + 1);
  }

  // Reads the chunk's bytes in one go, then walks its pages: a dictionary page is kept for later
  // pages, and each data page is split into definition levels and values and handed to a builder.
  // The result must have exactly _rows entries.
  ArrayPtr read_chunk(const Column& _c, const thrift::Value& _rg, int64_t _rows,
                      bool _keep_dictionary = false) {
    // A nested column has no chunk of its own; it gets an array with the right type and length but
    // no buffers.
    if (_c.nested)
      return std::make_shared<const Array>(_c.type, _rows, 0,
                                           std::vector<BufferPtr>{});
    const auto* chunks = _rg.get_list(1);
    // This check also keeps the index by _c.leaf below inside the list.
    if (!chunks || static_cast<int>(chunks->size()) != num_leaves)
      bad("Row group with a wrong number of columns.");
    const thrift::Value* cmeta =
        (*chunks)[static_cast<size_t>(_c.leaf)].get_struct(3);
    if (!cmeta)
      bad("Column chunk without metadata (external column files are not "
          "supported).");
    // The decoders go by the schema's physical type, so a chunk that declares another one would be
    // misread.
    if (cmeta->get_int(1, -1) != _c.physical)
      bad("Column chunk of column '" + _c.name + "' has the wrong type.");
    const auto codec = static_cast<Codec>(cmeta->get_int(4, 0));
    const int64_t num_values = cmeta->get_int(5, -1);
    const int64_t size = cmeta->get_int(7, -1);
    int64_t start = cmeta->get_int(9, -1);
    const int64_t dict_offset = cmeta->get_int(11, -1);
    // The chunk begins at whichever page comes first. An absent or zero dictionary offset is
    // ignored.
    if (dict_offset > 0 && dict_offset < start) start = dict_offset;
    const int64_t file_size = source->size();
    // The first four bytes are the file's magic, so no chunk starts below 4; a missing offset (-1)
    // fails here too. Subtracting start from the file size avoids an overflowing sum.
    if (num_values < 0 || size < 0 || start < 4 || start > file_size ||
        size > file_size - start) {
      bad("Column chunk of column '" + _c.name + "' lies outside the file.");
    }
    // The chunk's bytes, read over without zero-filling them first.
    const auto chunk_bytes = Buffer::allocate_uninitialized(size);
    if (size > 0) source->read_at(start, size, chunk_bytes->mutable_data());
    const std::string_view bytes(
        reinterpret_cast<const char*>(chunk_bytes->data()),
        static_cast<size_t>(size));

    ChunkBuilder builder(_c);
    // Room for the chunk's rows at once (a hint only, bounded by what its
    // bytes can hold, so that a damaged footer cannot make it huge).
    builder.reserve(
        std::min({num_values, _rows, size * 8 + (int64_t(1) << 20)}));
    // Its byte values are views into dict.buffer, and later pages copy those views, so it has to
    // live until the builder has finished.
    Plain dict;
    bool have_dict = false;
    // Texts of a chunk with a dictionary stay dictionary-encoded when asked.
    std::optional<DictChunkBuilder> dict_builder;
    // Decimals are left out because they become doubles, which need their values and not indices.
    const bool keep_dictionary =
        _keep_dictionary && _c.physical == format::BYTE_ARRAY &&
        _c.decimal_scale < 0 &&
        (_c.type->id() == TypeId::STRING || _c.type->id() == TypeId::BINARY);
    // Room for the texts at once, as much as the decoded pages hold at most
    // (bounded likewise).
    const int64_t raw_bytes = cmeta->get_int(6, -1);
    if (raw_bytes > 0)
      builder.reserve_text(std::min(raw_bytes, size * 64 + (int64_t(1) << 20)));
    // Once the dictionary builder exists it receives all further rows, so only one of the two
    // counts is the chunk's.
    const auto rows_done = [&] {
      return dict_builder ? dict_builder->rows() : builder.rows();
    };
    size_t pos = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    while (rows_done() < num_values) {
      if (pos >= bytes.size())
        bad("Column chunk of column '" + _c.name + "' ends before its values.");
      thrift::Value header;
      // The header has no length of its own in front; the number of bytes it used up tells where
      // the page's data begins.
      pos += thrift::read_struct(data + pos, bytes.size() - pos, &header);
      const int64_t type = header.get_int(1, -1);
      const int64_t raw_size = header.get_int(2, -1);
      const int64_t comp_size = header.get_int(3, -1);
      // comp_size is compared with what is left after the header, so the page and the step past it
      // stay inside the chunk.
      if (raw_size < 0 || comp_size < 0 || raw_size > kMaxPageSize ||
          comp_size > static_cast<int64_t>(bytes.size() - pos)) {
        bad("Invalid page header in column '" + _c.name + "'.");
      }
      const uint8_t* page = data + pos;
      pos += static_cast<size_t>(comp_size);
      if (type == format::DICTIONARY_PAGE) {
        const thrift::Value* dh = header.get_struct(7);
        if (!dh || have_dict)
          bad("Invalid dictionary page in column '" + _c.name + "'.");
        const int64_t n = dh->get_int(1, -1);
        // Booleans pack eight values in a byte, the densest type that takes room at all.
        // Fixed-length values of length 0 take none, so decoding alone would not limit n.
        if (n < 0 || n > raw_size * 8 + 8)
          bad("Invalid dictionary size in column '" + _c.name + "'.");
        dict.buffer = decompress(codec, page, static_cast<size_t>(comp_size),
                                 static_cast<size_t>(raw_size));
        ByteReader in(reinterpret_cast<const uint8_t*>(dict.buffer.data()),
                      dict.buffer.size());
        decode_plain(&in, _c, n, &dict);
        have_dict = true;
        // Only possible while no rows are built. If data pages came before the dictionary, the
        // chunk goes on as plain values.
        if (keep_dictionary && builder.rows() == 0)
          dict_builder.emplace(_c, dict);
        continue;
      }
      if (type != format::DATA_PAGE && type != format::DATA_PAGE_V2)
        continue;  // index pages and others

      // The decoded page, in room that this thread keeps from page to page
      // (the page's values are copied out before the next one).
      static thread_local std::string page_room;
      std::string& raw = page_room;
      // An unusually large page's room is not kept.
      struct KeepSmall {
        std::string& room;
        // Runs at the end of every pass, also after continue or an exception. Swapping with an
        // empty string gives the memory back, which clear() would not do.
        ~KeepSmall() {
          if (room.capacity() > (std::size_t(8) << 20))
            std::string().swap(room);
        }
      } keep_small{raw};
      // One level per row of the page, nulls included; it stays empty when a page is appended
      // directly.
      std::vector<uint32_t> defs;
      // Plain texts of a chunk that is not kept dictionary-encoded are
      // decompressed straight into the chunk's room for texts, where their
      // lengths are squeezed out in place: no page room, no list of views.
      // (Room is made for the declared size first, so only for a size that
      // the compressed bytes can plausibly hold.)
      const auto direct = [&](int32_t _encoding) {
        return !dict_builder && _encoding == format::PLAIN &&
               builder.takes_plain_texts() &&
               raw_size <= comp_size * 64 + (int64_t(1) << 20);
      };
      int64_t n = 0;
      int32_t encoding = 0;
      size_t values_at = 0;
      // Runs can state many values in very few bytes, so the count is not tied strictly to the
      // size: a page of 100 bytes may claim 800 + 1048576 values. The limit comes before the
      // vectors sized by n.
      const int64_t max_values = raw_size * 8 + (int64_t(1) << 20);
      if (type == format::DATA_PAGE) {
        const thrift::Value* dh = header.get_struct(5);
        if (!dh) bad("Data page without header in column '" + _c.name + "'.");
        n = dh->get_int(1, -1);
        encoding = static_cast<int32_t>(dh->get_int(2, -1));
        if (n < 0 || n > max_values || n > num_values - rows_done()) {
          bad("Invalid value count in a data page of column '" + _c.name +
              "'.");
        }
        // Splits an uncompressed first-version page into levels and values. It sets values_at and,
        // unless every value is found present, fills defs. The return value says whether the
        // levels could be skipped.
        const auto levels_of = [&](const uint8_t* _page, bool _decode) {
          ByteReader in(_page, static_cast<size_t>(raw_size));
          bool present = true;
          // Pages of this version hold a 4-byte length before the levels, and none at all for a
          // required column. With a length of 2 the values start at byte 6.
          if (_c.max_def > 0) {
            uint32_t len = 0;
            std::memcpy(&len, in.take(4), 4);
            ByteReader lv(in.take(len), len);
            // all_present works on a copy of lv, so decode_hybrid below still starts at the first
            // run.
            present = !_decode && all_present(lv, n);
            if (!present) {
              defs.assign(static_cast<size_t>(n),
                          static_cast<uint32_t>(_c.max_def));
              if (n > 0) decode_hybrid(&lv, 1, n, defs.data());
            }
          }
          values_at = static_cast<size_t>(raw_size) - in.remaining();
          return present;
        };
        if (direct(encoding)) {
          // In this version the levels are compressed together with the values, so the whole page
          // has to be unpacked before the levels can be looked at.
          uint8_t* room = builder.text_room(raw_size);
          decompress_to(codec, page, static_cast<size_t>(comp_size),
                        static_cast<size_t>(raw_size), room);
          if (levels_of(room, false)) {
            // The room starts with the levels, so the texts are taken from values_at onward.
            builder.append_texts_in_room(
                n, room + values_at, static_cast<size_t>(raw_size) - values_at);
            continue;
          }
          // A page with nulls: read as other pages are.
          raw.assign(reinterpret_cast<const char*>(room),
                     static_cast<size_t>(raw_size));
        } else {
          decompress_into(codec, page, static_cast<size_t>(comp_size),
                          static_cast<size_t>(raw_size), &raw);
          // Decoding is forced here because the general path below needs defs even when no value
          // is null.
          levels_of(reinterpret_cast<const uint8_t*>(raw.data()), true);
        }
        // Level 0 equals max_def for a required column, so all n values count as present below.
        if (_c.max_def == 0)
          defs.assign(static_cast<size_t>(n), static_cast<uint32_t>(0));
      } else {
        const thrift::Value* dh = header.get_struct(8);
        if (!dh) bad("Data page without header in column '" + _c.name + "'.");
        n = dh->get_int(1, -1);
        encoding = static_cast<int32_t>(dh->get_int(4, -1));
        // In this version the level lengths are in the header and no length precedes the levels.
        // Repetition levels come first, then definition levels, then the values.
        const int64_t def_len = dh->get_int(5, -1);
        const int64_t rep_len = dh->get_int(6, -1);
        const bool compressed = dh->get_bool(7, true);
        // def_len + rep_len must fit both sizes, because it is subtracted from each of them below
        // as an unsigned number.
        if (n < 0 || n > max_values || n > num_values - rows_done() ||
            def_len < 0 || rep_len < 0 || def_len + rep_len > comp_size ||
            def_len + rep_len > raw_size) {
          bad("Invalid data page header in column '" + _c.name + "'.");
        }
        const auto levels = static_cast<size_t>(def_len + rep_len);
        // The levels can be checked in the compressed page itself, before any room is made for the
        // values.
        if (direct(encoding) &&
            (_c.max_def == 0 ||
             all_present(
                 ByteReader(page + rep_len, static_cast<size_t>(def_len)),
                 n))) {
          // Every value present: the levels are not compressed, and the
          // values go straight into the chunk's room for texts.
          const auto size = static_cast<size_t>(raw_size) - levels;
          uint8_t* room = builder.text_room(static_cast<int64_t>(size));
          if (compressed && codec != Codec::UNCOMPRESSED) {
            decompress_to(codec, page + levels,
                          static_cast<size_t>(comp_size) - levels, size, room);
          } else {
            if (comp_size != raw_size)
              bad("Invalid uncompressed page size in column '" + _c.name +
                  "'.");
            if (size > 0) std::memcpy(room, page + levels, size);
          }
          builder.append_texts_in_room(n, room, size);
          continue;
        }
        // Rebuilds the page as uncompressed levels followed by uncompressed values, so that
        // values_at works as it does for the other version.
        raw.assign(reinterpret_cast<const char*>(page), levels);
        if (compressed && codec != Codec::UNCOMPRESSED) {
          raw += decompress(codec, page + levels,
                            static_cast<size_t>(comp_size) - levels,
                            static_cast<size_t>(raw_size) - levels);
        } else {
          // Without compression the two sizes must agree, since raw_size is what the page was
          // checked against.
          if (comp_size != raw_size)
            bad("Invalid uncompressed page size in column '" + _c.name + "'.");
          raw.append(reinterpret_cast<const char*>(page) + levels,
                     static_cast<size_t>(comp_size) - levels);
        }
        // For a required column these levels are already final, as max_def is 0; otherwise they
        // are overwritten by the decoded ones.
        defs.assign(static_cast<size_t>(n), static_cast<uint32_t>(_c.max_def));
        if (_c.max_def > 0) {
          ByteReader lv(reinterpret_cast<const uint8_t*>(raw.data()) + rep_len,
                        static_cast<size_t>(def_len));
          if (n > 0) decode_hybrid(&lv, 1, n, defs.data());
        }
        values_at = levels;
      }
      int64_t present = 0;
      // Nulls take no room among the values, so only present ones are decoded: levels 1, 0, 1 mean
      // three rows but two stored values.
      for (const uint32_t d : defs) {
        if (d > static_cast<uint32_t>(_c.max_def))
          corrupt("definition level out of range");
        present += static_cast<int>(d) == _c.max_def;
      }
      ByteReader in(reinterpret_cast<const uint8_t*>(raw.data()) + values_at,
                    raw.size() - values_at);
      // The indices are passed on without looking up their texts. Only a page in a dictionary
      // encoding can take this way; others go through decode_values, even in a chunk that keeps
      // its dictionary.
      if (dict_builder && (encoding == format::PLAIN_DICTIONARY ||
                           encoding == format::RLE_DICTIONARY)) {
        const int width = in.byte();
        std::vector<uint32_t> idx(static_cast<size_t>(present));
        if (present > 0) decode_hybrid(&in, width, present, idx.data());
        dict_builder->append_indices(defs, idx);
        continue;
      }
      Plain values;
      // A dictionary-encoded page that comes before any dictionary gets a null pointer here and is
      // rejected in decode_values.
      decode_values(encoding, &in, _c, present, have_dict ? &dict : nullptr,
                    &values);
      if (dict_builder) {
        dict_builder->append_values(defs, values);
      } else {
        builder.append(defs, values);
      }
    }
    // num_values comes from the chunk and _rows from the row group. They must agree, or the
    // table's columns would have different lengths.
    if (rows_done() != _rows) {
      bad("Column '" + _c.name + "' holds " + std::to_string(rows_done()) +
          " values in a row group of " + std::to_string(_rows) + " rows.");
    }
    return dict_builder ? dict_builder->finish() : builder.finish();
  }
};

std::unique_ptr<FileReader> FileReader::open_file(const std::string& _path) {
  return std::make_unique<FileReader>(std::make_unique<FileSource>(_path));
}

std::unique_ptr<FileReader> FileReader::open_buffer(std::string _bytes) {
  return std::make_unique<FileReader>(
      std::make_unique<MemorySource>(std::move(_bytes)));
}

FileReader::FileReader(std::unique_ptr<Source> _source)
    : impl_(std::make_unique<Impl>()) {
  impl_->source = std::move(_source);
}

FileReader::~FileReader() = default;

// Reads the end of the file first, as the footer's length stands just before the closing magic,
// then the footer itself, and builds the schema from it.
void FileReader::read_metadata() {
  Impl& m = *impl_;
  const int64_t size = m.source->size();
  // The smallest frame is the opening magic, the 4-byte footer length and the closing magic: 4 + 4
  // + 4. It also keeps the two reads below inside the file.
  if (size < 12)
    bad("Parquet file size is " + std::to_string(size) +
        " bytes, smaller than the minimum file footer.");
  uint8_t tail[8];
  m.source->read_at(size - 8, 8, tail);
  uint8_t head[4];
  m.source->read_at(0, 4, head);
  if (std::memcmp(tail + 4, "PAR1", 4) != 0 ||
      std::memcmp(head, "PAR1", 4) != 0) {
    // Told apart from other wrong endings only to give a more useful message.
    if (std::memcmp(tail + 4, "PARE", 4) == 0)
      bad("Encrypted Parquet files are not supported.");
    bad("Parquet magic bytes not found in footer. Either the file is corrupted "
        "or this is not a parquet file.");
  }
  uint32_t len = 0;
  std::memcpy(&len, tail, 4);
  // The footer must fit between the opening magic and the last 8 bytes. In a file of 1000 bytes a
  // length of 200 puts it at offset 792; anything above 988 is refused.
  if (len == 0 || static_cast<int64_t>(len) > size - 12 ||
      static_cast<int64_t>(len) > kMaxFooterSize) {
    bad("Parquet footer length " + std::to_string(len) +
        " does not fit the file.");
  }
  std::string footer(len, '\0');
  m.source->read_at(size - 8 - len, len,
                    reinterpret_cast<uint8_t*>(footer.data()));
  try {
    thrift::read_struct(reinterpret_cast<const uint8_t*>(footer.data()),
                        footer.size(), &m.meta);
  } catch (const Error& e) {
    bad(std::string("Couldn't deserialize thrift: ") + e.what());
  }
  m.num_rows = m.meta.get_int(3, -1);
  // A missing count reads as -1 and is refused here together with negative ones.
  if (m.num_rows < 0) bad("Parquet footer without row count.");
  m.parse_schema();
  m.has_metadata = true;
}

// Null until read_metadata has run.
SchemaPtr FileReader::schema() const { return impl_->schema; }
int64_t FileReader::num_rows() const { return impl_->num_rows; }
int FileReader::num_row_groups() const {
  const auto* rgs = impl_->meta.get_list(4);
  return rgs ? static_cast<int>(rgs->size()) : 0;
}

// Checks the row groups against the footer's total before any reader sizes its arrays by them.
std::vector<int64_t> FileReader::row_group_rows() const {
  const Impl& m = *impl_;
  if (!m.has_metadata) bad("Parquet footer not read.");
  const auto* rgs = m.meta.get_list(4);
  int64_t total = 0;
  std::vector<int64_t> rows;
  if (rgs) {
    for (const auto& rg : *rgs) {
      const int64_t n = rg.get_int(3, -1);
      // total never exceeds num_rows, so the difference cannot go negative. With 100 rows in the
      // file, groups of 60 and 50 fail at the second, as 50 > 40.
      if (n < 0 || n > m.num_rows - total)
        bad("Row group row counts do not add up to the file's.");
      total += n;
      rows.push_back(n);
    }
  }
  if (total != m.num_rows)
    bad("Row group row counts do not add up to the file's.");
  return rows;
}

// Returns one list of chunks per requested field, in the order of _fields, with one entry per row
// group counted from _first. A field may be listed more than once and is then read again.
std::vector<std::vector<ArrayPtr>> FileReader::read_row_groups(
    const int _first, const int _count, const std::vector<int>& _fields,
    const TaskRunner& _runner, const std::vector<bool>& _dictionaries,
    const ChunkTaker& _take) {
  Impl& m = *impl_;
  // Must come before the tasks start, as they read the columns and the footer without locking.
  if (!m.has_metadata) read_metadata();
  const auto rows = row_group_rows();
  if (_first < 0 || _count < 0 ||
      static_cast<size_t>(_first) + static_cast<size_t>(_count) > rows.size())
    bad("Row groups out of range.");
  for (const int f : _fields) {
    // Tested for all fields up front, so that a bad index fails before any chunk is read.
    if (f < 0 || static_cast<size_t>(f) >= m.columns.size())
      bad("Field index out of range.");
  }
  const auto* rgs = m.meta.get_list(4);
  const size_t num_fields = _fields.size();
  const auto count = static_cast<size_t>(_count);
  // The chunks keep their places, so the result does not depend on the
  // order the tasks ran in.
  std::vector<std::vector<ArrayPtr>> chunks(num_fields,
                                            std::vector<ArrayPtr>(count));
  // One task per chunk, all fields of a row group before the next group. With 3 fields, task 7 is
  // group 7 / 3 = 2 and field 7 % 3 = 1. Each task writes only its own slot.
  run_tasks(_runner, count * num_fields, [&](size_t _task) {
    const size_t g = _task / num_fields;
    const size_t c = _task % num_fields;
    const auto group = static_cast<size_t>(_first) + g;
    // _dictionaries may be shorter than _fields; the fields beyond its end are read without
    // keeping the dictionary.
    auto chunk =
        m.read_chunk(m.columns[static_cast<size_t>(_fields[c])], (*rgs)[group],
                     rows[group], c < _dictionaries.size() && _dictionaries[c]);
    // When _take returns true, the slot in the result stays empty. It is called from within the
    // tasks, so it must cope with calls in any order and at the same time.
    if (_take && _take(c, g, chunk)) return;
    chunks[c][g] = std::move(chunk);
  });
  return chunks;
}

// Reads all columns of all row groups and makes each column a chunked array with one chunk per row
// group.
TablePtr FileReader::read_table(const TaskRunner& _runner) {
  Impl& m = *impl_;
  if (!m.has_metadata) read_metadata();
  const auto rows = row_group_rows();
  std::vector<int> fields(m.columns.size());
  for (size_t c = 0; c < fields.size(); ++c) fields[c] = static_cast<int>(c);
  auto chunks =
      read_row_groups(0, static_cast<int>(rows.size()), fields, _runner);
  std::vector<ChunkedArrayPtr> cols;
  for (size_t c = 0; c < fields.size(); ++c) {
    // The type is passed on its own because a file without row groups has no chunk to take it
    // from.
    cols.push_back(std::make_shared<const ChunkedArray>(std::move(chunks[c]),
                                                        m.columns[c].type));
  }
  return std::make_shared<const Table>(m.schema, std::move(cols), m.num_rows);
}

TablePtr read_table(const std::string& _path) {
  auto r = FileReader::open_file(_path);
  // Reads the footer ahead of the table; read_table sees has_metadata set and does not read it
  // again.
  r->read_metadata();
  return r->read_table();
}

TablePtr read_table_from_buffer(std::string _bytes) {
  auto r = FileReader::open_buffer(std::move(_bytes));
  r->read_metadata();
  return r->read_table();
}

}  // namespace columnar::parquet
