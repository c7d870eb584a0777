// Data frames read from an Arrow IPC stream by the converter, from memory:
// the conversion knows no connection.

#include "engine/dataio/ArrowConverter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "columnar/Builder.hpp"
#include "columnar/ipc/Stream.hpp"
#include "columnar/ipc/Writer.hpp"
#include "engine/containers/DataFrame.hpp"

namespace {

using engine::containers::Encoding;
using engine::dataio::ArrowConverter;

/// "x": 1.5, null (float64); "s": "a", "b" (utf8).
std::string stream_bytes() {
  // One null among the numbers and none among the texts; both builders must end with the same
  // number of rows, which the table is also told explicitly.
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

// The schema tells roles apart by the position of their lists alone, so a list moved by one place
// would silently give its columns another role.
schema::Schema roles(const std::vector<std::string>& _categorical,
                     const std::vector<std::string>& _numerical) {
  return schema::Schema(_categorical, {}, {}, "f", _numerical, {}, {}, {}, {},
                        {});
}

TEST(ArrowConverter, StreamBecomesTheFrameOfItsTable) {
  // The encoding stays in the test's hands because the frame holds only codes; the converter fills
  // it, and the checks turn the codes back into texts through it.
  const auto categories = std::make_shared<Encoding>();
  const ArrowConverter converter(categories, std::make_shared<Encoding>(),
                                 engine::config::Options());
  const auto bytes = stream_bytes();

  // The input stream is given a pointer and a length, so the bytes are kept in a named variable
  // that outlives it.
  columnar::ipc::BufferInputStream in(bytes.data(),
                                      static_cast<std::int64_t>(bytes.size()));
  const auto df = converter.stream_to_df(&in, "f", roles({"s"}, {"x"}));

  ASSERT_EQ(df.nrows(), 2u);
  const auto& x = df.float_column("x", "numerical");
  EXPECT_EQ(x[0], 1.5);
  // A null number arrives as NaN, which equals nothing, not even itself, hence isnan instead of a
  // comparison.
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
    // The stream holds "x" and "s" only, so asking for "y" must fail with the name of the column,
    // not give an empty or partial frame.
    converter.stream_to_df(&in, "f", roles({}, {"y"}));
    // FAIL records the failure and returns from the test without throwing, so the handler below
    // does not see it.
    FAIL() << "a missing field was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Column 'y' not found!");
  }
}

/// Column "d": dictionary-encoded texts whose dictionary is not in the
/// order of the rows, holds an entry no row uses and one twice, and a null
/// row; column "p": the same texts plain. Two chunks with dictionaries of
/// their own.
std::shared_ptr<const columnar::Table> dictionary_table() {
  // Builds both forms of one chunk in step from row indices into the entries, a negative index
  // being a null row. With the first chunk's entries, rows 3, -1, 0 become the plain texts "beta",
  // null, "zeta".
  const auto chunk = [](const std::vector<std::string>& _entries,
                        const std::vector<int>& _rows) {
    columnar::StringBuilder entries;
    for (const auto& e : _entries) entries.append(e);
    columnar::Int32Builder indices(columnar::int32());
    columnar::StringBuilder plain;
    for (const int k : _rows) {
      if (k < 0) {
        indices.append_null();
        plain.append_null();
      } else {
        indices.append(k);
        plain.append(_entries[static_cast<std::size_t>(k)]);
      }
    }
    const auto idx = indices.finish();
    // The dictionary array is put together by hand from the buffers of the index array and the
    // finished entries. That keeps the entries exactly as listed, with the duplicate and the
    // unused one in place.
    const auto dict = std::make_shared<const columnar::Array>(
        columnar::dictionary(columnar::int32(), columnar::utf8()),
        idx->length(), idx->null_count(), idx->buffers(),
        std::vector<columnar::ArrayPtr>{}, entries.finish());
    return std::make_pair(columnar::ArrayPtr(dict), plain.finish());
  };
  // The rows read beta, null, zeta, beta, alpha, alpha. The two alphas go through entries 4 and 2,
  // so equal texts with different indices must still get one code.
  const auto [d0, p0] =
      chunk({"zeta", "unused", "alpha", "beta", "alpha"}, {3, -1, 0, 3, 4, 2});
  // Here index 0 means "gamma" where it meant "zeta" in the first chunk, so indices cannot be
  // carried over from chunk to chunk. The rows read zeta, beta, gamma, null, gamma.
  const auto [d1, p1] = chunk({"gamma", "beta", "zeta"}, {2, 1, 0, -1, 0});
  const auto schema = std::make_shared<const columnar::Schema>(
      std::vector<columnar::FieldPtr>{columnar::field("d", d0->type()),
                                      columnar::field("p", columnar::utf8())});
  return std::make_shared<const columnar::Table>(
      schema,
      std::vector<std::shared_ptr<const columnar::ChunkedArray>>{
          std::make_shared<const columnar::ChunkedArray>(
              std::vector<columnar::ArrayPtr>{d0, d1}),
          std::make_shared<const columnar::ChunkedArray>(
              std::vector<columnar::ArrayPtr>{p0, p1})},
      11);
}

TEST(ArrowConverter, DictionaryEntriesGetCodesInTheOrderOfTheRows) {
  // As the texts coded row by row: the entries the rows use, in the order
  // of their first rows, none for the unused entry; from a table and from
  // a stream, whose batches convert one by one.
  const auto table = dictionary_table();
  // Codes count up at the first row of each new text: beta 0, zeta 1, alpha 2 in the first chunk.
  // The second chunk starts with the known zeta 1 and beta 0 and adds gamma as 3. Null rows are -1
  // and use up no code.
  const std::vector<std::int32_t> expected = {0, -1, 1, 0,  2, 2,
                                              1, 0,  3, -1, 3};
  const auto check = [&](const engine::containers::DataFrame& _df,
                         const Encoding& _categories, const char* _what) {
    ASSERT_EQ(_df.nrows(), 11u) << _what;
    const auto& d = _df.int_column("d", "categorical");
    const auto& p = _df.int_column("p", "categorical");
    for (std::size_t i = 0; i < 11; ++i) {
      EXPECT_EQ(d[i], expected[i]) << _what << ", row " << i;
      EXPECT_EQ(p[i], expected[i]) << _what << ", row " << i;
    }
    // Both columns share this encoding, so four entries in this order also show that the second
    // column converted added none, and that the entry "unused" never got in.
    EXPECT_EQ(_categories.to_vector(),
              (std::vector<std::string>{"beta", "zeta", "alpha", "gamma"}))
        << _what;
  };
  {
    // Each route starts with an empty encoding; one left over from the other route would already
    // hold the codes and hide a wrong order.
    const auto categories = std::make_shared<Encoding>();
    const ArrowConverter converter(categories, std::make_shared<Encoding>(),
                                   engine::config::Options());
    // The encoding is passed by reference and read inside check, after the conversion has filled
    // it.
    check(converter.table_to_df(table, "f", roles({"d", "p"}, {})), *categories,
          "table");
  }
  {
    const auto categories = std::make_shared<Encoding>();
    const ArrowConverter converter(categories, std::make_shared<Encoding>(),
                                   engine::config::Options());
    const auto bytes = columnar::ipc::write_table_to_string(*table);
    columnar::ipc::BufferInputStream in(
        bytes.data(), static_cast<std::int64_t>(bytes.size()));
    check(converter.stream_to_df(&in, "f", roles({"d", "p"}, {})), *categories,
          "stream");
  }
}

// A category column of texts from pandas or Parquet: the empty text and
// the words that a text column reads as missing are categories of their
// own, as the CSV reader keeps them; a null is the missing category.
TEST(ArrowConverter, CategoriesKeepEmptyTextsAndNullWords) {
  const std::vector<std::string> texts = {"",     "NA",  "None", "nan",
                                          "NULL", "NaN", "none", "red"};
  columnar::StringBuilder sb;
  for (const auto& t : texts) {
    sb.append(t);
  }
  // The null comes last, so its row number is texts.size(), and the table has one row more than
  // there are texts.
  sb.append_null();
  const auto schema = std::make_shared<const columnar::Schema>(
      std::vector<columnar::FieldPtr>{columnar::field("c", columnar::utf8())});
  const columnar::Table table(
      schema,
      {std::make_shared<const columnar::ChunkedArray>(
          std::vector<columnar::ArrayPtr>{sb.finish()})},
      static_cast<std::int64_t>(texts.size() + 1));
  const auto bytes = columnar::ipc::write_table_to_string(table);

  const auto categories = std::make_shared<Encoding>();
  const ArrowConverter converter(categories, std::make_shared<Encoding>(),
                                 engine::config::Options());
  columnar::ipc::BufferInputStream in(bytes.data(),
                                      static_cast<std::int64_t>(bytes.size()));
  const auto df = converter.stream_to_df(&in, "f", roles({"c"}, {}));
  ASSERT_EQ(df.nrows(), texts.size() + 1);
  const auto& c = df.int_column("c", "categorical");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // A code of zero or more means a category of its own. The quotes in the message make the empty
    // text visible.
    EXPECT_GE(c[i], 0) << "'" << texts[i] << "'";
    EXPECT_EQ((*categories)[c[i]].str(), texts[i]);
  }
  EXPECT_EQ(c[texts.size()], -1);
}

// What an export gives is what the frame holds, in every role that holds
// texts: only a missing value (the null code of a category or join key, the
// null string of a text or unused string) is a null; the empty text and the
// words a text column reads as missing on the way in stay texts. A Parquet
// file and an Arrow stream of the frame read back as the same values.
TEST(ArrowConverter, ExportsKeepEveryTextAndOnlyMissingIsNull) {
  // The third value is the missing one; next to it stand the text "NULL", the empty text, a lone
  // space and a text with multi-byte characters, which must not be mistaken for it or altered.
  const std::vector<std::optional<std::string>> values = {
      "NULL", "",    std::nullopt, "NA", "nan",   "None",
      "none", "NaN", "null",       " ",  "Größe", "x"};
  const auto categories = std::make_shared<Encoding>();
  const auto join_keys = std::make_shared<Encoding>();
  // The frame and the exporting converter below are given the same two encodings, so a code stands
  // for the same text in both.
  engine::containers::DataFrame df("df", categories, join_keys, nullptr);
  auto cats = std::make_shared<std::vector<std::int32_t>>();
  auto keys = std::make_shared<std::vector<std::int32_t>>();
  auto texts = std::make_shared<std::vector<strings::String>>();
  for (const auto& v : values) {
    // Indexing an encoding with a text gives its code and adds the text if it is new. A missing
    // value must take the null code instead, as any text looked up for it would become a category.
    cats->push_back(v ? (*categories)[*v] : Encoding::null_code);
    keys->push_back(v ? (*join_keys)[*v] : Encoding::null_code);
    texts->push_back(v ? strings::String(*v) : strings::String());
  }
  df.add_int_vectors({"c"}, {cats}, "categorical");
  df.add_int_vectors({"k"}, {keys}, "join_key");
  // The text and the unused string column are made from the same values, so a difference between
  // them can only come from how their roles are treated.
  df.add_string_vectors({"t"}, {texts}, "text");
  df.add_string_vectors({"u"}, {texts}, "unused_string");
  const ArrowConverter converter(categories, join_keys,
                                 engine::config::Options());
  const auto table = converter.df_to_table(df);
  ASSERT_EQ(table->num_columns(), 4);
  for (int col = 0; col < 4; ++col) {
    SCOPED_TRACE(table->schema()->field(col)->name());
    const auto& chunks = table->column(col)->chunks();
    // With a single chunk the row number of the table is also the index in the chunk, which the
    // loop below relies on.
    ASSERT_EQ(chunks.size(), 1u);
    for (std::size_t row = 0; row < values.size(); ++row) {
      const auto r = static_cast<std::int64_t>(row);
      // An ASSERT, because the text of the row is read next and a null row has none to compare.
      ASSERT_EQ(chunks[0]->is_null(r), !values[row]) << row;
      if (values[row]) {
        EXPECT_EQ(std::string(chunks[0]->binary_value(r)), *values[row]);
      }
    }
  }

  // The encodings passed in are those of the reading converter. Its codes need not equal the
  // exported ones, so rows are compared by their texts.
  const auto check = [&](const engine::containers::DataFrame& _back,
                         const Encoding& _categories,
                         const Encoding& _join_keys) {
    ASSERT_EQ(_back.nrows(), values.size());
    const auto& c = _back.int_column("c", "categorical");
    const auto& k = _back.int_column("k", "join_key");
    const auto& t = _back.string_column("t", "text");
    const auto& u = _back.string_column("u", "unused_string");
    for (std::size_t row = 0; row < values.size(); ++row) {
      const auto& v = values[row];
      SCOPED_TRACE(v ? "'" + *v + "'" : std::string("missing"));
      // Comparing two truth values covers both mistakes at once: a text read as missing and a
      // missing value read as a text.
      EXPECT_EQ(c[row] == Encoding::null_code, !v);
      EXPECT_EQ(k[row] == Encoding::null_code, !v);
      EXPECT_EQ(t[row].is_null(), !v);
      EXPECT_EQ(u[row].is_null(), !v);
      if (v) {
        EXPECT_EQ(_categories[c[row]].str(), *v);
        EXPECT_EQ(_join_keys[k[row]].str(), *v);
        EXPECT_EQ(t[row].str(), *v);
        EXPECT_EQ(u[row].str(), *v);
      }
    }
  };
  // The positions decide the roles: "c" categorical, "k" join key, "t" text and "u" unused string,
  // matching how the frame was filled. Otherwise the accessors in check would not find the
  // columns.
  const schema::Schema roles_back({"c"}, {}, {"k"}, "back", {}, {}, {"t"}, {},
                                  {}, {"u"});
  {
    SCOPED_TRACE("parquet");
    const auto path =
        std::filesystem::temp_directory_path() /
        ("kelto-export-texts-" +
         std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         ".parquet");
    converter.to_parquet(table, path.string(), "snappy");
    // The reader starts with empty encodings, so every text it resolves must have come out of the
    // file and not from the exporting side.
    const auto cats_back = std::make_shared<Encoding>();
    const auto keys_back = std::make_shared<Encoding>();
    const ArrowConverter reader(cats_back, keys_back,
                                engine::config::Options());
    const auto back = reader.parquet_to_df(path.string(), "back", roles_back);
    // The file goes before the values are checked, so a failed check does not leave it behind.
    std::filesystem::remove(path);
    check(back, *cats_back, *keys_back);
  }
  {
    SCOPED_TRACE("stream");
    // The same exported table takes the second route, again with new encodings, so both formats
    // are held to the same values.
    const auto bytes = columnar::ipc::write_table_to_string(*table);
    const auto cats_back = std::make_shared<Encoding>();
    const auto keys_back = std::make_shared<Encoding>();
    const ArrowConverter reader(cats_back, keys_back,
                                engine::config::Options());
    columnar::ipc::BufferInputStream in(
        bytes.data(), static_cast<std::int64_t>(bytes.size()));
    check(reader.stream_to_df(&in, "back", roles_back), *cats_back, *keys_back);
  }
}

}  // namespace
