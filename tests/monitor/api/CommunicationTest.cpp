#include <gtest/gtest.h>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <cmath>
#include <limits>

#include "monitor/api/commands/Commands.hpp"
#include "monitor/api/communication/Communication.hpp"
#include "support/Framing.hpp"

namespace {

namespace comm = monitor::api::communication;

/// Two connected sockets on the loopback interface.
struct SocketPair {
  SocketPair() {
    Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
    a.connect(server.address());
    b = server.acceptConnection();
    b.setReceiveTimeout(Poco::Timespan(10, 0));
    a.setReceiveTimeout(Poco::Timespan(10, 0));
  }
  /// Everything that arrives on b until a is closed.
  std::string drain_b() {
    a.shutdownSend();
    std::string bytes;
    char buf[1024];
    int n = 0;
    while ((n = b.receiveBytes(buf, sizeof(buf))) > 0) {
      bytes.append(buf, static_cast<std::size_t>(n));
    }
    return bytes;
  }
  Poco::Net::StreamSocket a;
  Poco::Net::StreamSocket b;
};

struct Collect : comm::Logger {
  mutable std::vector<std::string> lines;
  void Log(const std::string& msg) const override { lines.push_back(msg); }
};

TEST(Framing, StringFrames) {
  {
    SocketPair p;
    comm::SendString(p.a, "");
    EXPECT_EQ(p.drain_b(), std::string(4, '\0'));
  }
  {
    SocketPair p;
    const std::string text(300, 'x');
    comm::SendString(p.a, text);
    EXPECT_EQ(p.drain_b(), std::string("\x00\x00\x01\x2c", 4) + text);
  }
  {
    SocketPair p;
    kelto::test::send_string(p.a, "héllo");
    EXPECT_EQ(comm::RecvString(p.b), "héllo");
  }
}

TEST(Framing, BadLengthsAreRefused) {
  const std::vector<std::string> heads = {
      std::string("\xff\xff\xff\xff", 4),  // negative
      std::string("\x7f\xff\xff\xff", 4),  // larger than 1 GiB
      std::string("\x00\x00\x00\x10", 4),  // 16 bytes announced, 3 follow
  };
  for (const auto& head : heads) {
    SocketPair p;
    p.a.sendBytes(head.data(), static_cast<int>(head.size()));
    p.a.sendBytes("abc", 3);
    p.a.shutdownSend();
    EXPECT_THROW(comm::RecvString(p.b), std::runtime_error);
  }
  {
    SocketPair p;
    kelto::test::send_int32(p.a, -1);
    kelto::test::send_int32(p.a, 3);
    EXPECT_THROW(comm::RecvArray(p.b), std::runtime_error);
  }
}

TEST(Framing, LogRelaysProgressLinesAndReturnsTheReply) {
  SocketPair p;
  for (const std::string s : {"log: a", "log: ", "log:", "Success!"}) {
    kelto::test::send_string(p.a, s);
  }
  Collect logger;
  EXPECT_EQ(comm::Log(p.b, &logger), "log:");
  EXPECT_EQ(logger.lines, (std::vector<std::string>{"log: a", "log: "}));
  EXPECT_EQ(comm::Log(p.b, nullptr), "Success!");

  SocketPair q;
  kelto::test::send_string(q.a, "log: dropped");
  kelto::test::send_string(q.a, "Found!");
  EXPECT_EQ(comm::Log(q.b, nullptr), "Found!");
}

TEST(Framing, Arrays) {
  {
    SocketPair p;
    const std::string bytes(
        "\x00\x00\x00\x01\x00\x00\x00\x01"
        "\x3f\xf0\x00\x00\x00\x00\x00\x00",
        16);
    p.a.sendBytes(bytes.data(), 16);
    const auto arr = comm::RecvArray(p.b);
    EXPECT_EQ(arr.nrows, 1);
    EXPECT_EQ(arr.ncols, 1);
    EXPECT_EQ(arr.Get(0, 0), 1.0);
  }
  {
    SocketPair p;
    auto arr = comm::NewArray(2, 3);
    arr.Set(1, 2, -2.5);
    comm::SendArray(p.a, arr);
    const auto back = comm::RecvArray(p.b);
    EXPECT_EQ(back.data, arr.data);
    EXPECT_EQ(back.Get(1, 2), -2.5);
  }
  {
    SocketPair p;
    const std::string b = "b", a = "a", e;
    auto arr = comm::NewCategoricalArray(4, 1);
    arr.Set(0, 0, &b);
    arr.Set(1, 0, &a);
    arr.Set(2, 0, &b);
    arr.Set(3, 0, &e);
    comm::SendCategoricalArray(p.a, arr);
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
    auto arr = comm::NewArray(1, 2);
    arr.Set(0, 0, 1.5);
    EXPECT_EQ(arr.MarshalJSON(),
              "{\"data_\":[1.5,0],\"ncols_\":2,\"nrows_\":1}");
    arr.Set(0, 1, std::numeric_limits<double>::quiet_NaN());
    EXPECT_THROW(arr.MarshalJSON(), std::runtime_error);
  }
}

TEST(Framing, InferEnginePort) {
  comm::EnginePort.store(1708);
  EXPECT_EQ(comm::InferEnginePort({}), 1708);
  EXPECT_EQ(comm::InferEnginePort({1999}), 1999);
  try {
    comm::InferEnginePort({1, 2});
    FAIL();
  } catch (const std::runtime_error& ex) {
    EXPECT_STREQ(ex.what(), "You cannot pass more than one port.");
  }
}

TEST(Commands, RecordsOnTheWire) {
  SocketPair p;
  monitor::api::commands::BasicCommand("", "is_alive").Send(p.a);
  EXPECT_EQ(kelto::test::recv_string(p.b),
            "{\"name_\":\"\",\"type_\":\"is_alive\"}");
  monitor::api::commands::BasicTCPCommand("p1", "setproject").Send(p.a);
  EXPECT_EQ(kelto::test::recv_string(p.b),
            "{\"body_\":\"p1\",\"type_\":\"setproject\"}");
}

}  // namespace
