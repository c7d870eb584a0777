// Tests of the Parquet reader and writer: round trips with every codec and page
// version, row groups, empty tables.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "columnar/Builder.hpp"
#include "columnar/NodeRunner.hpp"
#include "columnar/parquet/Encoding.hpp"
#include "columnar/parquet/Reader.hpp"
#include "columnar/parquet/Writer.hpp"

namespace {

using namespace columnar;
using kelto::test::columnar::TempDir;

const parquet::Codec kCodecs[] = {
    parquet::Codec::SNAPPY, parquet::Codec::GZIP,
    parquet::Codec::ZSTD,   parquet::Codec::LZ4_RAW,
    parquet::Codec::BROTLI, parquet::Codec::UNCOMPRESSED};

/// A table of doubles (NaN written as null), nanosecond time stamps,
/// strings of low and high cardinality and booleans, chunked every 100000 rows.
TablePtr sample_table(int64_t _n) {
  DoubleBuilder x(float64());
  Int64Builder t(timestamp(TimeUnit::NANO));
  StringBuilder low;
  StringBuilder high;
  BooleanBuilder flag;
  std::vector<ArrayPtr> xc, tc, lc, hc, fc;
  auto flush = [&] {
    xc.push_back(x.finish());
    tc.push_back(t.finish());
    lc.push_back(low.finish());
    hc.push_back(high.finish());
    fc.push_back(flag.finish());
  };
  for (int64_t i = 0; i < _n; ++i) {
    if (i % 13 == 5) {
      x.append_null();
      t.append_null();
      low.append_null();
      high.append_null();
      flag.append_null();
    } else {
      x.append(static_cast<double>(i) * 0.25 - 3);
      t.append(1600000000000000000LL + i * 1000001000LL);
      low.append(i % 3 == 0 ? "Zürich" : (i % 3 == 1 ? "a" : ""));
      high.append("id-" + std::to_string(i));
      flag.append(i % 2 == 0);
    }
    if (x.length() == 100000) flush();
  }
  if (x.length() > 0 || xc.empty()) flush();
  auto schema = std::make_shared<const Schema>(std::vector<FieldPtr>{
      field("x", float64()), field("t", timestamp(TimeUnit::NANO)),
      field("low", utf8()), field("high", utf8()), field("flag", boolean())});
  auto col = [](std::vector<ArrayPtr> _c) {
    return std::make_shared<const ChunkedArray>(std::move(_c));
  };
  return std::make_shared<const Table>(
      schema, std::vector<ChunkedArrayPtr>{col(xc), col(tc), col(lc), col(hc),
                                           col(fc)});
}

/// Row _i of a chunked array, as text ("null" for nulls).
std::string cell(const ChunkedArray& _c, int64_t _i) {
  for (const auto& ch : _c.chunks()) {
    if (_i >= ch->length()) {
      _i -= ch->length();
      continue;
    }
    if (ch->is_null(_i)) return "null";
    switch (ch->type()->id()) {
      case TypeId::DOUBLE:
        return std::to_string(ch->values<double>()[_i]);
      case TypeId::TIMESTAMP:
      case TypeId::INT64:
        return std::to_string(ch->values<int64_t>()[_i]);
      case TypeId::BOOL:
        return ch->bool_value(_i) ? "true" : "false";
      default:
        return std::string(ch->binary_value(_i));
    }
  }
  return "out of range";
}

void expect_same(const Table& _a, const Table& _b) {
  ASSERT_EQ(_a.num_rows(), _b.num_rows());
  ASSERT_EQ(_a.num_columns(), _b.num_columns());
  for (int c = 0; c < _a.num_columns(); ++c) {
    for (int64_t i = 0; i < _a.num_rows(); ++i) {
      ASSERT_EQ(cell(*_a.column(c), i), cell(*_b.column(c), i))
          << "column " << c << " row " << i;
    }
  }
}

TEST(Parquet, RoundTripWithEveryCodecAndPageVersion) {
  auto table = sample_table(2500);
  for (const auto codec : kCodecs) {
    for (const int version : {1, 2}) {
      parquet::WriteOptions o;
      o.codec = codec;
      o.data_page_version = version;
      o.row_group_size = 1000;
      o.data_page_size = 4096;  // several pages per chunk
      auto back = parquet::read_table_from_buffer(
          parquet::write_table_to_string(*table, o));
      SCOPED_TRACE(parquet::codec_name(codec) + " v" + std::to_string(version));
      EXPECT_EQ(back->column(0)->num_chunks(), 3);
      EXPECT_EQ(back->schema()->field(1)->type()->to_string(), "timestamp[us]");
      // Time stamps come back in microseconds; compare the rest directly.
      auto t_in = *table->column(1);
      for (int64_t i : {0, 1, 5, 999, 1000, 2499}) {
        const std::string ns = cell(t_in, i);
        const std::string us = cell(*back->column(1), i);
        if (ns == "null") {
          EXPECT_EQ(us, "null");
        } else {
          EXPECT_EQ(std::stoll(us), (std::stoll(ns) + 500) / 1000);
        }
      }
      auto strip = [](const Table& _t) {
        std::vector<FieldPtr> f;
        std::vector<ChunkedArrayPtr> c;
        for (int i : {0, 2, 3, 4}) {
          f.push_back(_t.schema()->field(i));
          c.push_back(_t.column(i));
        }
        return Table(std::make_shared<const Schema>(f), c, _t.num_rows());
      };
      expect_same(strip(*table), strip(*back));
    }
  }
}

TEST(Parquet, RowGroupsOf100000Rows) {
  auto table = sample_table(250000);
  auto reader =
      parquet::FileReader::open_buffer(parquet::write_table_to_string(*table));
  reader->read_metadata();
  EXPECT_EQ(reader->num_row_groups(), 3);
  auto back = reader->read_table();
  ASSERT_EQ(back->column(0)->num_chunks(), 3);
  EXPECT_EQ(back->column(0)->chunk(0)->length(), 100000);
  EXPECT_EQ(back->column(0)->chunk(2)->length(), 50000);
  EXPECT_EQ(cell(*back->column(3), 249999), "id-249999");
  EXPECT_EQ(cell(*back->column(2), 249999), "Zürich");
  EXPECT_EQ(cell(*back->column(0), 5), "null");
}

TEST(Parquet, EmptyTableGivesValidFile) {
  auto table = sample_table(0);
  auto back =
      parquet::read_table_from_buffer(parquet::write_table_to_string(*table));
  EXPECT_EQ(back->num_rows(), 0);
  EXPECT_EQ(back->num_columns(), 5);
  EXPECT_EQ(back->schema()->field(2)->name(), "low");
}

TEST(Parquet, NanosecondsAreRoundedToMicroseconds) {
  Int64Builder t(timestamp(TimeUnit::NANO));
  for (int64_t v :
       {1500000000LL, 1000000499LL, 1000000500LL, -1000000500LL, -1499LL})
    t.append(v);
  auto schema = std::make_shared<const Schema>(
      std::vector<FieldPtr>{field("t", timestamp(TimeUnit::NANO))});
  Table table(schema, {std::make_shared<const ChunkedArray>(
                          std::vector<ArrayPtr>{t.finish()})});
  auto back =
      parquet::read_table_from_buffer(parquet::write_table_to_string(table));
  const auto& a = *back->column(0)->chunk(0);
  EXPECT_EQ(a.values<int64_t>()[0], 1500000);
  EXPECT_EQ(a.values<int64_t>()[1], 1000000);
  EXPECT_EQ(a.values<int64_t>()[2], 1000001);
  EXPECT_EQ(a.values<int64_t>()[3], -1000001);
  EXPECT_EQ(a.values<int64_t>()[4], -1);
}

TEST(Parquet, FailedWriteLeavesEarlierFileUntouched) {
  TempDir dir;
  const std::string path = dir.file("out.parquet");
  {
    std::ofstream f(path);
    f << "old contents";
  }
  // A list column cannot be written: the earlier file must stay as it was.
  auto schema = std::make_shared<const Schema>(
      std::vector<FieldPtr>{field("l", list(field("item", int32())))});
  Table table(schema,
              {std::make_shared<const ChunkedArray>(std::vector<ArrayPtr>{},
                                                    schema->field(0)->type())},
              0);
  EXPECT_THROW(parquet::write_table(table, path), Error);
  std::ifstream f(path);
  std::string s;
  std::getline(f, s);
  EXPECT_EQ(s, "old contents");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(
                              std::filesystem::path(path).parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(Parquet, OpeningErrorsAreDistinguished) {
  TempDir dir;
  EXPECT_THROW(parquet::FileReader::open_file(dir.file("missing.parquet")),
               parquet::IoError);
  {
    std::ofstream f(dir.file("text.parquet"));
    f << "this is not a parquet file at all";
  }
  auto r = parquet::FileReader::open_file(dir.file("text.parquet"));
  try {
    r->read_metadata();
    FAIL();
  } catch (const parquet::IoError&) {
    FAIL() << "not an I/O error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("magic bytes"), std::string::npos);
  }
}

/// Reads the file with each of its bytes set to 0x00, 0x7f and 0xff in
/// turn: each reading gives an error or a table, never a fault.
void read_with_every_byte_corrupted(const std::string& _good) {
  for (size_t i = 0; i < _good.size(); ++i) {
    for (const unsigned char v : {0x00, 0x7f, 0xff}) {
      std::string bad = _good;
      bad[i] = static_cast<char>(v);
      try {
        parquet::read_table_from_buffer(bad);
      } catch (const Error&) {
      }
    }
  }
}

TEST(Parquet, DamagedFilesFailCleanly) {
  const std::string good = parquet::write_table_to_string(*sample_table(300));
  // Truncations at every length and single-byte corruptions all over.
  for (size_t cut = 0; cut < good.size(); cut += 7) {
    try {
      parquet::read_table_from_buffer(good.substr(0, cut));
    } catch (const Error&) {
    }
  }
  read_with_every_byte_corrupted(good);
}

/// Texts of every length class (empty, up to 7 bytes, 8 to 16, longer, one
/// of 70,000 bytes, non-ASCII) in a column without nulls, a nullable one
/// whose rows 1000 to 1099 are null (so that only some pages hold nulls) and
/// a required one.
TablePtr texts_table(int64_t _n) {
  StringBuilder dense;
  StringBuilder gaps;
  StringBuilder required;
  const auto text = [](int64_t _i) {
    if (_i % 1000 == 999)
      return std::string(70000, static_cast<char>('a' + _i % 26));
    std::string t = std::to_string(_i * 7919);
    t.resize(static_cast<size_t>(_i % 41), 'x');
    return _i % 5 == 0 ? t + "\xC3\xA9" : t;
  };
  for (int64_t i = 0; i < _n; ++i) {
    dense.append(text(i));
    if (i >= 1000 && i < 1100) {
      gaps.append_null();
    } else {
      gaps.append(text(i + 1));
    }
    required.append(text(i + 2));
  }
  auto schema = std::make_shared<const Schema>(
      std::vector<FieldPtr>{field("dense", utf8()), field("gaps", utf8()),
                            field("required", utf8(), false)});
  auto col = [](ArrayPtr _c) {
    return std::make_shared<const ChunkedArray>(std::vector<ArrayPtr>{_c});
  };
  return std::make_shared<const Table>(
      schema,
      std::vector<ChunkedArrayPtr>{col(dense.finish()), col(gaps.finish()),
                                   col(required.finish())});
}

TEST(Parquet, PlainTextsReadBackWithEveryCodecAndPageVersion) {
  // Without dictionaries the texts are stored plain, and a page without
  // nulls is decompressed straight into the room of the column chunk.
  const auto table = texts_table(3000);
  for (const auto codec : kCodecs) {
    for (const int version : {1, 2}) {
      parquet::WriteOptions o;
      o.codec = codec;
      o.data_page_version = version;
      o.dictionary = false;
      o.row_group_size = 1300;
      o.data_page_size = 3000;
      SCOPED_TRACE(parquet::codec_name(codec) + " v" + std::to_string(version));
      const auto back = parquet::read_table_from_buffer(
          parquet::write_table_to_string(*table, o));
      EXPECT_EQ(back->column(0)->num_chunks(), 3);
      expect_same(*table, *back);
    }
  }
}

TEST(Parquet, DamagedPlainTextsFailCleanly) {
  // Lengths of plain texts that run past their page, or pages shorter than
  // their texts, are errors, whether a page is read in place or not.
  for (const int version : {1, 2}) {
    parquet::WriteOptions o;
    o.codec = parquet::Codec::UNCOMPRESSED;
    o.data_page_version = version;
    o.dictionary = false;
    o.data_page_size = 300;
    const std::string good =
        parquet::write_table_to_string(*texts_table(120), o);
    read_with_every_byte_corrupted(good);
  }
}

TEST(ParquetEncoding, HybridRoundTrip) {
  std::vector<uint32_t> v;
  for (int i = 0; i < 1000; ++i)
    v.push_back(i < 300 ? 5 : static_cast<uint32_t>(i % 7));
  for (int i = 0; i < 13; ++i) v.push_back(2);
  for (const int width : {3, 10, 32}) {
    std::string enc;
    parquet::encode_hybrid(v.data(), static_cast<int64_t>(v.size()), width,
                           &enc);
    std::vector<uint32_t> back(v.size());
    parquet::ByteReader in(reinterpret_cast<const uint8_t*>(enc.data()),
                           enc.size());
    parquet::decode_hybrid(&in, width, static_cast<int64_t>(back.size()),
                           back.data());
    EXPECT_EQ(back, v);
  }
}

TEST(ParquetEncoding, DeltaByteArray) {
  // Prefix lengths [0, 2, 3] and suffixes ["abc", "x", "yz"] give abc, abx,
  // abxyz: both are DELTA_BINARY_PACKED blocks of 128 values in 4 miniblocks.
  auto dbp = [](std::vector<uint8_t> _bytes) { return _bytes; };
  std::vector<uint8_t> data;
  auto append = [&](const std::vector<uint8_t>& _b) {
    data.insert(data.end(), _b.begin(), _b.end());
  };
  // block 128, 4 miniblocks, 3 values, first value 0; min delta 2 (zigzag 4),
  // widths 1,0,0,0; deltas 0,-1 -> packed
  append(dbp({0x80, 0x01, 0x04, 0x03, 0x00, 0x03, 0x01, 0, 0, 0}));
  // prefixes: first 0, then +2, +1 -> min delta 1 (zigzag 2), bits (1,0) ->
  // 0b01
  data[5] = 0x02;
  append(std::vector<uint8_t>(4, 0));
  data[10] = 0x01;
  // suffix lengths 3, 1, 2: first 3 (zigzag 6), min delta -2 (zigzag 3), deltas
  // 0 and 3 in width 2
  append(dbp({0x80, 0x01, 0x04, 0x03, 0x06, 0x03, 0x02, 0, 0, 0, 0x0c, 0, 0, 0,
              0, 0, 0, 0}));
  for (char c : std::string("abcxyz")) data.push_back(static_cast<uint8_t>(c));
  parquet::ByteReader in(data.data(), data.size());
  const auto v = parquet::decode_delta_byte_array(&in, 3);
  EXPECT_EQ(v, (std::vector<std::string>{"abc", "abx", "abxyz"}));
}

}  // namespace
