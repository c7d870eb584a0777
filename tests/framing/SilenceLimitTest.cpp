// The limit of silence: a peer that keeps sending is read however long its
// frame takes; one that stops is given up on once it has been silent for
// the limit; the socket's own time-out is back afterwards.

#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "framing/Framing.hpp"
#include "support/SocketPair.hpp"

namespace {

using kelto::test::SocketPair;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// Sends the string framed, 100 bytes every 50 ms, up to _upto bytes of
/// the frame.
void trickle(Poco::Net::StreamSocket& _socket, const std::string& _text,
             const std::size_t _upto) {
  std::string frame(4, '\0');
  const auto n = static_cast<std::uint32_t>(_text.size());
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>(n >> (24 - 8 * i));
  frame += _text;
  for (std::size_t pos = 0; pos < _upto; pos += 100) {
    framing::write_all(_socket, frame.data() + pos,
                       std::min<std::size_t>(100, _upto - pos));
    std::this_thread::sleep_for(50ms);
  }
}

TEST(SilenceLimit, APeerThatKeepsSendingIsReadHoweverLongTheFrameTakes) {
  SocketPair p;
  const std::string text(2000, 'x');  // 20 pieces: about 1 s
  std::thread sender([&] { trickle(p.a, text, text.size() + 4); });
  const auto start = Clock::now();
  std::string got;
  {
    const framing::SilenceLimit silence(p.b, 300ms);
    got = framing::recv_string(p.b);
  }
  sender.join();
  EXPECT_EQ(got, text);
  EXPECT_GT(Clock::now() - start, 600ms);
  EXPECT_EQ(p.b.getReceiveTimeout(), Poco::Timespan(10, 0));
}

TEST(SilenceLimit, APeerThatStopsIsGivenUpOnOnceSilentForTheLimit) {
  SocketPair p;
  const std::string text(2000, 'x');
  trickle(p.a, text, 1000);  // half of the frame, then nothing
  const auto start = Clock::now();
  {
    const framing::SilenceLimit silence(p.b, 300ms);
    EXPECT_THROW(framing::recv_string(p.b), framing::TimeoutError);
  }
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 3s);
  EXPECT_EQ(p.b.getReceiveTimeout(), Poco::Timespan(10, 0));
}

}  // namespace
