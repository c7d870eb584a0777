// Text columns of Arrow tables and Parquet files become the same codes on 1
// and 16 threads, in the order in which the texts first appear.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "columnar/Builder.hpp"
#include "columnar/parquet/Writer.hpp"
#include "engine/config/Options.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "engine/containers/TestUtils.hpp"
#include "engine/dataio/ArrowConverter.hpp"
#include "helpers/Schema.hpp"
#include "multithreading/WorkerPool.hpp"

namespace {

using engine::containers::Encoding;
using kelto::test::TempDir;

/// Sets the thread limit for one test and restores it.
class ThreadLimit {
 public:
  explicit ThreadLimit(std::size_t n)
      : saved_(multithreading::parallel_threads().load()) {
    multithreading::parallel_threads() = n;
  }
  ~ThreadLimit() { multithreading::parallel_threads() = saved_; }

 private:
  std::size_t saved_;
};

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
  const helpers::Schema schema({"few", "many"}, {}, {}, "", {}, {}, {}, {}, {},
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

}  // namespace
