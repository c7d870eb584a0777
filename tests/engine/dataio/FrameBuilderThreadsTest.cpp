// CSV files read in byte ranges on the worker pool give what the file reader
// gives line by line: the same values, the same codes in the same order,
// the same reports of left-out lines, whatever the number of threads and
// wherever ranges and read windows end.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "engine/containers/TestUtils.hpp"
#include "engine/dataio/FrameBuilder.hpp"
#include "schema/Schema.hpp"
#include "io/CSVReader.hpp"
#include "memmap/Pool.hpp"
#include "multithreading/WorkerPool.hpp"

namespace {

using namespace std::string_literals;
using engine::containers::DataFrame;
using engine::dataio::CorruptedLines;
using engine::dataio::csv_chunking;
using engine::dataio::CSVChunking;
using kelto::test::new_encoding;
using kelto::test::TempDir;
using kelto::test::write_file;

const std::vector<std::string> formats = {"%Y-%m-%d"};

schema::Schema schema() {
  return schema::Schema({"c"}, {}, {"k"}, "", {"n"}, {}, {"s"}, {"t"}, {}, {});
}

/// Captures standard output while alive.
class CaptureStdout {
 public:
  CaptureStdout() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~CaptureStdout() { std::cout.rdbuf(old_); }
  std::string str() const { return buffer_.str(); }

 private:
  std::stringstream buffer_;
  std::streambuf* old_;
};

/// Sets the thread limit and the chunking for one load and restores them.
class Setting {
 public:
  Setting(std::size_t threads, CSVChunking chunking)
      : threads_(multithreading::parallel_threads().load()),
        chunking_(csv_chunking()) {
    multithreading::parallel_threads() = threads;
    csv_chunking() = chunking;
  }
  ~Setting() {
    multithreading::parallel_threads() = threads_;
    csv_chunking() = chunking_;
  }

 private:
  std::size_t threads_;
  CSVChunking chunking_;
};

/// Everything a load gives, in comparable form.
struct Loaded {
  std::string error;
  std::string output;
  std::vector<std::int32_t> categories;
  std::vector<std::int32_t> join_keys;
  std::vector<std::uint64_t> numbers;
  std::vector<std::uint64_t> times;
  std::vector<std::string> texts;
  std::vector<std::string> category_strings;
  std::vector<std::string> join_key_strings;

  bool operator==(const Loaded&) const = default;
};

std::uint64_t bits(double v) {
  std::uint64_t b = 0;
  std::memcpy(&b, &v, sizeof(b));
  return b;
}

/// Loads with encodings that know "blue" already, so that known and new
/// texts mix.
/// With a pool the frame keeps its columns there, and so must the load.
template <class Load>
Loaded load(const Load& f,
            const std::shared_ptr<memmap::Pool>& pool = nullptr) {
  auto categories = new_encoding();
  (*categories)[std::string("blue")];
  DataFrame df("df", categories, new_encoding(), pool);
  Loaded result;
  {
    CaptureStdout out;
    try {
      f(&df);
    } catch (const std::exception& ex) {
      result.error = ex.what();
    }
    result.output = out.str();
  }
  if (!result.error.empty()) {
    return result;
  }
  EXPECT_EQ(df.numericals()[0].is_memory_mapped(), pool != nullptr);
  EXPECT_EQ(df.join_keys()[0].is_memory_mapped(), pool != nullptr);
  EXPECT_EQ(df.text()[0].is_memory_mapped(), pool != nullptr);
  for (std::size_t i = 0; i < df.nrows(); ++i) {
    result.categories.push_back(df.categoricals()[0][i]);
    result.join_keys.push_back(df.join_keys()[0][i]);
    result.numbers.push_back(bits(df.numericals()[0][i]));
    result.times.push_back(bits(df.time_stamps()[0][i]));
    const auto& s = df.text()[0][i];
    result.texts.push_back(s.is_null() ? "<null>" : s.str());
  }
  result.category_strings = df.categories()->to_vector();
  result.join_key_strings = df.join_keys_encoding()->to_vector();
  return result;
}

/// The file reader's result, line by line on the calling thread.
Loaded by_lines(const std::string& path, unsigned long skip) {
  return load([&](DataFrame* df) {
    const auto reader =
        std::make_shared<io::CSVReader>(std::nullopt, path, 0, '"', ',');
    engine::dataio::from_reader(reader, path, skip, formats, schema(), df);
  });
}

Loaded by_ranges(const std::string& path, unsigned long skip,
                 const std::shared_ptr<memmap::Pool>& pool = nullptr,
                 CorruptedLines corrupted = CorruptedLines::report) {
  return load(
      [&](DataFrame* df) {
        engine::dataio::from_csv(std::nullopt, {path}, "\"", ",", 0, skip,
                                 formats, schema(), df, corrupted);
      },
      pool);
}

/// A file of random records that mixes what makes splitting hard: quoted
/// fields over several lines, doubled and stray quotes, CRLF, empty lines,
/// records of the wrong length, non-ASCII text.
std::string random_csv(std::uint32_t seed, int rows) {
  std::mt19937 rng(seed);
  const auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  const std::vector<std::string> texts = {"blue",
                                          "red",
                                          "\"multi\nline\"",
                                          "\"a,b\"",
                                          "\"say \"\"hi\"\"\"",
                                          "caf\xC3\xA9",
                                          "\xE6\x97\xA5\xE6\x9C\xAC",
                                          "",
                                          "NULL",
                                          "x\"y",
                                          "\"open\r\nacross\n\nlines\"",
                                          " padded "};
  std::string csv = "k,c,n,s,t\n";
  for (int r = 0; r < rows; ++r) {
    const auto eol = pick(4) == 0 ? "\r\n" : "\n";
    switch (pick(20)) {
      case 0:
        csv += eol;
        continue;
      case 1:
        csv += "only,three,fields";
        csv += eol;
        continue;
      default:
        break;
    }
    csv += "k" + std::to_string(pick(50)) + ",";
    csv += texts[static_cast<std::size_t>(pick(12))] + ",";
    csv += std::to_string(pick(1000) / 7.0) + ",";
    csv += texts[static_cast<std::size_t>(pick(12))] + ",";
    csv += pick(2) == 0 ? "2021-03-0" + std::to_string(1 + pick(9)) : "junk";
    csv += eol;
  }
  return csv;
}

struct Fixture {
  std::string name;
  std::string text;
};

std::vector<Fixture> fixtures() {
  return {
      {"plain", "k,c,n,s,t\na,red,1.5,x,2020-01-02\nb,blue,2,y,z\n"},
      {"crlf", "k,c,n,s,t\r\na,red,1.5,x,2020-01-02\r\nb,blue,2,y,z\r\n"},
      {"bom", "\xEF\xBB\xBFk,c,n,s,t\r\na,red,1,x,y\r\n"},
      {"empty file", ""},
      {"only a bom", "\xEF\xBB\xBF"},
      {"header only", "k,c,n,s,t"},
      {"one line without line feed", "k,c,n,s,t\na,red,1,x,y"},
      {"empty header line", "\nk,c,n,s,t\na,red,1,x,y\n"},
      {"quoted header over two lines",
       "\"k\",c,n,\"s\",t\na,\"r\ned\",1,x,y\n"},
      {"multi-line fields",
       "k,c,n,s,t\na,\"red\nred\",1,\"one\r\ntwo\r\nthree\",y\n"
       "b,\"\n\n\",2,\"\",y\nc,blue,3,\"a\"\"b\nc\",y\n"},
      {"unclosed quote at the end", "k,c,n,s,t\na,red,1,\"never\nclosed"},
      {"stray quotes", "k,c,n,s,t\na,re\"d,1,x\"y\"z,t\nb,\"a\"b,2,\"\",t\n"},
      {"empty and short lines",
       "k,c,n,s,t\n\n\r\na,red\nb,blue,1,x,y,extra\nc,red,2,x,y\n\n"},
      {"non-ASCII", "k,c,n,s,t\n\xC3\xA9,\xE6\x97\xA5,1,caf\xC3\xA9,y\n"},
      {"nulls everywhere",
       "k,c,n,s,t\n,,,,\nNULL,NULL,NULL,NULL,NULL\n\"\",\"\",\"\",\"\",\"\"\n"
       " , , , , \n,,,,\r\n"},
      {"the same texts quoted and not",
       "k,c,n,s,t\na,red,1,x,y\n\"a\",\"red\",\"2\",\"x\",y\nb,\"blue\",3,x,y\n"
       "\"b\",blue,4,x,y\n"},
      {"zero bytes",
       "k,c,n,s,t\na,r\0ed,1,x\0y,z\nb,r,2,x,\0\n\"a\0\",red,3,x,y\n"s},
      {"random", random_csv(7, 3000)},
      {"random crlf", random_csv(11, 3000)},
  };
}

TEST(CsvOnAllCores, GivesWhatTheFileReaderGives) {
  TempDir dir;
  const std::vector<CSVChunking> chunkings = {CSVChunking{}, CSVChunking{16, 1},
                                              CSVChunking{1000, 64},
                                              CSVChunking{1, 1}};
  for (const auto& fixture : fixtures()) {
    const auto path = dir.str() + "f.csv";
    write_file(path, fixture.text);
    for (const unsigned long skip : {0ul, 2ul}) {
      const auto expected = by_lines(path, skip);
      for (const std::size_t threads : {1, 16}) {
        for (const auto& chunking : chunkings) {
          Setting setting(threads, chunking);
          const auto got = by_ranges(path, skip);
          EXPECT_EQ(got.error, expected.error) << fixture.name;
          EXPECT_EQ(got.output, expected.output) << fixture.name;
          EXPECT_TRUE(got == expected)
              << fixture.name << ", " << threads << " threads, window "
              << chunking.window_bytes_per_thread << ", range "
              << chunking.min_range_bytes << ", skip " << skip;
        }
      }

      // Into a frame on a pool: the rows go straight into the pool and
      // read back the same.
      Setting setting(16, CSVChunking{1000, 64});
      const auto pool = std::make_shared<memmap::Pool>(dir.str() + "pool/");
      EXPECT_TRUE(by_ranges(path, skip, pool) == expected)
          << fixture.name << " on a pool, skip " << skip;

      // A load that refuses records of the wrong width fails on the first
      // one the reader reports, naming it the same way, and keeps no rows.
      const auto refused = by_ranges(path, skip, pool, CorruptedLines::refuse);
      if (expected.output.empty()) {
        EXPECT_TRUE(refused == expected) << fixture.name << ", refusing";
      } else {
        const auto first =
            expected.output.substr(0, expected.output.find('\n'));
        EXPECT_EQ(refused.error, first) << fixture.name;
        EXPECT_TRUE(refused.output.empty()) << fixture.name;
      }
    }
  }
}

TEST(CsvOnAllCores, ReadsAPipeAsAFile) {
  // A file that is not a regular file (here a named pipe) has no size and
  // cannot be read at offsets: it is read one window after the other.
  TempDir dir;
  const auto text = random_csv(13, 3000);
  const auto path = dir.str() + "f.csv";
  write_file(path, text);
  const auto expected = by_lines(path, 0);
  const auto fifo = dir.str() + "pipe.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& chunking : {CSVChunking{}, CSVChunking{1000, 64}}) {
    std::thread writer([&fifo, &text]() { write_file(fifo, text); });
    Setting setting(16, chunking);
    const auto got = by_ranges(fifo, 0);
    writer.join();
    EXPECT_TRUE(got == expected) << chunking.window_bytes_per_thread;
  }
}

TEST(CsvOnAllCores, CodesAreEqualOnOneAndSixteenThreads) {
  // A file of many ranges: new categories are coded in the order the file
  // shows them, whichever range read them first.
  TempDir dir;
  std::string csv = "k,c,n,s,t\n";
  for (int r = 0; r < 20000; ++r) {
    csv += "k" + std::to_string((r * 7919) % 1000) + ",c" +
           std::to_string((r * 104729) % 3001) + "," + std::to_string(r) +
           ",s,t\n";
  }
  const auto path = dir.str() + "codes.csv";
  write_file(path, csv);
  Loaded one;
  {
    Setting setting(1, CSVChunking{});
    one = by_ranges(path, 0);
  }
  Setting setting(16, CSVChunking{4096, 1024});
  const auto sixteen = by_ranges(path, 0);
  ASSERT_EQ(one.categories.size(), 20000u);
  EXPECT_TRUE(one == sixteen);
  EXPECT_EQ(one.category_strings[1], "c0");
  EXPECT_EQ(one.category_strings[2], "c2695");
}

TEST(CsvOnAllCores, CodesOfTwoColumnsAreEqualOnEveryThreadCount) {
  // Two categorical columns share the encoding, so that the codes of their
  // new texts interleave: where the windows and ranges end decides how, and
  // they ended by the thread count (1: a window of one range per thread's
  // bytes; 16: sixteen times the bytes in 64 ranges).
  TempDir dir;
  std::string csv = "a,b\n";
  for (int r = 0; r < 20000; ++r) {
    csv += "a" + std::to_string((r * 7919) % 5003) + ",b" +
           std::to_string((r * 104729) % 7001) + "\n";
  }
  const auto path = dir.str() + "two.csv";
  write_file(path, csv);
  const schema::Schema two({"a", "b"}, {}, {}, "", {}, {}, {}, {}, {}, {});
  struct Codes {
    std::vector<std::int32_t> a, b;
    std::vector<std::string> texts;
    bool operator==(const Codes&) const = default;
  };
  const auto codes = [&](const std::size_t _threads) {
    Setting setting(_threads, CSVChunking{4096, 1024});
    DataFrame df("df", new_encoding(), new_encoding(), nullptr);
    engine::dataio::from_csv(std::nullopt, {path}, "\"", ",", 0, 0, formats,
                             two, &df);
    Codes c;
    for (std::size_t i = 0; i < df.nrows(); ++i) {
      c.a.push_back(df.categoricals()[0][i]);
      c.b.push_back(df.categoricals()[1][i]);
    }
    c.texts = df.categories()->to_vector();
    return c;
  };
  const auto sixteen = codes(16);
  ASSERT_EQ(sixteen.a.size(), 20000u);
  EXPECT_EQ(sixteen.texts.size(), 5003u + 7001u);
  EXPECT_EQ(sixteen.texts[static_cast<std::size_t>(sixteen.b[0])], "b0");
  for (const std::size_t threads : {1, 4, 7}) {
    EXPECT_TRUE(codes(threads) == sixteen) << threads << " threads";
  }
}

TEST(CsvOnAllCores, CodesOfMostlyDistinctTextsAreThoseOfTheFileReader) {
  // Columns whose texts are mostly distinct in every range (some quoted,
  // some repeating within a range and from range to range), beside one of
  // few texts: the codes and texts are those of reading line by line.
  TempDir dir;
  std::string csv = "k,c,n,s,t\n";
  for (int r = 0; r < 30000; ++r) {
    const auto c = (r * 7919) % 25000;
    csv += "k" + std::to_string(r % 7) + "," +
           (c % 5 == 0 ? "\"q," + std::to_string(c) + "\""
                       : "c" + std::to_string(c)) +
           "," + std::to_string(r) + ",s,t\n";
  }
  const auto path = dir.str() + "distinct.csv";
  write_file(path, csv);
  const auto expected = by_lines(path, 0);
  for (const std::size_t threads : {1, 16}) {
    for (const auto& chunking :
         {CSVChunking{}, CSVChunking{1 << 16, 1 << 15}}) {
      Setting setting(threads, chunking);
      EXPECT_TRUE(by_ranges(path, 0) == expected)
          << threads << " threads, range " << chunking.min_range_bytes;
    }
  }
  EXPECT_EQ(expected.category_strings.size(), 25000u + 1u);
}

}  // namespace
