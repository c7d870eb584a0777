// Arrow IPC streams exchanged with the JavaScript Arrow library.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "columnar/Builder.hpp"
#include "columnar/ipc/Reader.hpp"
#include "columnar/ipc/Writer.hpp"
#include "columnar/NodeRunner.hpp"

namespace {

using namespace columnar;
using kelto::test::columnar::parse_json;
using kelto::test::columnar::run_node;
using kelto::test::columnar::TempDir;

TablePtr read_file(const std::string& _path) {
  std::ifstream f(_path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string bytes = ss.str();
  return ipc::read_table_from_buffer(bytes.data(),
                                     static_cast<int64_t>(bytes.size()));
}

const Array& only_chunk(const Table& _t, const std::string& _name) {
  auto c = _t.get_column_by_name(_name);
  if (!c || c->num_chunks() != 1)
    throw std::runtime_error("no single chunk for " + _name);
  return *c->chunk(0);
}

TEST(IpcInterop, ReadsEveryTypeTheJavaScriptLibraryWrites) {
  KELTO_REQUIRE_NODE();
  TempDir dir;
  run_node("arrow_write.mjs", {"types", dir.file("types.arrow")});
  auto t = read_file(dir.file("types.arrow"));
  ASSERT_EQ(t->num_rows(), 5);

  const auto& f64 = only_chunk(*t, "f64");
  EXPECT_EQ(f64.type()->name(), "double");
  EXPECT_EQ(f64.values<double>()[0], 1.5);
  EXPECT_TRUE(f64.is_null(1));
  EXPECT_FALSE(f64.is_null(2));
  EXPECT_TRUE(std::isnan(f64.values<double>()[2]));
  EXPECT_EQ(f64.values<double>()[4], std::numeric_limits<double>::infinity());

  const auto& f16 = only_chunk(*t, "f16");
  EXPECT_EQ(f16.type()->name(), "halffloat");
  EXPECT_EQ(half_to_double(f16.values<uint16_t>()[0]), 1.0);
  EXPECT_EQ(half_to_double(f16.values<uint16_t>()[2]), -2.0);
  EXPECT_EQ(half_to_double(f16.values<uint16_t>()[3]), 0.5);

  EXPECT_EQ(only_chunk(*t, "i8").values<int8_t>()[0], -128);
  EXPECT_EQ(only_chunk(*t, "u16").values<uint16_t>()[0], 65535);
  EXPECT_EQ(only_chunk(*t, "i32").values<int32_t>()[4], -2147483647 - 1);
  EXPECT_TRUE(only_chunk(*t, "i32").is_null(2));
  EXPECT_EQ(only_chunk(*t, "u32").values<uint32_t>()[0], 4294967295u);
  EXPECT_EQ(only_chunk(*t, "i64").values<int64_t>()[3], 9007199254740993LL);
  EXPECT_EQ(only_chunk(*t, "u64").values<uint64_t>()[0],
            18446744073709551615ULL);

  const auto& flag = only_chunk(*t, "flag");
  EXPECT_TRUE(flag.bool_value(0));
  EXPECT_FALSE(flag.bool_value(1));
  EXPECT_TRUE(flag.is_null(2));

  const auto& text = only_chunk(*t, "text");
  EXPECT_EQ(text.binary_value(1), "Zürich");
  EXPECT_TRUE(text.is_null(2));
  EXPECT_FALSE(text.is_null(3));
  EXPECT_EQ(text.binary_value(3), "");
  EXPECT_EQ(text.binary_value(4), "日本 語");

  const auto& large = only_chunk(*t, "large");
  EXPECT_EQ(large.type()->name(), "large_utf8");
  EXPECT_EQ(large.binary_value(2), "yy");
  EXPECT_EQ(only_chunk(*t, "bin").binary_value(0), "12");

  const auto& dict = only_chunk(*t, "dict");
  EXPECT_EQ(dict.type()->name(), "dictionary");
  EXPECT_TRUE(dict.is_null(2));
  EXPECT_EQ(dict.dictionary()->binary_value(dict.dict_index(0)), "red");
  EXPECT_EQ(dict.dictionary()->binary_value(dict.dict_index(4)), "blue");
  EXPECT_EQ(dict.dict_index(0), dict.dict_index(3));

  EXPECT_EQ(only_chunk(*t, "ts_ms").type()->to_string(), "timestamp[ms]");
  EXPECT_EQ(only_chunk(*t, "ts_ms").values<int64_t>()[0], 1500);
  EXPECT_EQ(only_chunk(*t, "ts_ns").values<int64_t>()[4],
            1600000000123456789LL);
  EXPECT_TRUE(only_chunk(*t, "ts_ns").is_null(1));
  EXPECT_EQ(only_chunk(*t, "ts_tz").type()->to_string(),
            "timestamp[ms, tz=UTC]");
  EXPECT_EQ(only_chunk(*t, "d32").type()->name(), "date32");
  EXPECT_EQ(only_chunk(*t, "d32").values<int32_t>()[0], 1);
  EXPECT_EQ(only_chunk(*t, "d64").values<int64_t>()[0], 86400000);
  EXPECT_EQ(only_chunk(*t, "t32").type()->to_string(), "time32[ms]");
  EXPECT_EQ(only_chunk(*t, "t64").type()->to_string(), "time64[ns]");
  EXPECT_EQ(only_chunk(*t, "dur").type()->to_string(), "duration[ms]");
  EXPECT_EQ(only_chunk(*t, "dur").values<int64_t>()[0], 1500);
  EXPECT_EQ(only_chunk(*t, "lst").type()->name(), "list");
}

TEST(IpcInterop, ReadsBatchesAndDictionaryUpdates) {
  KELTO_REQUIRE_NODE();
  TempDir dir;
  run_node("arrow_write.mjs", {"batches", dir.file("b.arrow")});
  auto t = read_file(dir.file("b.arrow"));
  ASSERT_EQ(t->num_rows(), 250000);
  const auto& x = *t->get_column_by_name("x");
  ASSERT_EQ(x.num_chunks(), 3);
  EXPECT_EQ(x.chunk(0)->length(), 100000);
  EXPECT_EQ(x.chunk(2)->length(), 50000);
  EXPECT_EQ(x.chunk(2)->values<double>()[49999], 249999 * 0.5);
  const auto& s = *t->get_column_by_name("s");
  int64_t row = 0;
  for (const auto& ch : s.chunks()) {
    for (int64_t i = 0; i < ch->length(); ++i, ++row) {
      if (row % 7 == 0) {
        ASSERT_TRUE(ch->is_null(i)) << row;
      } else {
        ASSERT_EQ(ch->dictionary()->binary_value(ch->dict_index(i)),
                  "k" + std::to_string(row % 3))
            << row;
      }
    }
  }
}

TEST(IpcInterop, ReadsAnEmptyStream) {
  KELTO_REQUIRE_NODE();
  TempDir dir;
  run_node("arrow_write.mjs", {"empty", dir.file("e.arrow")});
  auto t = read_file(dir.file("e.arrow"));
  EXPECT_EQ(t->num_rows(), 0);
  ASSERT_EQ(t->schema()->num_fields(), 2);
  EXPECT_EQ(t->schema()->field(1)->type()->name(), "utf8");
}

TEST(IpcInterop, JavaScriptReadsWhatWeWrite) {
  KELTO_REQUIRE_NODE();
  TempDir dir;
  const int64_t n = 250000;
  DoubleBuilder xb(float64());
  Int64Builder tb(timestamp(TimeUnit::NANO));
  StringBuilder sb;
  std::vector<ArrayPtr> xc, tc, sc;
  for (int64_t i = 0; i < n; ++i) {
    if (i % 5 == 1) {
      xb.append_null();
      tb.append_null();
      sb.append_null();
    } else {
      xb.append(i == 2 ? std::numeric_limits<double>::infinity()
                       : static_cast<double>(i) / 4);
      tb.append(i * 1000000001LL);
      sb.append(i == 3 ? "Zürich 日本" : "v" + std::to_string(i % 10));
    }
    if (xb.length() == 100000) {
      xc.push_back(xb.finish());
      tc.push_back(tb.finish());
      sc.push_back(sb.finish());
    }
  }
  xc.push_back(xb.finish());
  tc.push_back(tb.finish());
  sc.push_back(sb.finish());
  auto schema = std::make_shared<const Schema>(std::vector<FieldPtr>{
      field("x", float64()), field("t", timestamp(TimeUnit::NANO)),
      field("s", utf8())});
  Table table(schema, {std::make_shared<const ChunkedArray>(xc),
                       std::make_shared<const ChunkedArray>(tc),
                       std::make_shared<const ChunkedArray>(sc)});
  {
    std::ofstream f(dir.file("ours.arrow"), std::ios::binary);
    f << ipc::write_table_to_string(table);
  }
  auto json = parse_json(run_node("arrow_read.mjs", {dir.file("ours.arrow")}));
  auto fields = json->getArray("fields");
  ASSERT_EQ(fields->size(), 3u);
  EXPECT_EQ(fields->getObject(0)->getValue<std::string>("type"), "Float64");
  EXPECT_EQ(fields->getObject(1)->getValue<std::string>("type"),
            "Timestamp<NANOSECOND>");
  EXPECT_EQ(fields->getObject(2)->getValue<std::string>("type"), "Utf8");
  auto batches = json->getArray("batches");
  ASSERT_EQ(batches->size(), 3u);
  EXPECT_EQ(batches->getElement<int>(0), 100000);
  EXPECT_EQ(batches->getElement<int>(2), 50000);
  auto cols = json->getArray("columns");
  auto x = cols->getArray(0);
  auto ts = cols->getArray(1);
  auto s = cols->getArray(2);
  ASSERT_EQ(x->size(), static_cast<size_t>(n));
  EXPECT_TRUE(x->isNull(1));
  EXPECT_EQ(x->getElement<std::string>(2), "Infinity");
  EXPECT_EQ(x->getElement<double>(4), 1.0);
  EXPECT_EQ(x->getElement<double>(n - 1), static_cast<double>(n - 1) / 4);
  EXPECT_EQ(ts->getElement<std::string>(7), "7000000007");
  EXPECT_TRUE(ts->isNull(6));
  EXPECT_EQ(s->getElement<std::string>(3), "Zürich 日本");
  EXPECT_EQ(s->getElement<std::string>(n - 1), "v9");
  EXPECT_TRUE(s->isNull(n - 4));
}

}  // namespace
