// Tests of communication: string frames; bad lengths are refused; log relays
// progress lines and returns the reply.

#include <gtest/gtest.h>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <cmath>
#include <limits>

#include "monitor/api/commands/Commands.hpp"
#include "monitor/api/communication/Communication.hpp"
#include "support/Framing.hpp"
#include "support/SocketPair.hpp"

namespace {

namespace comm = monitor::api::communication;

using kelto::test::SocketPair;

// Keeps each relayed line. The interface declares log const, so the vector has to be mutable.
struct Collect : comm::Logger {
  mutable std::vector<std::string> lines;
  void log(const std::string& msg) const override { lines.push_back(msg); }
};

// A frame is a four-byte length, highest byte first, followed by that many bytes of text.
TEST(Framing, StringFrames) {
  {
    SocketPair p;
    comm::send_string(p.a, "");
    EXPECT_EQ(p.drain_b(), std::string(4, '\0'));
  }
  {
    SocketPair p;
    const std::string text(300, 'x');
    comm::send_string(p.a, text);
    // 300 is 0x012c. The explicit size 4 is needed because the literal begins with zero bytes,
    // which would otherwise end the string.
    EXPECT_EQ(p.drain_b(), std::string("\x00\x00\x01\x2c", 4) + text);
  }
  // Longer than what goes out in one write with its length.
  {
    SocketPair p;
    const std::string text(70000, 'y');
    comm::send_string(p.a, text);
    // 70000 is 0x00011170. Comparing inside EXPECT_TRUE keeps a failure from printing the whole
    // text.
    EXPECT_TRUE(p.bytes(4) == std::string("\x00\x01\x11\x70", 4));
    EXPECT_TRUE(p.bytes(text.size()) == text);
  }
  {
    SocketPair p;
    // The accented letter takes two bytes in UTF-8, so the length sent has to be 6, a count of
    // bytes and not of letters.
    kelto::test::send_string(p.a, "héllo");
    EXPECT_EQ(comm::recv_string(p.b), "héllo");
  }
}

// A command of several writes (a frame's length, then its text; a stream
// after its command) leaves at once, not after the engine's delayed
// acknowledgement of the first write.
TEST(Framing, ConnectionsToTheEngineSendWithoutDelay) {
  // Port 0 lets the system pick a free one. Nothing accepts the connection: the listening socket's
  // backlog is enough for the connect to succeed.
  Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
  auto socket = comm::create_connection_to_engine(listener.address().port());
  EXPECT_TRUE(socket.getNoDelay());
}

TEST(Framing, BadLengthsAreRefused) {
  const std::vector<std::string> heads = {
      std::string("\xff\xff\xff\xff", 4),  // negative
      std::string("\x7f\xff\xff\xff", 4),  // larger than 1 GiB
      std::string("\x00\x00\x00\x10", 4),  // 16 bytes announced, 3 follow
  };
  for (const auto& head : heads) {
    SocketPair p;
    // Each head is followed by only three bytes and then the end of the stream, so the third case
    // meets a closed connection instead of waiting for the other 13.
    p.a.sendBytes(head.data(), static_cast<int>(head.size()));
    p.a.sendBytes("abc", 3);
    p.a.shutdownSend();
    EXPECT_THROW(comm::recv_string(p.b), std::runtime_error);
  }
  {
    SocketPair p;
    // A row count of -1 with three columns must be refused before any size is computed from it.
    kelto::test::send_int32(p.a, -1);
    kelto::test::send_int32(p.a, 3);
    EXPECT_THROW(comm::recv_array(p.b), std::runtime_error);
  }
}

// log reads frames until one does not begin with "log: ", space included, and returns that one. So
// "log: " with nothing after it is still relayed, while "log:" counts as the reply.
TEST(Framing, LogRelaysProgressLinesAndReturnsTheReply) {
  SocketPair p;
  for (const std::string s : {"log: a", "log: ", "log:", "Success!"}) {
    kelto::test::send_string(p.a, s);
  }
  Collect logger;
  EXPECT_EQ(comm::log(p.b, &logger), "log:");
  EXPECT_EQ(logger.lines, (std::vector<std::string>{"log: a", "log: "}));
  // The second call carries on at the next frame: the first one consumed nothing beyond its reply.
  EXPECT_EQ(comm::log(p.b, nullptr), "Success!");

  SocketPair q;
  kelto::test::send_string(q.a, "log: dropped");
  kelto::test::send_string(q.a, "Found!");
  // Without a logger the progress line is still read and dropped, so the reply is found all the
  // same.
  EXPECT_EQ(comm::log(q.b, nullptr), "Found!");
}

TEST(Framing, Arrays) {
  {
    SocketPair p;
    // One row and one column as four-byte integers, then 1.0 as an eight-byte IEEE double, all
    // highest byte first.
    const std::string bytes(
        "\x00\x00\x00\x01\x00\x00\x00\x01"
        "\x3f\xf0\x00\x00\x00\x00\x00\x00",
        16);
    p.a.sendBytes(bytes.data(), 16);
    const auto arr = comm::recv_array(p.b);
    EXPECT_EQ(arr.nrows_, 1);
    EXPECT_EQ(arr.ncols_, 1);
    EXPECT_EQ(arr.get(0, 0), 1.0);
  }
  {
    SocketPair p;
    auto arr = comm::new_array(2, 3);
    arr.set(1, 2, -2.5);
    comm::send_array(p.a, arr);
    const auto back = comm::recv_array(p.b);
    EXPECT_EQ(back.data_, arr.data_);
    EXPECT_EQ(back.get(1, 2), -2.5);
  }
  {
    SocketPair p;
    // set takes addresses, so the strings are declared ahead of the array and outlive it.
    const std::string b = "b", a = "a", e;
    auto arr = comm::new_categorical_array(4, 1);
    arr.set(0, 0, &b);
    arr.set(1, 0, &a);
    arr.set(2, 0, &b);
    arr.set(3, 0, &e);
    comm::send_categorical_array(p.a, arr);
    // After the shape, 4 by 1, come the codes 0, 1, 0, 2, numbered by first appearance, not
    // alphabetically. Then 3 categories and their total size, 14 bytes: 5 for "b", 5 for "a" and 4
    // for the last, each with its own length. Together 8 + 16 + 8 + 14 = 46.
    const std::string expected(
        "\x00\x00\x00\x04\x00\x00\x00\x01"
        "\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x02"
        "\x00\x00\x00\x03\x00\x00\x00\x0e"
        "\x00\x00\x00\x01"
        "b"
        "\x00\x00\x00\x01"
        "a"
        "\x00\x00\x00\x00",
        46);
    EXPECT_EQ(p.drain_b(), expected);
  }
  {
    auto arr = comm::new_array(1, 2);
    arr.set(0, 0, 1.5);
    // The cell that was not set reads as 0.
    EXPECT_EQ(arr.marshal_json(),
              "{\"data_\":[1.5,0],\"ncols_\":2,\"nrows_\":1}");
    arr.set(0, 1, std::numeric_limits<double>::quiet_NaN());
    // JSON has no way to write NaN, so the array refuses instead of producing invalid text.
    EXPECT_THROW(arr.marshal_json(), std::runtime_error);
  }
}

TEST(Framing, InferEnginePort) {
  // engine_port is shared by the whole process. It is used when the list of ports is empty; a
  // single port given by the caller takes its place, and two are an error.
  comm::engine_port.store(1708);
  EXPECT_EQ(comm::infer_engine_port({}), 1708);
  EXPECT_EQ(comm::infer_engine_port({1999}), 1999);
  try {
    comm::infer_engine_port({1, 2});
    FAIL();
  } catch (const std::runtime_error& ex) {
    EXPECT_STREQ(ex.what(), "You cannot pass more than one port.");
  }
}

// Keys go out in alphabetical order. The first constructor argument lands in name_ for one record
// and in body_ for the other.
TEST(Commands, RecordsOnTheWire) {
  SocketPair p;
  monitor::api::commands::BasicCommand("", "is_alive").send(p.a);
  EXPECT_EQ(kelto::test::recv_string(p.b),
            "{\"name_\":\"\",\"type_\":\"is_alive\"}");
  monitor::api::commands::BasicTCPCommand("p1", "setproject").send(p.a);
  EXPECT_EQ(kelto::test::recv_string(p.b),
            "{\"body_\":\"p1\",\"type_\":\"setproject\"}");
}

}  // namespace
