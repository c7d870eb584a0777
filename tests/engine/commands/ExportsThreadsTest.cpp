// CSV exports formatted on the worker pool are byte for byte what the
// writer makes of the same frame line by line, on 1 and 16 threads and for
// every batch size.

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/commands/Exports.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "engine/containers/TestUtils.hpp"
#include "engine/dataio/DataFrameReader.hpp"
#include "io/CSVWriter.hpp"
#include "multithreading/WorkerPool.hpp"
#include "support/ThreadLimit.hpp"

namespace {

using engine::containers::DataFrame;
using engine::containers::Encoding;
using kelto::test::TempDir;

using kelto::test::ThreadLimit;

// Binary mode, so that line ends and invalid bytes are compared exactly as they were written.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// The files of a directory by name, with their contents.
std::vector<std::pair<std::string, std::string>> files_of(
    const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    files.emplace_back(e.path().filename().string(),
                       read_file(e.path().string()));
  }
  // A directory is iterated in no specified order; sorting by name makes two listings comparable
  // with ==.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(CsvExportOnAllCores, WritesWhatTheLineByLineWriterWrites) {
  const auto categories = std::make_shared<Encoding>();
  const auto join_keys = std::make_shared<Encoding>();
  // A fixed seed gives the same frame on every run, so a failure can be repeated.
  std::mt19937 rng(5);
  // Cells that test quoting (separator, quote, line feed), a two-byte UTF-8 letter, a byte that is
  // not valid UTF-8, the empty text and the word "NULL".
  const std::vector<std::string> texts = {
      "plain",      "with,comma",  "with \"quote\"",
      "line\nfeed", "caf\xC3\xA9", "bad \xFF byte",
      "",           "NULL"};
  const std::size_t rows = 40000;
  auto c = std::make_shared<std::vector<std::int32_t>>();
  auto k = std::make_shared<std::vector<std::int32_t>>();
  auto x = std::make_shared<std::vector<double>>();
  auto ts = std::make_shared<std::vector<double>>();
  auto t = std::make_shared<std::vector<strings::String>>();
  for (std::size_t r = 0; r < rows; ++r) {
    // About one row in nine gets -1, a code that names no text; the others get the code the
    // encoding gives the text, which is added on first use.
    c->push_back(rng() % 9 == 0 ? -1 : (*categories)[texts[rng() % 8]]);
    k->push_back((*join_keys)[std::to_string(rng() % 100)]);
    // Thirds mostly have no short decimal form, so the export has to round them as the writer
    // does.
    x->push_back(rng() % 7 == 0 ? std::nan("") : (rng() % 100000) / 3.0);
    ts->push_back(rng() % 7 == 0 ? std::nan("") : 1.6e9 + (rng() % 1000000));
    t->push_back(rng() % 5 == 0 ? strings::String()
                                : strings::String(texts[rng() % 8]));
  }
  DataFrame df("df", categories, join_keys, nullptr);
  df.add_int_vectors({"c"}, {c}, "categorical");
  df.add_int_vectors({"k"}, {k}, "join_key");
  df.add_float_vectors({"x"}, {x}, "numerical");
  df.add_float_vectors({"ts"}, {ts}, "time_stamp");
  df.add_string_vectors({"t"}, {t}, "text");

  // Batch 0 means one file with all rows. 999 gives 41 files, the last with 40 rows; 30000 gives
  // two, the last with 10000.
  for (const std::size_t batch : {0, 999, 30000}) {
    TempDir expected_dir;
    {
      // The line-by-line writer, as exports were written before.
      engine::dataio::DataFrameReader reader(df, categories, join_keys, '\a',
                                             '|');
      const auto colnames = reader.colnames();
      // All writers share one reader: each takes up to a batch of rows and the next goes on where
      // it stopped, until none are left. Numbering starts at 1, as in "out-00001.csv".
      for (std::size_t i = 1; !reader.eof(); ++i) {
        std::ostringstream name;
        name << expected_dir.str() << "out";
        if (batch != 0) {
          name << "-" << std::setw(5) << std::setfill('0') << i;
        }
        io::CSVWriter writer(name.str() + ".csv", batch, colnames, "\"", ",");
        writer.write(&reader);
      }
    }
    const auto expected = files_of(expected_dir.str());
    // Rounds up, so that a last, partly filled batch counts as a file. This also keeps the
    // comparison below from passing on two empty listings.
    ASSERT_EQ(expected.size(), batch == 0 ? 1u : (rows + batch - 1) / batch);
    for (const std::size_t threads : {1, 16}) {
      // Must stay in scope during write_csv, as the limit is tied to this object. The fresh
      // directory keeps files of the previous thread count out of the comparison.
      ThreadLimit limit(threads);
      TempDir dir;
      engine::commands::write_csv(dir.str() + "out", batch, "\"", ",", df,
                                  categories, join_keys);
      // Compared inside EXPECT_TRUE so that a failure prints the batch and thread count, not the
      // contents of every file.
      EXPECT_TRUE(files_of(dir.str()) == expected)
          << "batch " << batch << ", " << threads << " threads";
    }
  }
}

}  // namespace
