// Parquet column chunks read and written as tasks on several threads give
// the same files, the same tables and the same errors as one thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "columnar/Builder.hpp"
#include "columnar/Error.hpp"
#include "columnar/TaskRunner.hpp"
#include "columnar/parquet/Reader.hpp"
#include "columnar/parquet/Writer.hpp"

namespace {

using namespace columnar;

/// Runs the tasks on eight threads that take them in turn.
void eight_threads(std::size_t _n,
                   const std::function<void(std::size_t)>& _task) {
  std::atomic<std::size_t> next(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&]() {
      for (auto i = next++; i < _n; i = next++) {
        _task(i);
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
}

/// Doubles, time stamps, strings of few and of many values and booleans,
/// nulls in every column, in chunks of uneven length.
TablePtr table(int64_t _n) {
  DoubleBuilder x(float64());
  Int64Builder t(timestamp(TimeUnit::NANO));
  StringBuilder low;
  StringBuilder high;
  BooleanBuilder flag;
  std::vector<ArrayPtr> xc, tc, lc, hc, fc;
  const auto flush = [&] {
    xc.push_back(x.finish());
    tc.push_back(t.finish());
    lc.push_back(low.finish());
    hc.push_back(high.finish());
    fc.push_back(flag.finish());
  };
  for (int64_t i = 0; i < _n; ++i) {
    if (i % 11 == 3) {
      x.append_null();
      t.append_null();
      low.append_null();
      high.append_null();
      flag.append_null();
    } else {
      x.append(static_cast<double>(i) * 0.5 - 7);
      t.append(1600000000000000000LL + i * 1000001000LL);
      low.append(i % 3 == 0 ? "Z\xC3\xBCrich" : (i % 3 == 1 ? "a" : ""));
      high.append("id-" + std::to_string(i));
      flag.append(i % 2 == 0);
    }
    if (x.length() == 3001) flush();
  }
  if (x.length() > 0 || xc.empty()) flush();
  const auto schema = std::make_shared<const Schema>(std::vector<FieldPtr>{
      field("x", float64()), field("t", timestamp(TimeUnit::NANO)),
      field("low", utf8()), field("high", utf8()), field("flag", boolean())});
  const auto col = [](std::vector<ArrayPtr> _c) {
    return std::make_shared<const ChunkedArray>(std::move(_c));
  };
  return std::make_shared<const Table>(
      schema, std::vector<ChunkedArrayPtr>{col(xc), col(tc), col(lc), col(hc),
                                           col(fc)});
}

/// Every cell of the table as text, column by column.
std::vector<std::string> cells(const Table& _t) {
  std::vector<std::string> out;
  for (const auto& c : _t.columns()) {
    for (const auto& ch : c->chunks()) {
      for (int64_t i = 0; i < ch->length(); ++i) {
        if (ch->is_null(i)) {
          out.push_back("null");
          continue;
        }
        switch (ch->type()->id()) {
          case TypeId::DOUBLE:
            out.push_back(std::to_string(ch->values<double>()[i]));
            break;
          case TypeId::TIMESTAMP:
          case TypeId::INT64:
            out.push_back(std::to_string(ch->values<int64_t>()[i]));
            break;
          case TypeId::BOOL:
            out.push_back(ch->bool_value(i) ? "true" : "false");
            break;
          default:
            out.push_back(std::string(ch->binary_value(i)));
        }
      }
    }
  }
  return out;
}

/// The cells a reader gives, or its error.
std::vector<std::string> read(const std::string& _bytes,
                              const TaskRunner& _runner) {
  try {
    auto r = parquet::FileReader::open_buffer(_bytes);
    r->read_metadata();
    return cells(*r->read_table(_runner));
  } catch (const Error& e) {
    return {std::string("error: ") + e.what()};
  }
}

TEST(ParquetTasks, FilesAndTablesAreThoseOfOneThread) {
  const auto t = table(20000);
  for (const auto codec : {parquet::Codec::UNCOMPRESSED, parquet::Codec::SNAPPY,
                           parquet::Codec::GZIP, parquet::Codec::BROTLI,
                           parquet::Codec::LZ4_RAW, parquet::Codec::ZSTD}) {
    for (const int version : {1, 2}) {
      for (const bool dictionary : {true, false}) {
        parquet::WriteOptions options;
        options.codec = codec;
        options.data_page_version = version;
        options.dictionary = dictionary;
        options.row_group_size = 997;
        options.data_page_size = 4096;
        const auto one = parquet::write_table_to_string(*t, options);
        options.run_tasks = eight_threads;
        const auto many = parquet::write_table_to_string(*t, options);
        const auto what = parquet::codec_name(codec) + ", version " +
                          std::to_string(version) +
                          (dictionary ? ", dictionary" : ", plain");
        EXPECT_TRUE(one == many) << what;
        // Time stamps come back in microseconds, so the table read on one
        // thread is the reference.
        const auto expected = read(one, TaskRunner());
        ASSERT_EQ(expected.size(), 5u * 20000u) << what;
        EXPECT_TRUE(read(one, eight_threads) == expected) << what;
      }
    }
  }
}

TEST(ParquetTasks, DamagedFilesFailAsOnOneThread) {
  // Bytes overwritten at places all over the file: the reader on eight
  // threads reports what the reader on one thread reports (the failure of
  // the first column chunk in file order), or reads the same cells.
  parquet::WriteOptions options;
  options.codec = parquet::Codec::SNAPPY;
  options.row_group_size = 1500;
  const auto good = parquet::write_table_to_string(*table(6000), options);
  for (std::size_t at = 4; at + 8 < good.size(); at += good.size() / 97) {
    auto bad = good;
    for (std::size_t k = 0; k < 6; ++k) {
      bad[at + k] = static_cast<char>(0xA5 ^ static_cast<int>(k));
    }
    EXPECT_TRUE(read(bad, TaskRunner()) == read(bad, eight_threads))
        << "damaged at byte " << at;
  }
}

TEST(ParquetTasks, RowGroupsOfSomeFieldsAreChunksOfTheTable) {
  // Runs of row groups of some fields, in another order than the file's,
  // hold the chunks the whole table holds; runs outside the file and
  // unknown fields are refused.
  parquet::WriteOptions options;
  options.row_group_size = 997;
  const auto bytes = parquet::write_table_to_string(*table(5000), options);
  auto whole = parquet::FileReader::open_buffer(bytes);
  whole->read_metadata();
  const auto t = whole->read_table();
  auto r = parquet::FileReader::open_buffer(bytes);
  r->read_metadata();
  const auto rows = r->row_group_rows();
  ASSERT_EQ(rows, (std::vector<int64_t>{997, 997, 997, 997, 997, 15}));
  const std::vector<int> fields = {3, 0, 4};
  for (const auto& [first, count] :
       std::vector<std::pair<int, int>>{{0, 6}, {1, 2}, {5, 1}, {3, 0}}) {
    const auto got = r->read_row_groups(first, count, fields, eight_threads);
    ASSERT_EQ(got.size(), fields.size());
    for (std::size_t f = 0; f < fields.size(); ++f) {
      ASSERT_EQ(got[f].size(), static_cast<std::size_t>(count));
      for (int g = 0; g < count; ++g) {
        const auto& want =
            t->column(fields[f])->chunks()[static_cast<std::size_t>(first + g)];
        const auto& have = got[f][static_cast<std::size_t>(g)];
        ASSERT_EQ(have->length(), want->length());
        const auto schema = std::make_shared<const Schema>(
            std::vector<FieldPtr>{t->schema()->field(fields[f])});
        const auto of = [&](const ArrayPtr& _chunk) {
          return Table(schema, {std::make_shared<const ChunkedArray>(
                                   std::vector<ArrayPtr>{_chunk})});
        };
        const auto one = of(want);
        const auto other = of(have);
        EXPECT_TRUE(cells(one) == cells(other))
            << "field " << fields[f] << ", row group " << first + g;
      }
    }
  }
  EXPECT_THROW(r->read_row_groups(5, 2, fields), Error);
  EXPECT_THROW(r->read_row_groups(-1, 1, fields), Error);
  EXPECT_THROW(r->read_row_groups(0, 1, {5}), Error);
}

/// The texts of some fields of all row groups as the reader gives them,
/// with the texts kept dictionary-encoded (entries looked up) or not, or
/// its error.
std::vector<std::string> read_texts(const std::string& _bytes,
                                    const std::vector<int>& _fields, bool _keep,
                                    bool* _any_dictionary) {
  try {
    auto r = parquet::FileReader::open_buffer(_bytes);
    r->read_metadata();
    const auto groups = static_cast<int>(r->row_group_rows().size());
    const auto chunks =
        r->read_row_groups(0, groups, _fields, eight_threads,
                           std::vector<bool>(_keep ? _fields.size() : 0, true));
    std::vector<std::string> out;
    for (const auto& field : chunks) {
      for (const auto& ch : field) {
        const bool dict = ch->type()->id() == TypeId::DICTIONARY;
        *_any_dictionary = *_any_dictionary || dict;
        for (int64_t i = 0; i < ch->length(); ++i) {
          if (ch->is_null(i)) {
            out.push_back("null");
          } else if (dict) {
            out.push_back(
                std::string(ch->dictionary()->binary_value(ch->dict_index(i))));
          } else {
            out.push_back(std::string(ch->binary_value(i)));
          }
        }
      }
    }
    return out;
  } catch (const Error& e) {
    return {std::string("error: ") + e.what()};
  }
}

TEST(ParquetTasks, TextsKeptInDictionariesAreThoseOfThePlainReading) {
  // Texts of few and of many values, with nulls, written with and without
  // dictionaries, with dictionaries given up after some rows of each
  // column chunk (the rest written plain), with every page version: the
  // rows read dictionary-encoded hold the texts and nulls of the plain
  // reading; so do damaged files, or both readings fail alike.
  const auto t = table(5000);
  const std::vector<int> texts = {2, 3};
  for (const int version : {1, 2}) {
    for (const std::int64_t dictionary_rows : {-1, 0, 1, 500}) {
      parquet::WriteOptions options;
      options.codec = parquet::Codec::SNAPPY;
      options.data_page_version = version;
      options.dictionary = dictionary_rows >= 0;
      options.dictionary_rows = std::max<std::int64_t>(dictionary_rows, 0);
      options.row_group_size = 997;
      options.data_page_size = 512;
      const auto bytes = parquet::write_table_to_string(*t, options);
      const auto what = "version " + std::to_string(version) +
                        ", dictionary rows " + std::to_string(dictionary_rows);
      bool any_dictionary = false;
      const auto expected = read_texts(bytes, texts, false, &any_dictionary);
      ASSERT_EQ(expected.size(), 2u * 5000u) << what;
      EXPECT_FALSE(any_dictionary);
      EXPECT_TRUE(read_texts(bytes, texts, true, &any_dictionary) == expected)
          << what;
      EXPECT_EQ(any_dictionary, dictionary_rows >= 0) << what;
      for (std::size_t at = 4; at + 8 < bytes.size(); at += bytes.size() / 41) {
        auto bad = bytes;
        for (std::size_t k = 0; k < 6; ++k)
          bad[at + k] = static_cast<char>(0x5A ^ static_cast<int>(k));
        bool ignored = false;
        const auto kept = read_texts(bad, texts, true, &ignored);
        const auto plain = read_texts(bad, texts, false, &ignored);
        const bool both_fail = kept[0].rfind("error: ", 0) == 0 &&
                               plain[0].rfind("error: ", 0) == 0;
        EXPECT_TRUE(both_fail || kept == plain)
            << what << ", damaged at byte " << at;
      }
    }
  }
}

}  // namespace
