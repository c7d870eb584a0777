// Conversions of the Arrow handler between Arrow arrays and engine columns,
// and the array maker, in process.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "columnar/Builder.hpp"
#include "columnar/ipc/Writer.hpp"
#include "engine/dataio/ArrayMaker.hpp"
#include "engine/handlers/ArrowHandler.hpp"

namespace {

using namespace columnar;
using engine::dataio::ArrayMaker;
using engine::handlers::ArrowHandler;

// Each call makes two new encodings and default options, so no category codes carry over from one
// test to the next.
ArrowHandler handler() {
  return ArrowHandler(fct::Ref<engine::containers::Encoding>::make(),
                      fct::Ref<engine::containers::Encoding>::make(),
                      engine::config::Options());
}

// Builds a two-row array holding _v in row 0 and a null in row 1. T is the storage type and _type
// the logical one, so int32_t with date32() counts days and uint16_t with float16() carries the
// raw bits of a half.
template <class T, class B = NumericBuilder<T>>
ArrayPtr one(TypePtr _type, T _v) {
  B b(_type);
  b.append(_v);
  b.append_null();
  return b.finish();
}

// A null is given a visible text of its own, so a failed comparison prints "<null>" and the test
// never asks a null string for its characters.
std::string str(const strings::String& _s) {
  return _s.is_null() ? "<null>" : _s.str();
}

// Each case is converted twice from the same array, once to floats and once to strings. Row 0 must
// equal the expected value exactly and row 1 must come out as the missing value of the target.
TEST(ArrowConversion, FloatAndStringTargetsOfEveryAcceptedType) {
  struct Case {
    ArrayPtr array;
    double as_float;
    std::string as_string;
  };
  // one() passes a type to its builder, while these two builders are constructed without one, so
  // the value and the null are appended by hand in the same order.
  StringBuilder sb;
  sb.append(" 12.5 ");
  sb.append_null();
  BooleanBuilder bb;
  bb.append(true);
  bb.append_null();
  // Time types become seconds: 1500 ms is 1.5 and day 1 is 86400. Durations are not scaled, so
  // 1500 ms stays 1500. The half 0x3c00 has exponent 15, equal to the bias, and no fraction, hence
  // 1.0. The largest uint64 rounds up to 2^64 as a double, but its string keeps the exact digits.
  // The text " 12.5 " parses despite its spaces, and the string column keeps them.
  const std::vector<Case> cases = {
      {one<int64_t>(timestamp(TimeUnit::MILLI), 1500), 1.5,
       "1970-01-01 00:00:01.500000"},
      {one<int64_t>(timestamp(TimeUnit::NANO), 1500000000), 1.5,
       "1970-01-01 00:00:01.500000"},
      {one<int32_t>(date32(), 1), 86400.0, "1970-01-02"},
      {one<int64_t>(date64(), 86400000), 86400.0, "1970-01-02"},
      {one<int32_t>(time32(TimeUnit::MILLI), 1500), 1.5,
       "1970-01-01 00:00:01.500000"},
      {one<uint16_t>(float16(), 0x3c00), 1.0, "1"},
      {one<uint64_t>(uint64(), std::numeric_limits<uint64_t>::max()),
       18446744073709551616.0, "18446744073709551615"},
      {one<int64_t>(duration(TimeUnit::MILLI), 1500), 1500.0, "1500"},
      {one<int8_t>(int8(), -7), -7.0, "-7"},
      {one<double>(float64(), 0.1), 0.1, "0.1"},
      {sb.finish(), 12.5, " 12.5 "},
      {bb.finish(), 1.0, "true"},
  };
  const auto h = handler();
  for (const auto& c : cases) {
    // The assertions below are shared by the whole loop, so the type name is what tells a failing
    // case from the others.
    SCOPED_TRACE(c.array->type()->to_string());
    const auto f = h.write_to_float_column(c.array, "f");
    EXPECT_EQ(f(0), c.as_float);
    // NaN is unequal to itself, so a missing float has to be tested with isnan and not with
    // EXPECT_EQ.
    EXPECT_TRUE(std::isnan(f(1)));
    const auto s = h.write_to_string_column(c.array, "f");
    EXPECT_EQ(str(s(0)), c.as_string);
    EXPECT_TRUE(s(1).is_null());
  }
}

TEST(ArrowConversion, TextThatIsNoNumberGivesNaN) {
  StringBuilder sb;
  // No null is appended, so each NaN below comes from reading the text. The boolean words count as
  // numbers in any of the spellings used here ("TRUE" gives 1, "False" gives 0), and a date is
  // neither turned into a time stamp nor cut down to its leading 2021.
  for (const char* s : {"abc", "nan", "", "TRUE", "False", "2021-01-05"})
    sb.append(s);
  const auto f = handler().write_to_float_column(sb.finish(), "s");
  EXPECT_TRUE(std::isnan(f(0)));
  EXPECT_TRUE(std::isnan(f(1)));
  EXPECT_TRUE(std::isnan(f(2)));
  EXPECT_EQ(f(3), 1.0);
  EXPECT_EQ(f(4), 0.0);
  EXPECT_TRUE(std::isnan(f(5)));
}

TEST(ArrowConversion, UnsupportedTypesAreNamed) {
  const auto h = handler();
  // The zone is what makes this type unsupported: time stamps without one are accepted in the
  // first test. The message says just "timestamp", without unit or zone.
  auto tz = one<int64_t>(timestamp(TimeUnit::SECOND, "UTC"), 1);
  // The inner catch checks the message and the outer macro the exception type. The rethrow is
  // needed because EXPECT_THROW would otherwise see a block that ends normally.
  EXPECT_THROW(
      {
        try {
          h.write_to_float_column(tz, "ts");
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(),
                       "Unsupported field type for field 'ts': timestamp.");
          throw;
        }
      },
      std::runtime_error);
  // A dictionary of unsupported values names the field "dictionary".
  auto values = std::make_shared<const Array>(struct_({}), 1, 0,
                                              std::vector<BufferPtr>{nullptr});
  // A dictionary array is made in two steps. The builder gives an array of the dictionary type
  // with the indices, and a second Array then reuses those buffers and attaches the values as its
  // last argument.
  Int32Builder idx(dictionary(int32(), struct_({})));
  idx.append(0);
  auto plain = idx.finish();
  auto dict = std::make_shared<const Array>(
      plain->type(), 1, 0, plain->buffers(), std::vector<ArrayPtr>{}, values);
  try {
    h.write_to_string_column(dict, "d");
    // Reached when nothing was thrown. Without it the catch block would be skipped and the test
    // would pass with no check made.
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Unsupported field type for field 'dictionary': struct.");
  }
}

TEST(ArrowConversion, DictionaryNullIndexAndChunkedColumns) {
  StringBuilder values;
  values.append("red");
  values.append("blue");
  // The indices 1, null, 0 run against the order of the values, so a conversion that copied the
  // values in sequence would give "red" first and fail.
  Int32Builder idx(dictionary(int32(), utf8()));
  idx.append(1);
  idx.append_null();
  idx.append(0);
  auto plain = idx.finish();
  // Length 3 and null count 1 are stated by hand and must agree with the indices appended above.
  auto dict =
      std::make_shared<const Array>(plain->type(), 3, 1, plain->buffers(),
                                    std::vector<ArrayPtr>{}, values.finish());
  const auto h = handler();
  // The same array serves as both chunks, which gives the rows blue, null, red, blue, null, red.
  // Row 5 therefore proves that the second chunk is appended after the first.
  auto chunked =
      std::make_shared<const ChunkedArray>(std::vector<ArrayPtr>{dict, dict});
  const auto col = h.to_column<strings::String>(nullptr, "c", chunked);
  ASSERT_EQ(col.nrows(), 6u);
  EXPECT_EQ(col.name(), "c");
  EXPECT_EQ(str(col[0]), "blue");
  EXPECT_TRUE(col[1].is_null());
  EXPECT_EQ(str(col[5]), "red");

  // With no chunk to take a type from, the chunked array has to be told its type. The result is a
  // column without rows that still carries its name.
  const auto empty = h.to_column<double>(
      nullptr, "e",
      std::make_shared<const ChunkedArray>(std::vector<ArrayPtr>{}, float64()));
  EXPECT_EQ(empty.nrows(), 0u);
  EXPECT_EQ(empty.name(), "e");
  try {
    // A null column pointer stands for a column that was not found, and the error has to name it.
    h.to_column<double>(nullptr, "gone", nullptr);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Column 'gone' not found!");
  }
}

TEST(ArrayMakerTest, ChunksNullsTextAndTimeStamps) {
  // One value more than the chunk length of 100000 forces a second chunk with a single row. The
  // NaN at index 5 has to become a null in the first chunk.
  std::vector<double> v(100001, 1.0);
  v[5] = std::nan("");
  auto a = ArrayMaker::make_float_array(v.data(), v.data() + v.size());
  ASSERT_EQ(a->num_chunks(), 2);
  EXPECT_EQ(a->chunk(0)->length(), 100000);
  EXPECT_EQ(a->chunk(1)->length(), 1);
  EXPECT_TRUE(a->chunk(0)->is_null(5));
  // An empty range still gives one chunk, so chunk(0) exists even without rows.
  EXPECT_EQ(ArrayMaker::make_float_array(v.data(), v.data())->num_chunks(), 1);

  // The last text starts with the byte 0xff, which can't occur in UTF-8. Its literal is split in
  // two because "\xffa" would be read as one long hex escape.
  const std::vector<std::string> texts = {"",
                                          "NULL",
                                          "nan",
                                          "None",
                                          "null",
                                          "N/A",
                                          "a\tb",
                                          " ",
                                          "Zürich",
                                          std::string("\xff"
                                                      "a",
                                                      2)};
  auto s = ArrayMaker::make_string_array(texts.begin(), texts.end());
  const auto& c = *s->chunk(0);
  // Every text is a text, the empty text and the null words included.
  EXPECT_EQ(c.null_count(), 0);
  EXPECT_EQ(c.binary_value(0), "");
  EXPECT_EQ(c.binary_value(1), "NULL");
  EXPECT_EQ(c.binary_value(2), "nan");
  EXPECT_EQ(c.binary_value(3), "None");
  EXPECT_EQ(c.binary_value(4), "null");
  EXPECT_EQ(c.binary_value(5), "N/A");
  EXPECT_EQ(c.binary_value(6), "a\tb");
  EXPECT_EQ(c.binary_value(7), " ");
  EXPECT_EQ(c.binary_value(8), "Zürich");
  // The invalid byte is replaced by U+FFFD, which is EF BF BD in UTF-8, and the valid "a" after it
  // is kept.
  EXPECT_EQ(c.binary_value(9),
            "\xef\xbf\xbd"
            "a");
  // Only the null value is a null.
  const std::vector<strings::String> values = {strings::String("NULL"),
                                               strings::String()};
  const auto nulls =
      ArrayMaker::make_string_array(values.begin(), values.end());
  // The word "NULL" held in a strings::String stays a text; the default-constructed String beside
  // it is the null.
  EXPECT_FALSE(nulls->chunk(0)->is_null(0));
  EXPECT_TRUE(nulls->chunk(0)->is_null(1));

  // Seconds become nanoseconds by rounding, not truncation: 0.0000000004 s is 0.4 ns and gives 0,
  // while 1.9999999999 s is 1999999999.9 ns and gives 2000000000.
  const std::vector<double> ts = {
      1.5, -0.5, 0.0000000004, 1.9999999999, 1600000000.123, NAN, 1e300};
  auto t = ArrayMaker::make_time_stamp_array(ts.begin(), ts.end());
  const auto& tc = *t->chunk(0);
  EXPECT_EQ(tc.values<int64_t>()[0], 1500000000);
  EXPECT_EQ(tc.values<int64_t>()[1], -500000000);
  EXPECT_EQ(tc.values<int64_t>()[2], 0);
  EXPECT_EQ(tc.values<int64_t>()[3], 2000000000);
  // Doubles near 1.6e18 lie 256 apart and this count is no multiple of 256, so a plain
  // multiplication by 1e9 in double arithmetic could not produce it.
  EXPECT_EQ(tc.values<int64_t>()[4], 1600000000123000000);
  EXPECT_TRUE(tc.is_null(5));
  // An int64 of nanoseconds ends near 9.22e9 seconds, so 1e300 has no value and becomes a null, as
  // NaN does.
  EXPECT_TRUE(tc.is_null(6));
}

TEST(ArrayMakerTest,
     FloatViewsGiveTheStreamOfCopiesAndTimeStampsTheirNanoseconds) {
  // Chunks with and without NaN, a partial last bitmap byte, the empty range.
  std::vector<double> v(200013);
  // The 200013 rows split into chunks of 100000, 100000 and 13. As 13 is no multiple of 8, the
  // last chunk would end inside a bitmap byte.
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<double>(i) * 0.25 - 7.0;
  v[100003] = std::nan("");
  // Infinity is a value and not a missing one, so the last chunk is expected to have no nulls.
  v[200012] = -std::numeric_limits<double>::infinity();
  std::vector<double> ts = {1.5,          -0.5,           0.0000000004,
                            1.9999999999, 1600000000.123, NAN,
                            1e300,        -9.3e9,         5e-320};
  for (int i = 0; i < 20; ++i) ts.push_back(1577836800.0 + i * 0.001);
  // The view borrows the memory at p, and this shared copy is what keeps it alive. The copying
  // function is fed from v instead, so the two sides read separate buffers.
  const auto owner = std::make_shared<std::vector<double>>(v);
  const double* p = owner->data();

  // Comparing serialized streams covers schema, chunk layout, null bitmaps and values in one step,
  // wherever the buffers lie in memory.
  const auto stream_of = [](const std::shared_ptr<const ChunkedArray>& _a) {
    auto schema = std::make_shared<const Schema>(
        std::vector<FieldPtr>{field("x", _a->type())});
    return ipc::write_table_to_string(Table(schema, {_a}, _a->length()));
  };
  // The sizes are the empty range, nine rows (one more than a bitmap byte holds) and the full
  // three chunks with the NaN.
  for (const std::size_t n : {std::size_t(0), std::size_t(9), v.size()}) {
    // Compared as booleans: a difference would print megabytes.
    const bool same =
        stream_of(ArrayMaker::make_float_array_view(p, p + n, owner)) ==
        stream_of(ArrayMaker::make_float_array(v.data(), v.data() + n));
    EXPECT_TRUE(same) << n;
  }
  const auto t =
      ArrayMaker::make_time_stamp_array(ts.data(), ts.data() + ts.size());
  ASSERT_EQ(t->num_chunks(), 1);
  const auto& tc = *t->chunk(0);
  // The array must agree with the single-value function row by row. A null row also has to hold 0
  // in its value slot, so the buffer content is fixed even where it is not read.
  for (std::size_t i = 0; i < ts.size(); ++i) {
    const auto ns = ArrayMaker::seconds_to_nanoseconds(ts[i]);
    const auto row = static_cast<int64_t>(i);
    EXPECT_EQ(tc.is_null(row), !ns.has_value()) << i;
    EXPECT_EQ(tc.values<int64_t>()[i], ns.value_or(0)) << i;
  }
  // The nulls are NAN, 1e300 and -9.3e9; the last lies below the int64 limit of about -9.22e9
  // seconds. The tiny 5e-320 is no null and rounds to 0.
  EXPECT_EQ(tc.null_count(), 3);
  EXPECT_EQ(ArrayMaker::seconds_to_nanoseconds(5e-320), 0);
  EXPECT_EQ(ArrayMaker::seconds_to_nanoseconds(-9.19e9), -9190000000000000000);

  // The view keeps the values in place and gives a bitmap only to the chunk
  // with a NaN.
  const auto view = ArrayMaker::make_float_array_view(p, p + v.size(), owner);
  ASSERT_EQ(view->num_chunks(), 3);
  // In the Arrow layout buffer 0 is the validity bitmap and buffer 1 the values. A missing bitmap
  // means that every row is valid.
  EXPECT_EQ(view->chunk(0)->buffer(0), nullptr);
  EXPECT_EQ(view->chunk(0)->null_count(), 0);
  EXPECT_EQ(view->chunk(1)->null_count(), 1);
  // Index 100003 of the whole range is row 3 of the second chunk.
  EXPECT_TRUE(view->chunk(1)->is_null(3));
  EXPECT_EQ(view->chunk(2)->buffer(0), nullptr);
  // Equal addresses prove that even the chunk with a NaN points into the owner's memory and was
  // not copied.
  EXPECT_EQ(view->chunk(1)->buffer(1)->data(),
            reinterpret_cast<const std::uint8_t*>(p + 100000));
}

}  // namespace

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

namespace {

TEST(ArrowSocketStreams, PositionsCountTheBytesAndEveryByteArrives) {
  // Port 0 lets the system pick a free port, which server.address() then reports. The connection
  // completes in the listen queue, so one thread can connect first and accept afterwards.
  Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
  Poco::Net::StreamSocket client(server.address());
  Poco::Net::StreamSocket peer = server.acceptConnection();

  engine::handlers::ArrowSocketOutputStream out(&client);
  EXPECT_EQ(out.tell(), 0);
  const std::string a(8, 'a');
  const std::string b(100, 'b');
  out.write(a.data(), 8);
  out.write(b.data(), 100);
  // The position counts what write() was given, 8 + 100 bytes, and is already right before the
  // flush.
  EXPECT_EQ(out.tell(), 108);
  out.flush();

  engine::handlers::ArrowSocketInputStream in(&peer);
  std::string got(108, '\0');
  // One read spans both writes, since TCP keeps no message borders. The 108 bytes are few enough
  // for the socket buffers, so writing before anyone reads does not block.
  in.read(got.data(), 108);
  EXPECT_EQ(in.tell(), 108);
  EXPECT_EQ(got, a + b);

  // A peer that closes before all bytes arrived is a broken pipe.
  client.shutdownSend();
  char c = 0;
  try {
    // All 108 bytes have been taken and the sending side is shut, so this receive meets the end of
    // the stream instead of waiting.
    in.read(&c, 1);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Broken pipe while attempting to receive data.");
  }
}

}  // namespace
