// The shared framing library on a real loopback connection: the bytes on
// the wire, the limits checked before allocation, and a peer that goes.

#include "framing/Framing.hpp"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/SocketPair.hpp"

namespace {

using kelto::test::SocketPair;

TEST(Framing, StringsAndNumbersAreBigEndian) {
  SocketPair p;
  framing::send_string(p.a, "abc");
  EXPECT_EQ(p.bytes(7), std::string("\0\0\0\3abc", 7));
  framing::send_number<std::int32_t>(p.a, -2);
  EXPECT_EQ(p.bytes(4), std::string("\xff\xff\xff\xfe", 4));
  const double values[] = {1.0, -2.0};
  framing::send_numbers<double>(p.a, values, sizeof(values));
  EXPECT_EQ(p.bytes(16), std::string("\x3f\xf0\0\0\0\0\0\0"
                                     "\xc0\0\0\0\0\0\0\0",
                                     16));
  // The caller's numbers are left in host order.
  EXPECT_EQ(values[0], 1.0);
}

TEST(Framing, LargeDataRoundTripsWhateverThePieces) {
  SocketPair p;
  std::string text(3 * framing::CHUNK_SIZE + 17, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char>(i * 13);
  }
  std::vector<std::uint64_t> numbers(5000);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    numbers[i] = 0x0102030405060708ull * i;
  }
  // Longer than what goes out in one write with its length.
  const std::string longer(70000, 'y');
  std::thread sender([&] {
    framing::send_string(p.a, text);
    framing::send_string(p.a, longer);
    framing::send_numbers(p.a, numbers.data(), numbers.size() * 8);
  });
  EXPECT_EQ(framing::recv_string(p.b), text);
  EXPECT_TRUE(framing::recv_string(p.b) == longer);
  std::vector<std::uint64_t> back(numbers.size());
  framing::recv_numbers(p.b, back.data(), back.size() * 8);
  sender.join();
  EXPECT_EQ(back, numbers);
}

TEST(Framing, BadLengthsAreRefusedBeforeAllocation) {
  struct Case {
    std::int32_t len;
    bool as_json_text;
  };
  for (const auto& c : std::vector<Case>{{-1, false},
                                         {-2147483647 - 1, false},
                                         {(1 << 30) + 1, false},
                                         {2147483647, false},
                                         {-1, true},
                                         {2147483647, true}}) {
    SocketPair p;
    framing::send_number<std::int32_t>(p.a, c.len);
    const std::string expected =
        "Refused to receive a string of " + std::to_string(c.len) +
        " bytes: the length must lie between 0 and 1073741824." +
        (c.as_json_text ? std::string(" ") + framing::LENGTH_PREFIX_RULE : "");
    try {
      c.as_json_text ? framing::recv_json_text(p.b) : framing::recv_string(p.b);
      ADD_FAILURE() << c.len;
    } catch (const framing::LengthError& e) {
      EXPECT_EQ(e.what(), expected);
    }
  }
  EXPECT_STREQ(framing::LENGTH_PREFIX_RULE,
               "A 4-byte big-endian length must precede each JSON text.");
}

TEST(Framing, APeerThatGoesEarly) {
  {
    // The largest accepted length announced, three bytes sent: an error
    // once the peer has gone, not a 1 GiB allocation.
    SocketPair p;
    framing::send_number<std::int32_t>(p.a, 1 << 30);
    framing::write_all(p.a, "abc", 3);
    p.a.close();
    EXPECT_THROW(framing::recv_string(p.b), std::runtime_error);
  }
  {
    // A clean close before the first byte is no string; within the length
    // it is an error.
    SocketPair p;
    framing::send_string(p.a, "x");
    framing::write_all(p.a, "\0\0", 2);
    p.a.close();
    EXPECT_EQ(framing::try_recv_string(p.b), std::optional<std::string>("x"));
    EXPECT_THROW(framing::try_recv_string(p.b), std::runtime_error);
    EXPECT_EQ(framing::try_recv_string(p.b), std::nullopt);
  }
}

}  // namespace
