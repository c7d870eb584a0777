// Both programs answer a command with a bad length prefix with one framed
// reply that tells the client how to frame, and go on serving.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framing/Framing.hpp"
#include "monitor/MonitorProcess.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/Framing.hpp"

namespace kelto::test {
namespace {

/// The lengths a client might put in front of a command by mistake: a
/// negative one, one above 1 GiB, and text where the length belongs.
const std::vector<std::string> kBadPrefixes = {
    std::string("\xff\xff\xff\xff", 4),
    std::string("\x7f\xff\xff\xff", 4),
    std::string("{\"ty", 4),
};

/// Sends the prefix and reads the one framed reply before the close.
std::vector<std::string> replies_to(int _port, const std::string& _prefix) {
  Connection conn(_port);
  send_bytes(conn.socket(), _prefix.data(), _prefix.size());
  return conn.recv_all();
}

void expect_refused(const std::vector<std::string>& _replies,
                    const std::string& _prefix) {
  ASSERT_EQ(_replies.size(), 1u) << _prefix;
  EXPECT_NE(_replies[0].find("Refused to receive a string of "),
            std::string::npos)
      << _replies[0];
  EXPECT_NE(_replies[0].find(framing::LENGTH_PREFIX_RULE), std::string::npos)
      << _replies[0];
}

TEST(LengthPrefix, TheMonitorRepliesFramed) {
  monitor::MonitorProcess monitor;
  for (const auto& prefix : kBadPrefixes) {
    expect_refused(replies_to(monitor.tcp_port(), prefix), prefix);
  }
  EXPECT_EQ(monitor.command("isalive", "{}"), std::vector<std::string>{"yes"});
}

TEST(LengthPrefix, TheEngineRepliesFramed) {
  EngineProcess engine;
  for (const auto& prefix : kBadPrefixes) {
    expect_refused(replies_to(engine.port(), prefix), prefix);
  }
  EXPECT_TRUE(request_all(engine.port(), *make_cmd("is_alive", "")).empty());
  EXPECT_TRUE(engine.running());
}

}  // namespace
}  // namespace kelto::test
