// The engine's framing, checked byte for byte against the wire format and
// against the test support's independent client side.

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/communication/Receiver.hpp"
#include "engine/communication/Sender.hpp"
#include "support/Framing.hpp"
#include "support/SocketPair.hpp"

namespace {

using engine::communication::Receiver;
using engine::communication::Sender;

using kelto::test::SocketPair;

using Bytes = std::vector<unsigned char>;

// A string travels as a four-byte length, highest byte first, followed by its bytes without a
// terminator. "abc" therefore takes 4 + 3 = 7 bytes, and an empty string is the four zero bytes
// alone.
TEST(Framing, StringBytes) {
  SocketPair p;
  Sender::send_string("", &p.a);
  EXPECT_EQ(p.unsigned_bytes(4), (Bytes{0, 0, 0, 0}));
  Sender::send_string("abc", &p.a);
  EXPECT_EQ(p.unsigned_bytes(7), (Bytes{0, 0, 0, 3, 0x61, 0x62, 0x63}));
}

TEST(Framing, NumberBytes) {
  SocketPair p;
  const int ints[] = {1, 2};
  // The first argument counts bytes, not elements: two ints of four bytes make 8.
  Sender::send<int>(8, ints, &p.a);
  EXPECT_EQ(p.unsigned_bytes(8), (Bytes{0, 0, 0, 1, 0, 0, 0, 2}));
  const double one = 1.0;
  Sender::send<double>(8, &one, &p.a);
  EXPECT_EQ(p.unsigned_bytes(8), (Bytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
  // Every byte differs, so any mix-up in the byte order shows in the comparison.
  const unsigned long big = 0x0102030405060708ul;
  Sender::send<unsigned long>(8, &big, &p.a);
  EXPECT_EQ(p.unsigned_bytes(8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  // The caller's data is left as it was.
  EXPECT_EQ(ints[0], 1);
  EXPECT_EQ(one, 1.0);
}

TEST(Framing, ReceiveNumbers) {
  SocketPair p;
  kelto::test::send_int32_array(p.b, {1, 2, -3});
  int target[3] = {};
  // Twelve bytes are three ints of four bytes. The negative value shows that the sign survives the
  // change of byte order.
  Receiver::recv<int>(12, &p.a, target);
  EXPECT_EQ(target[0], 1);
  EXPECT_EQ(target[1], 2);
  EXPECT_EQ(target[2], -3);
}

TEST(Framing, LargeTransfersRoundTrip) {
  SocketPair p;
  // 10000 bytes move in pieces of 4096, 4096 and 1808; the receiver sees
  // the same bytes whatever the pieces.
  std::string text(10000, '\0');
  // Since 7 is odd, any 256 neighbouring positions take on all 256 byte values. Zero is among
  // them, so text cut at a zero byte would fail the comparison.
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char>(i * 7);
  }
  std::vector<double> doubles(5000);
  for (std::size_t i = 0; i < doubles.size(); ++i) {
    // Multiples of 0.5 in this range are exact in binary, so the vectors can be compared with
    // plain equality.
    doubles[i] = static_cast<double>(i) * 0.5 - 3.0;
  }
  // The two sends put 4 + 10000 + 40000 bytes on the socket, which may be more than its buffers
  // hold. Sending from the reading thread could then block for good.
  std::thread sender([&] {
    Sender::send_string(text, &p.a);
    Sender::send<double>(doubles.size() * 8, doubles.data(), &p.a);
  });
  EXPECT_EQ(Receiver::recv_string(&p.b), text);
  EXPECT_EQ(kelto::test::recv_double_array(p.b, doubles.size()), doubles);
  // The thread holds references to the locals, so it must end before they go out of scope.
  sender.join();
}

TEST(Framing, CategoricalColumn) {
  SocketPair p;
  Sender::send_categorical_column({"a", "bc"}, &p.a);
  // The header is an eight-byte length. The 13 is 1 byte for "a", 10 for the separator and 2 for
  // "bc".
  const auto bytes = p.unsigned_bytes(8 + 13);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8),
            (Bytes{0, 0, 0, 0, 0, 0, 0, 13}));
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.end()), "a$KELTO_SEPbc");
  // A column with one empty string and a column with no rows give the same eight zero bytes, so
  // the frame alone doesn't tell them apart.
  for (const auto& col : std::vector<std::vector<std::string>>{{""}, {}}) {
    Sender::send_categorical_column(col, &p.a);
    EXPECT_EQ(p.unsigned_bytes(8), (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
  }
  // The empty string in the middle shows as two separators in a row and must come back as a row of
  // its own.
  Sender::send_categorical_column({"x", "", "yz"}, &p.a);
  EXPECT_EQ(kelto::test::recv_string_column(p.b),
            (std::vector<std::string>{"x", "", "yz"}));
}

// The two accessors are all that send_column needs from a column type.
struct FakeColumn {
  std::vector<double> values;
  const double* data() const { return values.data(); }
  std::size_t nrows() const { return values.size(); }
};

TEST(Framing, FloatColumn) {
  SocketPair p;
  Sender::send_column(FakeColumn{{1.0, 2.5, -3.0}}, &p.a);
  const auto head = p.unsigned_bytes(8);
  // The header gives the shape as two four-byte ints, 3 rows and 1 column, and the values follow.
  EXPECT_EQ(head, (Bytes{0, 0, 0, 3, 0, 0, 0, 1}));
  EXPECT_EQ(kelto::test::recv_double_array(p.b, 3),
            (std::vector<double>{1.0, 2.5, -3.0}));
}

TEST(Framing, Features) {
  SocketPair p;
  // Three features of 2 rows: row 0 of all features, then row 1.
  const std::vector<std::vector<double>> small = {{1, 2}, {3, 4}, {5, 6}};
  Sender::send_features(small, &p.a);
  // The shape is sent as rows, then columns, although the input is indexed by feature first.
  EXPECT_EQ(kelto::test::recv_int32_array(p.b, 2),
            (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(kelto::test::recv_double_array(p.b, 6),
            (std::vector<double>{1, 3, 5, 2, 4, 6}));

  // 20000 values: pieces of 16384 and 3616 values, the same bytes as one.
  std::vector<std::vector<double>> wide(4, std::vector<double>(5000));
  for (std::size_t f = 0; f < 4; ++f) {
    for (std::size_t r = 0; r < 5000; ++r) {
      // The value encodes its own place: feature 2, row 997 holds 200997, so a swapped or shifted
      // value is noticed.
      wide[f][r] = static_cast<double>(f * 100000 + r);
    }
  }
  std::thread sender([&] { Sender::send_features(wide, &p.a); });
  const auto rows = kelto::test::recv_features(p.b);
  sender.join();
  ASSERT_EQ(rows.size(), 5000u);
  // The step samples rows 0, 997, 1994, 2991, 3988 and 4985. The last one starts at value 4985 * 4
  // = 19940 and so lies in the second piece.
  for (std::size_t r = 0; r < 5000; r += 997) {
    for (std::size_t f = 0; f < 4; ++f) {
      EXPECT_EQ(rows[r][f], wide[f][r]);
    }
  }

  Sender::send_features(std::vector<std::vector<double>>{}, &p.a);
  EXPECT_EQ(p.unsigned_bytes(8), (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Framing, RefusedLengths) {
  // The limit is 1 << 30 = 1073741824. The lengths lie just below zero, just above the limit and
  // at the largest 32-bit value.
  for (const std::int32_t len : {-1, (1 << 30) + 1, 2147483647}) {
    SocketPair p;
    // Only the length is sent. The refusal must rest on it alone, because a receiver that went on
    // to read the text would wait for bytes that never come.
    kelto::test::send_int32(p.b, len);
    try {
      Receiver::recv_string(&p.a);
      FAIL() << len;
    } catch (std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "Refused to receive a string of " + std::to_string(len) +
                    " bytes: the length must lie between 0 and 1073741824.");
    }
  }
}

TEST(Framing, PeerClosesEarly) {
  SocketPair p;
  // Ten bytes are announced but three follow, so the receiver still expects seven when the
  // connection ends.
  kelto::test::send_int32(p.b, 10);
  kelto::test::send_bytes(p.b, "abc", 3);
  p.b.close();
  try {
    Receiver::recv_string(&p.a);
    FAIL();
  } catch (std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Broken pipe while attempting to receive data.");
  }
}

TEST(Framing, ParseCommand) {
  // A command must be a JSON object: the array, the empty text and the unfinished object below all
  // throw.
  const auto obj = Receiver::parse_cmd(R"({"type_":"x","name_":"y"})");
  EXPECT_EQ(obj.getValue<std::string>("type_"), "x");
  EXPECT_ANY_THROW(Receiver::parse_cmd("[1]"));
  EXPECT_ANY_THROW(Receiver::parse_cmd(""));
  EXPECT_ANY_THROW(Receiver::parse_cmd("{"));
}

}  // namespace
