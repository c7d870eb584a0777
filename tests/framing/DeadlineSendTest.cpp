// Frames sent by a deadline on a real loopback connection: a peer that
// reads gets the frame whole; a peer that stops reading fails the send by
// the deadline, however long the socket's own time-out, which is kept.

#include "framing/DeadlineSend.hpp"

#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/SocketPair.hpp"

namespace {

using kelto::test::SocketPair;

TEST(DeadlineSend, APeerThatReadsGetsTheFrameWhole) {
  SocketPair p;
  std::string text(5 * framing::CHUNK_SIZE + 3, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char>(i * 7);
  }
  std::thread sender([&] {
    framing::send_string_within(p.a, "log: x", std::chrono::seconds(10));
    framing::send_string_within(p.a, text, std::chrono::seconds(10));
  });
  EXPECT_EQ(framing::recv_string(p.b), "log: x");
  EXPECT_EQ(framing::recv_string(p.b), text);
  sender.join();
}

TEST(DeadlineSend, APeerThatStopsReadingFailsTheSendByTheDeadline) {
  SocketPair p;
  // Far longer than the deadline, and than the test's own bound below.
  p.a.setSendTimeout(Poco::Timespan(600, 0));
  // More than the socket buffers of both ends hold.
  const std::string text(64 << 20, 'x');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(
      framing::send_string_within(p.a, text, std::chrono::milliseconds(300)),
      framing::SendTimeoutError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(p.a.getSendTimeout().totalSeconds(), 600);
  try {
    framing::send_string_within(p.a, text, std::chrono::milliseconds(0));
    ADD_FAILURE() << "a deadline that has passed sent the frame";
  } catch (const framing::TimeoutError& e) {
    EXPECT_STREQ(e.what(), "Timeout while attempting to send data.");
  }
}

}  // namespace
