// Data frames read from an Arrow IPC stream by the converter, from memory:
// the conversion knows no connection.

#include "engine/dataio/ArrowConverter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "columnar/Builder.hpp"
#include "columnar/ipc/Stream.hpp"
#include "columnar/ipc/Writer.hpp"

namespace {

using engine::containers::Encoding;
using engine::dataio::ArrowConverter;

/// "x": 1.5, null (float64); "s": "a", "b" (utf8).
std::string stream_bytes() {
  columnar::NumericBuilder<double> xb(columnar::float64());
  xb.append(1.5);
  xb.append_null();
  columnar::StringBuilder sb;
  sb.append("a");
  sb.append("b");
  const auto schema = std::make_shared<const columnar::Schema>(
      std::vector<columnar::FieldPtr>{columnar::field("x", columnar::float64()),
                                      columnar::field("s", columnar::utf8())});
  const columnar::Table table(
      schema,
      {std::make_shared<const columnar::ChunkedArray>(
           std::vector<columnar::ArrayPtr>{xb.finish()}),
       std::make_shared<const columnar::ChunkedArray>(
           std::vector<columnar::ArrayPtr>{sb.finish()})},
      2);
  return columnar::ipc::write_table_to_string(table);
}

helpers::Schema roles(const std::vector<std::string>& _categorical,
                      const std::vector<std::string>& _numerical) {
  return helpers::Schema(_categorical, {}, {}, "f", _numerical, {}, {}, {}, {},
                         {});
}

TEST(ArrowConverter, StreamBecomesTheFrameOfItsTable) {
  const auto categories = std::make_shared<Encoding>();
  const ArrowConverter converter(categories, std::make_shared<Encoding>(),
                                 engine::config::Options());
  const auto bytes = stream_bytes();

  columnar::ipc::BufferInputStream in(bytes.data(),
                                      static_cast<std::int64_t>(bytes.size()));
  const auto df = converter.stream_to_df(&in, "f", roles({"s"}, {"x"}));

  ASSERT_EQ(df.nrows(), 2u);
  const auto& x = df.float_column("x", "numerical");
  EXPECT_EQ(x[0], 1.5);
  EXPECT_TRUE(std::isnan(x[1]));
  const auto& s = df.int_column("s", "categorical");
  EXPECT_EQ((*categories)[s[0]].str(), "a");
  EXPECT_EQ((*categories)[s[1]].str(), "b");
}

TEST(ArrowConverter, FieldMissingFromTheStreamIsNamed) {
  const ArrowConverter converter(std::make_shared<Encoding>(),
                                 std::make_shared<Encoding>(),
                                 engine::config::Options());
  const auto bytes = stream_bytes();

  columnar::ipc::BufferInputStream in(bytes.data(),
                                      static_cast<std::int64_t>(bytes.size()));
  try {
    converter.stream_to_df(&in, "f", roles({}, {"y"}));
    FAIL() << "a missing field was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Column 'y' not found!");
  }
}

}  // namespace
