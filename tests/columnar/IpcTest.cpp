// Tests of the Arrow IPC stream reader and writer: round trips of types and
// nulls, batches at chunk boundaries, empty tables.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "columnar/Builder.hpp"
#include "columnar/ipc/Reader.hpp"
#include "columnar/ipc/Writer.hpp"

namespace {

using namespace columnar;

ChunkedArrayPtr doubles(const std::vector<double>& _v,
                        int64_t _chunk = 100000) {
  DoubleBuilder b(float64());
  std::vector<ArrayPtr> chunks;
  for (size_t i = 0; i < _v.size(); ++i) {
    if (std::isnan(_v[i])) {
      b.append_null();
    } else {
      b.append(_v[i]);
    }
    if (b.length() == _chunk) chunks.push_back(b.finish());
  }
  if (b.length() > 0 || chunks.empty()) chunks.push_back(b.finish());
  return std::make_shared<const ChunkedArray>(chunks, float64());
}

ChunkedArrayPtr strings(const std::vector<const char*>& _v) {
  StringBuilder b;
  for (const char* s : _v) {
    if (s == nullptr) {
      b.append_null();
    } else {
      b.append(s);
    }
  }
  return std::make_shared<const ChunkedArray>(
      std::vector<ArrayPtr>{b.finish()});
}

TEST(IpcStream, RoundTripOfTypesAndNulls) {
  Int64Builder ts(timestamp(TimeUnit::NANO));
  ts.append(1500000000);
  ts.append_null();
  ts.append(-1);
  BooleanBuilder bb;
  bb.append(true);
  bb.append_null();
  bb.append(false);
  auto schema = std::make_shared<const Schema>(std::vector<FieldPtr>{
      field("x", float64()), field("s", utf8()),
      field("t", timestamp(TimeUnit::NANO)), field("b", boolean())});
  Table table(
      schema,
      {doubles({1.5, NAN, -2.0}), strings({"a", nullptr, "Zürich"}),
       std::make_shared<const ChunkedArray>(std::vector<ArrayPtr>{ts.finish()}),
       std::make_shared<const ChunkedArray>(
           std::vector<ArrayPtr>{bb.finish()})});
  const std::string bytes = ipc::write_table_to_string(table);
  ASSERT_EQ(bytes.size() % 8, 0u);
  auto back = ipc::read_table_from_buffer(bytes.data(),
                                          static_cast<int64_t>(bytes.size()));
  ASSERT_EQ(back->num_rows(), 3);
  ASSERT_EQ(back->num_columns(), 4);
  EXPECT_EQ(back->schema()->field(2)->type()->to_string(), "timestamp[ns]");
  const auto& x = *back->column(0)->chunk(0);
  EXPECT_EQ(x.values<double>()[0], 1.5);
  EXPECT_TRUE(x.is_null(1));
  EXPECT_EQ(x.values<double>()[2], -2.0);
  const auto& s = *back->column(1)->chunk(0);
  EXPECT_EQ(s.binary_value(0), "a");
  EXPECT_TRUE(s.is_null(1));
  EXPECT_EQ(s.binary_value(2), "Zürich");
  const auto& t = *back->column(2)->chunk(0);
  EXPECT_EQ(t.values<int64_t>()[0], 1500000000);
  EXPECT_TRUE(t.is_null(1));
  const auto& b = *back->column(3)->chunk(0);
  EXPECT_TRUE(b.bool_value(0));
  EXPECT_TRUE(b.is_null(1));
  EXPECT_FALSE(b.bool_value(2));
}

TEST(IpcStream, BatchesFollowChunkBoundaries) {
  std::vector<double> v(250000);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i);
  auto schema = std::make_shared<const Schema>(
      std::vector<FieldPtr>{field("x", float64())});
  Table table(schema, {doubles(v)});
  const std::string bytes = ipc::write_table_to_string(table);
  ipc::BufferInputStream in(bytes.data(), static_cast<int64_t>(bytes.size()));
  ipc::StreamReader reader(&in);
  std::vector<int64_t> sizes;
  while (auto b = reader.next()) sizes.push_back(b->num_rows());
  EXPECT_EQ(sizes, (std::vector<int64_t>{100000, 100000, 50000}));
}

TEST(IpcStream, EmptyTableIsSchemaAndEndOfStream) {
  auto schema = std::make_shared<const Schema>(
      std::vector<FieldPtr>{field("x", float64())});
  Table table(schema, {doubles({})});
  const std::string bytes = ipc::write_table_to_string(table);
  // Schema message, then the end-of-stream marker (continuation + zero length).
  ASSERT_GE(bytes.size(), 16u);
  EXPECT_EQ(bytes.substr(bytes.size() - 8),
            std::string("\xff\xff\xff\xff\0\0\0\0", 8));
  auto back = ipc::read_table_from_buffer(bytes.data(),
                                          static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(back->num_rows(), 0);
  EXPECT_EQ(back->schema()->field(0)->name(), "x");
  EXPECT_EQ(back->column(0)->num_chunks(), 0);
}

TEST(IpcStream, SlicedChunksAreRebased) {
  // Columns chunked differently give batches at the union of the boundaries.
  StringBuilder sb;
  for (int i = 0; i < 5; ++i)
    sb.append(std::string(static_cast<size_t>(i + 1), 'a'));
  auto s = sb.finish();
  auto s_chunked =
      std::make_shared<const ChunkedArray>(std::vector<ArrayPtr>{s});
  auto x = doubles({0, 1, 2, 3, 4}, 2);
  auto schema = std::make_shared<const Schema>(
      std::vector<FieldPtr>{field("x", float64()), field("s", utf8())});
  Table table(schema, {x, s_chunked});
  const std::string bytes = ipc::write_table_to_string(table);
  auto back = ipc::read_table_from_buffer(bytes.data(),
                                          static_cast<int64_t>(bytes.size()));
  ASSERT_EQ(back->column(1)->num_chunks(), 3);
  EXPECT_EQ(back->column(1)->chunk(1)->binary_value(0), "aaa");
  EXPECT_EQ(back->column(1)->chunk(2)->binary_value(0), "aaaaa");
}

std::string valid_stream() {
  auto schema = std::make_shared<const Schema>(
      std::vector<FieldPtr>{field("x", float64()), field("s", utf8())});
  Table table(schema, {doubles({1, 2, 3}), strings({"a", "bb", nullptr})});
  return ipc::write_table_to_string(table);
}

TEST(IpcStream, TruncatedStreamsFailCleanly) {
  const std::string bytes = valid_stream();
  for (size_t cut = 1; cut < bytes.size() - 8; ++cut) {
    // Cutting the stream anywhere but at a message boundary is an error; at a
    // boundary the reader sees the end of the input.
    try {
      auto t =
          ipc::read_table_from_buffer(bytes.data(), static_cast<int64_t>(cut));
      EXPECT_LE(t->num_rows(), 3);
    } catch (const Error&) {
    }
  }
}

TEST(IpcStream, CorruptedBytesNeverCrash) {
  const std::string bytes = valid_stream();
  for (size_t i = 0; i < bytes.size(); ++i) {
    for (const unsigned char v : {0x00, 0x7f, 0x80, 0xff}) {
      std::string copy = bytes;
      copy[i] = static_cast<char>(v);
      try {
        auto t = ipc::read_table_from_buffer(copy.data(),
                                             static_cast<int64_t>(copy.size()));
        for (const auto& col : t->columns()) {
          for (const auto& ch : col->chunks()) ch->validate();
        }
      } catch (const Error&) {
      }
    }
  }
}

TEST(IpcStream, MalformedPrefixesAreRefused) {
  struct Case {
    std::string bytes;
    const char* message;
  };
  const std::vector<Case> cases = {
      {std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8),
       "Invalid message metadata length"},
      {std::string("\xff\xff\xff\xff\x10\0\0\0abcdefgh", 16),
       "Expected to read 16 bytes"},
      {std::string("\xff\xff\xff\xff\x08\0\0\0\0\0\0\0\0\0\0\0", 16),
       "Invalid flatbuffer"},
      {std::string("\xff\xff", 2), "Stream ended inside a message prefix"},
      {std::string(), "Expected a schema message, but the stream ended"},
  };
  for (const auto& c : cases) {
    try {
      ipc::read_table_from_buffer(c.bytes.data(),
                                  static_cast<int64_t>(c.bytes.size()));
      ADD_FAILURE() << "no error for case " << c.message;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
