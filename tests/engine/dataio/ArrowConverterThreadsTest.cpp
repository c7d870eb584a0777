// Text columns of Arrow tables and Parquet files become the same codes on 1
// and 16 threads, in the order in which the texts first appear; a Parquet
// file loaded row group by row group gives the frame of its whole table; a
// frame gives the same Arrow table on 1 and 16 threads.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "columnar/Builder.hpp"
#include "columnar/ipc/Stream.hpp"
#include "columnar/ipc/Writer.hpp"
#include "columnar/parquet/Writer.hpp"
#include "engine/config/Options.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "engine/containers/TestUtils.hpp"
#include "engine/dataio/ArrowConverter.hpp"
#include "schema/Schema.hpp"
#include "multithreading/WorkerPool.hpp"
#include "strings/String.hpp"
#include "support/ThreadLimit.hpp"

namespace {

using engine::containers::Encoding;
using kelto::test::TempDir;

using kelto::test::ThreadLimit;

/// Column "few" of 9 texts and column "many" of a text for nearly every
/// row, nulls in both, in chunks of uneven length.
std::shared_ptr<const columnar::Table> table(std::int64_t n) {
  columnar::StringBuilder few;
  columnar::StringBuilder many;
  std::vector<columnar::ArrayPtr> fc;
  std::vector<columnar::ArrayPtr> mc;
  for (std::int64_t i = 0; i < n; ++i) {
    if (i % 17 == 4) {
      few.append_null();
      many.append_null();
    } else {
      few.append("f" + std::to_string((i * 7) % 9));
      many.append("m" + std::to_string((i * 7919) % (n - 3)));
    }
    if (few.length() == 33333) {
      fc.push_back(few.finish());
      mc.push_back(many.finish());
    }
  }
  fc.push_back(few.finish());
  mc.push_back(many.finish());
  const auto schema =
      std::make_shared<const columnar::Schema>(std::vector<columnar::FieldPtr>{
          columnar::field("few", columnar::utf8()),
          columnar::field("many", columnar::utf8())});
  return std::make_shared<const columnar::Table>(
      schema, std::vector<std::shared_ptr<const columnar::ChunkedArray>>{
                  std::make_shared<const columnar::ChunkedArray>(fc),
                  std::make_shared<const columnar::ChunkedArray>(mc)});
}

struct Coded {
  std::vector<std::int32_t> few;
  std::vector<std::int32_t> many;
  std::vector<std::string> strings;
  bool operator==(const Coded&) const = default;
};

TEST(ArrowConverterOnAllCores, CodesAreEqualOnOneAndSixteenThreads) {
  const auto t = table(200000);
  TempDir dir;
  const auto path = dir.str() + "t.parquet";
  columnar::parquet::write_table(*t, path);
  const schema::Schema schema({"few", "many"}, {}, {}, "", {}, {}, {}, {}, {},
                              {});

  const auto load = [&](std::size_t threads, bool from_file) {
    ThreadLimit limit(threads);
    const auto global = std::make_shared<Encoding>();
    (*global)[std::string("f3")];
    const auto local = std::make_shared<Encoding>(nullptr, global);
    const engine::dataio::ArrowConverter converter(
        local, std::make_shared<Encoding>(), engine::config::Options());
    const auto df = from_file ? converter.parquet_to_df(path, "df", schema)
                              : converter.table_to_df(t, "df", schema);
    Coded c;
    for (std::size_t i = 0; i < df.nrows(); ++i) {
      c.few.push_back(df.categoricals()[0][i]);
      c.many.push_back(df.categoricals()[1][i]);
    }
    c.strings = local->to_vector();
    return c;
  };

  for (const bool from_file : {false, true}) {
    const auto one = load(1, from_file);
    ASSERT_EQ(one.few.size(), 200000u);
    EXPECT_EQ(one.few[4], -1);
    EXPECT_EQ(one.strings[1], "f0");
    EXPECT_TRUE(load(16, from_file) == one) << (from_file ? "file" : "table");
  }
}

/// Every role's kind of column: doubles and time stamps with nulls, texts
/// of few values (dictionary pages) and of many, booleans as floats, in
/// chunks of uneven length.
std::shared_ptr<const columnar::Table> mixed_table(std::int64_t n) {
  columnar::DoubleBuilder x(columnar::float64());
  columnar::Int64Builder ts(columnar::timestamp(columnar::TimeUnit::NANO));
  columnar::StringBuilder low;
  columnar::StringBuilder high;
  columnar::BooleanBuilder flag;
  columnar::StringBuilder sparse;
  std::vector<columnar::ArrayPtr> xc, tc, lc, hc, fc, sc;
  const auto flush = [&] {
    xc.push_back(x.finish());
    tc.push_back(ts.finish());
    lc.push_back(low.finish());
    hc.push_back(high.finish());
    fc.push_back(flag.finish());
    sc.push_back(sparse.finish());
  };
  for (std::int64_t i = 0; i < n; ++i) {
    // Texts of more than 16 bytes in some row groups only (the load keeps
    // the chunks that hold them until they are numbered), and row groups
    // without a null text.
    const std::string id = "id-" + std::to_string((i * 7919) % (n + 1));
    const auto high_text = i % 7 == 0 && (i / 20000) % 2 == 1
                               ? "an identifier of more than 16 bytes, " + id
                               : id;
    if (i % 13 == 5) {
      x.append_null();
      ts.append_null();
      low.append_null();
      if ((i / 10000) % 3 == 2) {
        high.append(high_text);
      } else {
        high.append_null();
      }
      flag.append_null();
    } else {
      x.append(static_cast<double>(i) * 0.25 - 3);
      ts.append(1600000000000000000LL + i * 1000001000LL);
      low.append(i % 3 == 0 ? "Z\xC3\xBCrich" : (i % 3 == 1 ? "a" : ""));
      high.append(high_text);
      flag.append(i % 2 == 0);
    }
    // Mostly null, with the texts of whole row groups null.
    if (i % 7 == 3 && (i / 4096) % 3 != 1) {
      sparse.append("s" + std::to_string((i * 31) % 500));
    } else {
      sparse.append_null();
    }
    if (x.length() == 2999) flush();
  }
  flush();
  const auto schema =
      std::make_shared<const columnar::Schema>(std::vector<columnar::FieldPtr>{
          columnar::field("x", columnar::float64()),
          columnar::field("ts", columnar::timestamp(columnar::TimeUnit::NANO)),
          columnar::field("low", columnar::utf8()),
          columnar::field("high", columnar::utf8()),
          columnar::field("flag", columnar::boolean()),
          columnar::field("sparse", columnar::utf8())});
  const auto col = [](std::vector<columnar::ArrayPtr> _c) {
    return std::make_shared<const columnar::ChunkedArray>(std::move(_c));
  };
  return std::make_shared<const columnar::Table>(
      schema, std::vector<std::shared_ptr<const columnar::ChunkedArray>>{
                  col(xc), col(tc), col(lc), col(hc), col(fc), col(sc)});
}

/// Every value of a frame as text (floats by their bits), the strings of
/// both encodings after them.
std::vector<std::string> frame_cells(const engine::containers::DataFrame& _df,
                                     const Encoding& _cats,
                                     const Encoding& _keys) {
  std::vector<std::string> out;
  const auto floats =
      [&](const std::vector<engine::containers::Column<double>>& _cols) {
        for (const auto& c : _cols) {
          out.push_back(c.name());
          for (std::size_t i = 0; i < c.nrows(); ++i) {
            const double v = c[i];
            std::uint64_t bits = 0;
            std::memcpy(&bits, &v, sizeof(bits));
            out.push_back(std::to_string(bits));
          }
        }
      };
  const auto ints =
      [&](const std::vector<engine::containers::Column<std::int32_t>>& _cols) {
        for (const auto& c : _cols) {
          out.push_back(c.name());
          for (std::size_t i = 0; i < c.nrows(); ++i)
            out.push_back(std::to_string(c[i]));
        }
      };
  const auto texts =
      [&](const std::vector<engine::containers::Column<strings::String>>&
              _cols) {
        for (const auto& c : _cols) {
          out.push_back(c.name());
          for (std::size_t i = 0; i < c.nrows(); ++i)
            out.push_back(c[i].is_null() ? "<null>" : c[i].str());
        }
      };
  ints(_df.categoricals());
  ints(_df.join_keys());
  floats(_df.numericals());
  floats(_df.targets());
  texts(_df.text());
  floats(_df.time_stamps());
  floats(_df.unused_floats());
  texts(_df.unused_strings());
  for (const auto& s : _cats.to_vector()) out.push_back(s);
  out.push_back("|");
  for (const auto& s : _keys.to_vector()) out.push_back(s);
  return out;
}

TEST(ArrowConverterOnAllCores, ParquetByRowGroupsEqualsTheWholeTable) {
  // Every column in a role, some twice, and files of no row, one row, one
  // row group and many row groups of uneven length, with every codec, both
  // page versions, and dictionaries given up within column chunks (the
  // rows after the first ones written without it).
  const schema::Schema schema({"low", "high", "sparse"}, {"low"}, {"flag"}, "",
                              {"x"}, {}, {"x"}, {"ts"}, {"ts", "flag", "high"},
                              {"low", "sparse"});
  using columnar::parquet::Codec;
  struct Case {
    std::int64_t rows;
    std::int64_t row_group_size;
    int data_page_version;
    Codec codec;
    std::int64_t dictionary_rows;
  };
  const std::vector<Case> cases = {{0, 1000, 1, Codec::SNAPPY, 0},
                                   {1, 1000, 1, Codec::SNAPPY, 0},
                                   {1000, 100000, 2, Codec::UNCOMPRESSED, 0},
                                   {50000, 7777, 1, Codec::ZSTD, 0},
                                   {50000, 7777, 2, Codec::GZIP, 0},
                                   {70001, 4096, 1, Codec::LZ4_RAW, 0},
                                   {30000, 4096, 1, Codec::BROTLI, 1000},
                                   {30000, 9000, 2, Codec::SNAPPY, 1},
                                   {30000, 5000, 1, Codec::ZSTD, 4999},
                                   // Row groups larger than the rows of a
                                   // run, and runs cut short by their rows.
                                   {330000, 300000, 1, Codec::SNAPPY, 0},
                                   {330000, 100000, 2, Codec::ZSTD, 0}};
  for (const auto& c : cases) {
    const auto t = mixed_table(c.rows);
    TempDir dir;
    const auto path = dir.str() + "t.parquet";
    columnar::parquet::WriteOptions options;
    options.row_group_size = c.row_group_size;
    options.data_page_version = c.data_page_version;
    options.codec = c.codec;
    options.dictionary_rows = c.dictionary_rows;
    // Small pages: several of them per column chunk.
    options.data_page_size = 2000;
    columnar::parquet::write_table(*t, path, options);

    // In memory, or (with on_pool) with the columns in a memory-mapped
    // pool, whose growth no two threads may share.
    const auto load = [&](std::size_t threads, bool by_row_groups,
                          bool on_pool = false) {
      ThreadLimit limit(threads);
      const auto global = std::make_shared<Encoding>();
      (*global)[std::string("a")];
      const auto cats = std::make_shared<Encoding>(nullptr, global);
      const auto keys = std::make_shared<Encoding>();
      engine::config::Options engine_options;
      if (on_pool) {
        engine_options.in_memory_ = false;
        engine_options.all_projects_directory_ = dir.str();
        engine_options.project_ = "pool";
        std::filesystem::create_directories(engine_options.temp_dir());
      }
      const engine::dataio::ArrowConverter converter(cats, keys,
                                                     engine_options);
      const auto df = by_row_groups
                          ? converter.parquet_to_df(path, "df", schema)
                          : converter.table_to_df(converter.read_parquet(path),
                                                  "df", schema);
      EXPECT_EQ(df.nrows(), static_cast<std::size_t>(c.rows));
      return frame_cells(df, *cats, *keys);
    };

    const auto whole = load(1, false);
    const std::string name = std::to_string(c.rows) + " rows, " +
                             columnar::parquet::codec_name(c.codec) + ", " +
                             std::to_string(c.dictionary_rows);
    EXPECT_TRUE(load(1, true) == whole) << name << ", 1 thread";
    EXPECT_TRUE(load(16, true) == whole) << name << ", 16 threads";
    EXPECT_TRUE(load(16, true, true) == whole) << name << ", 16 threads, pool";
  }
}

TEST(ArrowConverterOnAllCores, ParquetByRowGroupsNamesAMissingColumn) {
  const auto t = mixed_table(10);
  TempDir dir;
  const auto path = dir.str() + "t.parquet";
  columnar::parquet::write_table(*t, path);
  const schema::Schema schema({}, {}, {}, "", {"x", "nope"}, {}, {}, {}, {},
                              {});
  const engine::dataio::ArrowConverter converter(std::make_shared<Encoding>(),
                                                 std::make_shared<Encoding>(),
                                                 engine::config::Options());
  try {
    converter.parquet_to_df(path, "df", schema);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Column 'nope' not found!");
  }
}

TEST(ArrowConverterOnAllCores, ADamagedColumnChunkIsReportedAsAFailedRead) {
  // The first page header is overwritten; the footer stays intact, so the
  // failure comes from the tasks that read the column chunks, on one thread
  // and on many, whole table or row group by row group.
  const auto t = mixed_table(20000);
  TempDir dir;
  const auto path = dir.str() + "t.parquet";
  columnar::parquet::WriteOptions options;
  options.row_group_size = 5000;
  columnar::parquet::write_table(*t, path, options);
  {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 4, SEEK_SET);
    const std::string junk(32, '\xff');
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  const schema::Schema schema({}, {}, {}, "", {"x"}, {}, {}, {}, {}, {});
  for (const std::size_t threads : {1, 16}) {
    for (const bool by_row_groups : {false, true}) {
      ThreadLimit limit(threads);
      const engine::dataio::ArrowConverter converter(
          std::make_shared<Encoding>(), std::make_shared<Encoding>(),
          engine::config::Options());
      try {
        if (by_row_groups) {
          converter.parquet_to_df(path, "df", schema);
        } else {
          converter.read_parquet(path);
        }
        ADD_FAILURE() << "no error, " << threads << " threads";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Could not read table: ", 0), 0u)
            << e.what() << ", " << threads << " threads, "
            << (by_row_groups ? "by row groups" : "whole table");
      }
    }
  }
}

TEST(ArrowConverterOnAllCores, StreamGivesTheSameFrameOnOneAndSixteenThreads) {
  // A stream of several batches (numbers with nulls, a column of texts):
  // on 16 threads the columns of numbers take their values side by side;
  // the frame is the one of a single thread, bit for bit, and the numbers
  // are the ones sent.
  const std::int64_t n = 250001;
  const auto categories = std::make_shared<Encoding>();
  const auto join_keys = std::make_shared<Encoding>();
  engine::containers::DataFrame df("df", categories, join_keys, nullptr);
  std::vector<std::shared_ptr<std::vector<double>>> numbers;
  for (int c = 0; c < 3; ++c) {
    auto x = std::make_shared<std::vector<double>>(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
      (*x)[static_cast<std::size_t>(i)] =
          (i + c) % 13 == 0 ? std::nan("")
                            : static_cast<double>(i * (c + 1)) / 7.0;
    }
    numbers.push_back(x);
  }
  df.add_float_vectors({"a", "b", "c"}, numbers, "numerical");
  auto codes = std::make_shared<std::vector<std::int32_t>>();
  for (std::int64_t i = 0; i < n; ++i) {
    codes->push_back(
        i % 11 == 3 ? -1
                    : (*categories)["v" + std::to_string((i * 7919) % 5003)]);
  }
  df.add_int_vectors({"k"}, {codes}, "categorical");
  const engine::dataio::ArrowConverter writer(categories, join_keys,
                                              engine::config::Options());
  const auto bytes =
      columnar::ipc::write_table_to_string(*writer.df_to_table(df, true));
  const schema::Schema schema({"k"}, {}, {}, "", {"a", "b", "c"}, {}, {}, {},
                              {}, {});

  struct Loaded {
    std::vector<std::vector<std::uint64_t>> numbers;
    std::vector<std::int32_t> codes;
    std::vector<std::string> strings;
    bool operator==(const Loaded&) const = default;
  };
  const auto load = [&](std::size_t threads, std::size_t size) {
    ThreadLimit limit(threads);
    const auto encoding = std::make_shared<Encoding>();
    const engine::dataio::ArrowConverter converter(
        encoding, std::make_shared<Encoding>(), engine::config::Options());
    columnar::ipc::BufferInputStream in(bytes.data(),
                                        static_cast<std::int64_t>(size));
    const auto loaded = converter.stream_to_df(&in, "df", schema);
    Loaded l;
    for (std::size_t c = 0; c < 3; ++c) {
      l.numbers.emplace_back();
      for (std::size_t i = 0; i < loaded.nrows(); ++i) {
        const double v = loaded.numericals()[c][i];
        std::uint64_t b = 0;
        std::memcpy(&b, &v, sizeof(b));
        l.numbers.back().push_back(b);
      }
    }
    for (std::size_t i = 0; i < loaded.nrows(); ++i) {
      l.codes.push_back(loaded.categoricals()[0][i]);
    }
    l.strings = encoding->to_vector();
    return l;
  };

  const auto one = load(1, bytes.size());
  ASSERT_EQ(one.codes.size(), static_cast<std::size_t>(n));
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t i = 0; i < one.codes.size(); ++i) {
      const double sent = (*numbers[c])[i];
      std::uint64_t got = one.numbers[c][i];
      double v = 0.0;
      std::memcpy(&v, &got, sizeof(v));
      ASSERT_TRUE(std::isnan(sent) ? std::isnan(v) : v == sent)
          << "column " << c << ", row " << i;
    }
  }
  EXPECT_EQ(one.codes[3], -1);
  EXPECT_TRUE(load(16, bytes.size()) == one);

  // A stream that breaks off in a later batch fails on any number of
  // threads, however far the conversion of the earlier batches got.
  for (const std::size_t threads : {1, 16}) {
    EXPECT_THROW(load(threads, bytes.size() * 2 / 3), std::runtime_error)
        << threads << " threads";
  }
}

}  // namespace

TEST(ArrowConverterOnAllCores, TableOfAFrameIsTheSameOnOneAndSixteenThreads) {
  // Columns are made side by side and a column of codes chunk by chunk,
  // each chunk decoding its own codes: missing codes, texts that a text
  // column would read as missing, and invalid UTF-8 give the same table as on
  // one thread.
  const std::int64_t n = 250001;
  const auto categories = std::make_shared<Encoding>();
  const auto join_keys = std::make_shared<Encoding>();
  engine::containers::DataFrame df("df", categories, join_keys, nullptr);
  const std::vector<std::string> texts = {"a", "NA", "b\xff", "", "é", "c"};
  auto codes = std::make_shared<std::vector<std::int32_t>>();
  auto keys = std::make_shared<std::vector<std::int32_t>>();
  auto words = std::make_shared<std::vector<strings::String>>();
  auto x = std::make_shared<std::vector<double>>();
  for (std::int64_t i = 0; i < n; ++i) {
    codes->push_back(i % 13 == 5 ? -1
                     : i % 7 == 0
                         ? (*categories)["u" + std::to_string(i % 9001)]
                         : (*categories)[texts[static_cast<std::size_t>(
                               i % static_cast<std::int64_t>(texts.size()))]]);
    keys->push_back((*join_keys)["k" + std::to_string(i % 97)]);
    words->push_back(i % 5 == 0 ? strings::String()
                                : strings::String("w" + std::to_string(i)));
    x->push_back(i % 11 == 0 ? std::nan("") : static_cast<double>(i) / 3.0);
  }
  df.add_int_vectors({"cat"}, {codes}, "categorical");
  df.add_int_vectors({"key"}, {keys}, "join_key");
  df.add_string_vectors({"words"}, {words}, "text");
  df.add_float_vectors({"x"}, {x}, "numerical");
  const engine::dataio::ArrowConverter converter(categories, join_keys,
                                                 engine::config::Options());
  const auto bytes = [&](std::size_t threads) {
    ThreadLimit limit(threads);
    return columnar::ipc::write_table_to_string(
        *converter.df_to_table(df, true));
  };
  const auto one = bytes(1);
  EXPECT_EQ(bytes(16), one);

  ThreadLimit limit(16);
  const auto t = converter.df_to_table(df, false);
  ASSERT_EQ(t->num_rows(), n);
  const auto& cat = *t->column(0);
  ASSERT_GT(cat.num_chunks(), 1);
  const auto value = [&](std::int64_t _row) -> std::string {
    for (const auto& c : cat.chunks()) {
      if (_row < c->length()) {
        return c->is_null(_row) ? "<null>" : std::string(c->binary_value(_row));
      }
      _row -= c->length();
    }
    return "<none>";
  };
  EXPECT_EQ(value(5), "<null>");         // missing code
  EXPECT_EQ(value(1), "NA");             // a text, not a missing value
  EXPECT_EQ(value(3), "");               // the empty text, not missing
  EXPECT_EQ(value(2), "b\xef\xbf\xbd");  // invalid byte replaced
  EXPECT_EQ(value(4), "é");
  EXPECT_EQ(value(n - 1), texts[static_cast<std::size_t>((n - 1) % 6)]);
  EXPECT_EQ(value(7), "u7");
}
