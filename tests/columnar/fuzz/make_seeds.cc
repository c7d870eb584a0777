// Writes seed inputs for the fuzz targets with this library's own writers:
// Parquet files with every codec and both page versions, and a stream with
// a dictionary. Usage: make_seeds <seeds folder>
#include <fstream>
#include <string>

#include "columnar/Builder.hpp"
#include "columnar/ipc/Writer.hpp"
#include "columnar/parquet/Writer.hpp"

using namespace columnar;

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  DoubleBuilder x(float64());
  Int64Builder t(timestamp(TimeUnit::NANO));
  StringBuilder s;
  BooleanBuilder b;
  // All four columns get their nulls in the same rows: 3, 10, 17, 24, 31 and 38.
  for (int i = 0; i < 40; ++i) {
    if (i % 7 == 3) {
      x.append_null();
      t.append_null();
      s.append_null();
      b.append_null();
    } else {
      x.append(i * 0.5);
      // The LL suffix makes the product 64 bits wide; row 4 already gives 4000000028, more than a
      // 32-bit int holds.
      t.append(i * 1000000007LL);
      s.append(i % 3 == 0 ? "Zürich" : "k" + std::to_string(i % 5));
      b.append(i % 2 == 0);
    }
  }
  auto schema = std::make_shared<const Schema>(std::vector<FieldPtr>{
      field("x", float64()), field("t", timestamp(TimeUnit::NANO)), field("s", utf8()), field("b", boolean())});
  auto col = [](ArrayPtr _a) { return std::make_shared<const ChunkedArray>(std::vector<ArrayPtr>{_a}); };
  Table table(schema, {col(x.finish()), col(t.finish()), col(s.finish()), col(b.finish())});
  const std::pair<parquet::Codec, const char*> codecs[] = {
      {parquet::Codec::SNAPPY, "snappy"}, {parquet::Codec::GZIP, "gzip"}, {parquet::Codec::ZSTD, "zstd"},
      {parquet::Codec::LZ4_RAW, "lz4"},   {parquet::Codec::BROTLI, "brotli"}, {parquet::Codec::UNCOMPRESSED, "none"}};
  for (const auto& [codec, name] : codecs) {
    // Six codecs times two page versions make twelve files, such as ours_zstd_v2.parquet.
    for (int version : {1, 2}) {
      parquet::WriteOptions o;
      o.codec = codec;
      o.data_page_version = version;
      // At 16 rows a group, the 40 rows need three groups of 16, 16 and 8.
      o.row_group_size = 16;
      // An ofstream makes no folders, so parquet and ipc must exist below dir beforehand. The
      // stream is a temporary, which writes out and closes its file at the end of the statement.
      std::ofstream(dir + "/parquet/ours_" + name + "_v" + std::to_string(version) + ".parquet", std::ios::binary)
          << parquet::write_table_to_string(table, o);
    }
  }
  // A stream with a dictionary column.
  StringBuilder values;
  values.append("red");
  values.append("blue");
  // The builder has the dictionary type but takes only indices: 0 stands for red, 1 for blue, and
  // row 4 is null.
  Int32Builder idx(dictionary(int32(), utf8()));
  for (int i = 0; i < 10; ++i) {
    if (i == 4) {
      idx.append_null();
    } else {
      idx.append(i % 2);
    }
  }
  auto plain = idx.finish();
  // The finished array is built anew from the same type, counts and buffers, with the two values
  // attached as its dictionary.
  auto dict = std::make_shared<const Array>(plain->type(), plain->length(), plain->null_count(), plain->buffers(),
                                            std::vector<ArrayPtr>{}, values.finish());
  Table dtable(std::make_shared<const Schema>(std::vector<FieldPtr>{field("d", dict->type())}), {col(dict)});
  std::ofstream(dir + "/ipc/ours_dictionary.arrow", std::ios::binary) << ipc::write_table_to_string(dtable);
  std::ofstream(dir + "/ipc/ours_types.arrow", std::ios::binary) << ipc::write_table_to_string(table);
  return 0;
}
