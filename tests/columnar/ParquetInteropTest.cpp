// Parquet files exchanged with DuckDB.

#include <gtest/gtest.h>

#include <cmath>

#include "columnar/Builder.hpp"
#include "columnar/NodeRunner.hpp"
#include "columnar/parquet/Reader.hpp"
#include "columnar/parquet/Writer.hpp"

namespace {

using namespace columnar;
using kelto::test::columnar::parse_json;
using kelto::test::columnar::run_node;
using kelto::test::columnar::TempDir;

// Looks only at the first chunk, so an index into it is a row number of the table only if that
// chunk starts the table and holds the row. A missing or chunkless column throws instead of being
// dereferenced. The reference outlives the local pointer, so the table must stay alive while it is
// used.
const Array& chunk0(const Table& _t, const std::string& _name) {
  auto c = _t.get_column_by_name(_name);
  if (!c || c->num_chunks() < 1) throw std::runtime_error("no column " + _name);
  return *c->chunk(0);
}

TEST(ParquetInterop, ReadsWhatDuckDbWritesWithEveryCodec) {
  // The macro skips or fails by returning from the enclosing function, so it has to stand in the
  // test body itself, ahead of the work that needs node.
  KELTO_REQUIRE_NODE();
  TempDir dir;
  for (const std::string codec :
       {"snappy", "gzip", "zstd", "lz4", "brotli", "uncompressed"}) {
    SCOPED_TRACE(codec);
    const std::string path = dir.file(codec + ".parquet");
    run_node("duck.mjs", {"write", "types", path, codec});
    auto t = parquet::read_table(path);
    ASSERT_EQ(t->num_rows(), 5);

    const auto& dbl = chunk0(*t, "dbl");
    EXPECT_EQ(dbl.values<double>()[0], 1.5);
    EXPECT_TRUE(dbl.is_null(1));
    // NaN and null must stay apart: row 1 is null, row 2 is a present NaN. NaN is unequal to
    // itself, hence isnan instead of EXPECT_EQ.
    EXPECT_FALSE(dbl.is_null(2));
    EXPECT_TRUE(std::isnan(dbl.values<double>()[2]));
    EXPECT_EQ(dbl.values<double>()[3],
              -std::numeric_limits<double>::infinity());

    EXPECT_EQ(chunk0(*t, "big").values<int64_t>()[0], -7);
    // Needs more than 32 bits, so a narrowed read would show here.
    EXPECT_EQ(chunk0(*t, "big").values<int64_t>()[4], 3999999999993LL);
    EXPECT_TRUE(chunk0(*t, "big").is_null(1));
    EXPECT_EQ(chunk0(*t, "int32").values<int32_t>()[0], -2);
    EXPECT_TRUE(chunk0(*t, "int32").is_null(2));
    EXPECT_EQ(chunk0(*t, "i16").type()->name(), "int16");
    EXPECT_EQ(chunk0(*t, "i16").values<int16_t>()[4], 400);
    EXPECT_EQ(chunk0(*t, "u8").type()->name(), "uint8");
    EXPECT_EQ(chunk0(*t, "u8").values<uint8_t>()[4], 254);
    // This is 2^32 - 6, which a signed 32-bit reading would turn into -6; the uint64 value below
    // is 2^64 - 5 for the same reason.
    EXPECT_EQ(chunk0(*t, "u32").values<uint32_t>()[0], 4294967290u);
    EXPECT_EQ(chunk0(*t, "u64").type()->name(), "uint64");
    EXPECT_EQ(chunk0(*t, "u64").values<uint64_t>()[1], 18446744073709551611ULL);

    const auto& flag = chunk0(*t, "flag");
    EXPECT_TRUE(flag.bool_value(0));
    EXPECT_FALSE(flag.bool_value(1));
    EXPECT_TRUE(flag.is_null(3));

    const auto& text = chunk0(*t, "text");
    EXPECT_EQ(text.type()->name(), "utf8");
    EXPECT_EQ(text.binary_value(0), "Zürich");
    EXPECT_TRUE(text.is_null(1));
    // An empty string is a value, not a null, and has to survive as such.
    EXPECT_FALSE(text.is_null(2));
    EXPECT_EQ(text.binary_value(2), "");
    EXPECT_EQ(text.binary_value(3), "日本 語");

    const auto& cat = chunk0(*t, "cat");
    EXPECT_EQ(cat.binary_value(0), "red");
    EXPECT_TRUE(cat.is_null(1));
    EXPECT_EQ(cat.binary_value(3), "blue");

    const auto& ts = chunk0(*t, "ts");
    EXPECT_EQ(ts.type()->to_string(), "timestamp[us]");
    // Microseconds since 1970: 1577836801.5 s is 2020-01-01 00:00:01.5 UTC.
    EXPECT_EQ(ts.values<int64_t>()[0], 1577836801500000LL);
    EXPECT_TRUE(ts.is_null(4));
    EXPECT_EQ(chunk0(*t, "ts_ms").type()->to_string(), "timestamp[ms]");
    EXPECT_EQ(chunk0(*t, "ts_ms").values<int64_t>()[0], 1500);
    EXPECT_EQ(chunk0(*t, "ts_ns").type()->to_string(), "timestamp[ns]");
    // The last three digits, 789, would be lost if the column passed through microseconds.
    EXPECT_EQ(chunk0(*t, "ts_ns").values<int64_t>()[0], 1577836800123456789LL);
    EXPECT_EQ(chunk0(*t, "ts_tz").type()->to_string(), "timestamp[us, tz=UTC]");
    EXPECT_EQ(chunk0(*t, "d").type()->name(), "date32");
    // date32 counts days from 1970-01-01, so 1 is 1970-01-02.
    EXPECT_EQ(chunk0(*t, "d").values<int32_t>()[0], 1);
    EXPECT_EQ(chunk0(*t, "tm").type()->to_string(), "time64[us]");
    // Microseconds since midnight: 3600.5 s is 01:00:00.5.
    EXPECT_EQ(chunk0(*t, "tm").values<int64_t>()[0], 3600500000LL);
    EXPECT_EQ(chunk0(*t, "dec").values<double>()[1], 1.25);
    EXPECT_EQ(chunk0(*t, "f32").values<float>()[0], 0.5f);
    EXPECT_EQ(chunk0(*t, "lst").type()->name(), "list");
  }
}

TEST(ParquetInterop, ReadsRowGroupsAndVersion2Encodings) {
  KELTO_REQUIRE_NODE();
  TempDir dir;
  for (const std::string version : {"v1", "v2"}) {
    SCOPED_TRACE(version);
    const std::string path = dir.file("big-" + version + ".parquet");
    run_node("duck.mjs", {"write", "big", path, "zstd", version});
    auto t = parquet::read_table(path);
    ASSERT_EQ(t->num_rows(), 250000);
    const auto& x = *t->get_column_by_name("x");
    const auto& s = *t->get_column_by_name("s");
    const auto& ts = *t->get_column_by_name("t");
    const auto& h = *t->get_column_by_name("h");
    // With a single chunk the walk below would never cross a chunk border.
    EXPECT_GE(x.num_chunks(), 2);
    // Counts rows over the whole table, while i restarts at 0 in each chunk; the expected values
    // depend on row.
    int64_t row = 0;
    for (int c = 0; c < x.num_chunks(); ++c) {
      const Array& xa = *x.chunk(c);
      // The chunk number and length of x serve for all four columns, so they must be split at the
      // same rows.
      const Array& sa = *s.chunk(c);
      const Array& ta = *ts.chunk(c);
      const Array& ha = *h.chunk(c);
      for (int64_t i = 0; i < xa.length(); ++i, ++row) {
        // The null patterns of x and s differ: row 11 is null in x only, row 7 in s only, row 77
        // in both.
        if (row % 11 == 0) {
          ASSERT_TRUE(xa.is_null(i)) << row;
        } else {
          ASSERT_EQ(xa.values<double>()[i], row * 0.5) << row;
        }
        if (row % 7 == 0) {
          ASSERT_TRUE(sa.is_null(i)) << row;
        } else {
          ASSERT_EQ(sa.binary_value(i), "k" + std::to_string(row % 3)) << row;
        }
        // The step is one second and one microsecond, so the low digits change too: row 2 ends in
        // 2000002.
        ASSERT_EQ(ta.values<int64_t>()[i], 1577836800000000LL + row * 1000001LL)
            << row;
        ASSERT_EQ(ha.binary_value(i), "id-" + std::to_string(row)) << row;
      }
    }
    EXPECT_EQ(row, 250000);
  }
}

// Each value follows from its row number alone, and check_duckdb_reads works out the same values
// again, so the two must change together.
TablePtr sample(int64_t _n) {
  DoubleBuilder x(float64());
  Int64Builder t(timestamp(TimeUnit::NANO));
  StringBuilder low;
  StringBuilder high;
  std::vector<ArrayPtr> xc, tc, lc, hc;
  for (int64_t i = 0; i < _n; ++i) {
    if (i % 9 == 4) {
      x.append_null();
      t.append_null();
      low.append_null();
      high.append_null();
    } else {
      // Eighths are exact in binary, so row 3 gives exactly 0.375 and can be compared without a
      // tolerance.
      x.append(i == 1 ? std::numeric_limits<double>::infinity()
                      : static_cast<double>(i) / 8);
      t.append(1500000000LL + i * 1000000000LL);
      low.append(i % 4 == 0 ? "Zürich 日本" : "c" + std::to_string(i % 4));
      high.append("row " + std::to_string(i));
    }
    // Every builder gets one entry per row, so the length of x stands for all. The builders are
    // reused after finish(): 250000 rows give chunks of 100000, 100000 and 50000.
    if (x.length() == 100000) {
      xc.push_back(x.finish());
      tc.push_back(t.finish());
      lc.push_back(low.finish());
      hc.push_back(high.finish());
    }
  }
  // Runs unconditionally, so even zero rows leave one chunk per column, and a multiple of 100000
  // ends with an empty one.
  xc.push_back(x.finish());
  tc.push_back(t.finish());
  lc.push_back(low.finish());
  hc.push_back(high.finish());
  auto schema = std::make_shared<const Schema>(std::vector<FieldPtr>{
      field("x", float64()), field("t", timestamp(TimeUnit::NANO)),
      field("low", utf8()), field("high", utf8())});
  auto col = [](std::vector<ArrayPtr> _c) {
    return std::make_shared<const ChunkedArray>(std::move(_c));
  };
  return std::make_shared<const Table>(
      schema, std::vector<ChunkedArrayPtr>{col(xc), col(tc), col(lc), col(hc)});
}

/// Writes the sample table of _n rows and checks what DuckDB reads.
void check_duckdb_reads(const TempDir& _dir, int64_t _n, int64_t _row_group,
                        parquet::Codec _codec, const std::string& _name,
                        int _version) {
  SCOPED_TRACE(_name + " v" + std::to_string(_version));
  parquet::WriteOptions o;
  o.codec = _codec;
  o.data_page_version = _version;
  o.row_group_size = _row_group;
  const std::string path =
      _dir.file(_name + std::to_string(_version) + ".parquet");
  parquet::write_table(*sample(_n), path, o);

  auto meta =
      parse_json(run_node("duck.mjs", {"meta", path}))->getArray("rows");
  // The count holds only if _n is above two and at most three times _row_group. A failed ASSERT
  // leaves just this function, so a caller's loop goes on to its next file.
  ASSERT_EQ(meta->size(), 12u);  // 3 row groups of 4 columns
  EXPECT_EQ(meta->getArray(0)->getElement<std::string>(1),
            std::to_string(_row_group));
  // Entry 8 is the first column of the third row group, which takes the remainder: 2500 - 2 * 1000
  // = 500.
  EXPECT_EQ(meta->getArray(8)->getElement<std::string>(1),
            std::to_string(_n - 2 * _row_group));
  EXPECT_EQ(meta->getArray(0)->getElement<std::string>(3), _name);

  auto json = parse_json(run_node("duck.mjs", {"read", path}));
  auto types = json->getArray("types");
  EXPECT_EQ(types->getElement<std::string>(0), "DOUBLE");
  // The table holds nanoseconds, but TIMESTAMP is DuckDB's microsecond type.
  EXPECT_EQ(types->getElement<std::string>(1), "TIMESTAMP");
  EXPECT_EQ(types->getElement<std::string>(2), "VARCHAR");
  auto rows = json->getArray("rows");
  ASSERT_EQ(rows->size(), static_cast<size_t>(_n));
  for (int64_t i = 0; i < _n; ++i) {
    auto r = rows->getArray(static_cast<size_t>(i));
    if (i % 9 == 4) {
      for (size_t c = 0; c < 4; ++c) ASSERT_TRUE(r->isNull(c)) << i;
      continue;
    }
    if (i == 1) {
      // JSON has no number for infinity, so it arrives as text.
      ASSERT_EQ(r->getElement<std::string>(0), "Infinity");
    } else {
      ASSERT_EQ(r->getElement<double>(0), static_cast<double>(i) / 8) << i;
    }
    ASSERT_EQ(r->getElement<std::string>(2),
              i % 4 == 0 ? "Zürich 日本" : "c" + std::to_string(i % 4))
        << i;
    ASSERT_EQ(r->getElement<std::string>(3), "row " + std::to_string(i)) << i;
  }
  // Row 0 is 1500000000 ns, or 1.5 s after the epoch; row 2 is two seconds later.
  EXPECT_EQ(rows->getArray(0)->getElement<std::string>(1),
            "1970-01-01 00:00:01.5");
  EXPECT_EQ(rows->getArray(2)->getElement<std::string>(1),
            "1970-01-01 00:00:03.5");
}

TEST(ParquetInterop, DuckDbReadsWhatWeWrite) {
  KELTO_REQUIRE_NODE();
  TempDir dir;
  // Here the row groups are as long as the chunks of the sample; the 2500-row files of the next
  // test cut one chunk into three groups.
  check_duckdb_reads(dir, 250000, 100000, parquet::Codec::SNAPPY, "SNAPPY", 1);
}

TEST(ParquetInterop, DuckDbReadsEveryCodecAndPageVersion) {
  KELTO_REQUIRE_NODE();
  TempDir dir;
  for (const auto& [codec, name] :
       std::vector<std::pair<parquet::Codec, std::string>>{
           {parquet::Codec::SNAPPY, "SNAPPY"},
           {parquet::Codec::GZIP, "GZIP"},
           {parquet::Codec::ZSTD, "ZSTD"},
           {parquet::Codec::LZ4_RAW, "LZ4_RAW"},
           {parquet::Codec::BROTLI, "BROTLI"}}) {
    for (const int version : {1, 2})
      check_duckdb_reads(dir, 2500, 1000, codec, name, version);
  }
}

}  // namespace
