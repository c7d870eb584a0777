// The monitor against clients that mean harm or send nonsense: other
// sites' pages, oversized and broken bodies, paths that climb out of their
// folders, idle connections and token guessing. A real monitor with the
// stand-in engine, over loopback HTTP and TCP.

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "monitor/HttpClient.hpp"
#include "monitor/MonitorProcess.hpp"

namespace kelto::test::monitor {
namespace {

void write_text(const std::string& _path, const std::string& _text) {
  Poco::File(_path.substr(0, _path.rfind('/'))).createDirectories();
  std::ofstream(_path, std::ios::binary) << _text;
}

bool valid_utf8(const std::string& _s) {
  for (std::size_t i = 0; i < _s.size();) {
    const auto c = static_cast<unsigned char>(_s[i]);
    std::size_t n = 0;
    if (c >= 0x80) {
      if (c >= 0xC2 && c <= 0xDF) {
        n = 1;
      } else if (c >= 0xE0 && c <= 0xEF) {
        n = 2;
      } else if (c >= 0xF0 && c <= 0xF4) {
        n = 3;
      } else {
        return false;
      }
    }
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= _s.size()) return false;
      const auto d = static_cast<unsigned char>(_s[i + k]);
      if (d < 0x80 || d > 0xBF) return false;
    }
    i += n + 1;
  }
  return true;
}

/// A raw loopback connection to a port, for requests sent piece by piece.
class Raw {
 public:
  explicit Raw(int _port) {
    socket_.connect(Poco::Net::SocketAddress("127.0.0.1",
                                             static_cast<Poco::UInt16>(_port)));
  }
  void send(const std::string& _bytes) {
    socket_.sendBytes(_bytes.data(), static_cast<int>(_bytes.size()));
  }
  /// Whether anything (or the end) arrives within the time.
  bool answers_within(std::chrono::milliseconds _wait) {
    return socket_.poll(Poco::Timespan(_wait.count() * 1000),
                        Poco::Net::Socket::SELECT_READ);
  }
  /// Everything until the peer closes, or what came within the time.
  std::string read_all(std::chrono::seconds _wait) {
    socket_.setReceiveTimeout(Poco::Timespan(_wait.count(), 0));
    std::string out;
    char buf[4096];
    try {
      while (true) {
        const int n = socket_.receiveBytes(buf, sizeof(buf));
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
      }
    } catch (const Poco::Exception&) {
      // The time ran out or the peer reset: what came is the answer.
    }
    return out;
  }
  /// Whether the peer closed the connection within the time.
  bool closed_within(std::chrono::seconds _wait) {
    socket_.setReceiveTimeout(Poco::Timespan(_wait.count(), 0));
    char buf[4096];
    try {
      while (true) {
        const int n = socket_.receiveBytes(buf, sizeof(buf));
        if (n <= 0) return true;
      }
    } catch (const Poco::TimeoutException&) {
      return false;
    } catch (const Poco::Exception&) {
      return true;  // reset
    }
  }

 private:
  Poco::Net::StreamSocket socket_;
};

std::string post_head(int _port, const std::string& _target,
                      std::size_t _length) {
  return "POST " + _target +
         " HTTP/1.1\r\nHost: localhost:" + std::to_string(_port) +
         "\r\nContent-Length: " + std::to_string(_length) + "\r\n\r\n";
}

int status_of(const std::string& _answer) {
  if (_answer.rfind("HTTP/1.", 0) != 0 || _answer.size() < 12) return 0;
  return std::stoi(_answer.substr(9, 3));
}

class HostileClients : public ::testing::Test {
 protected:
  void start(MonitorOptions _options = MonitorOptions()) {
    monitor_.reset();
    monitor_ = std::make_unique<MonitorProcess>(std::move(_options));
    port_ = monitor_->http_port();
  }
  /// Starts the project and posts the record of a deployed pipeline
  /// "pipe" with the target "y", as an engine would.
  void start_project(const std::string& _name) {
    const auto replies = monitor_->command("setproject", "\"" + _name + "\"");
    ASSERT_FALSE(replies.empty());
    ASSERT_EQ(replies[0], "Success!") << replies[0];
    ASSERT_EQ(monitor_->command("postpipeline",
                                R"({"name_":"pipe","allow_http_":true,)"
                                R"("targets_":["y"],"peripheral_schema_":[],)"
                                R"("scores_":{"feature_names_":["f1","f2"]}})",
                                _name),
              std::vector<std::string>{"Success!"});
  }

  std::unique_ptr<MonitorProcess> monitor_;
  int port_ = 0;
};

// ---- origins ----

TEST_F(HostileClients, NoFlagOpensStateChangingRoutesToOtherSites) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"-allow-origin=*"},
                                             {"-allow-remote-ips", "-no-login"},
                                             {"-allow-origin=evil.example"}}) {
    MonitorOptions options;
    options.args = args;
    start(options);
    std::string described;
    for (const auto& a : args) described += a + " ";
    for (const std::string route :
         {"/suspendproject/", "/deleteproject/", "/restartproject/",
          "/setproject/", "/shutdown/", "/createnewproject/", "/tosql/"}) {
      for (const Headers& headers : {Headers{{"Origin", "http://evil.example"}},
                                     Headers{{"Sec-Fetch-Site", "cross-site"},
                                             {"Content-Type", "text/plain"}},
                                     Headers{{"Origin", "null"}}}) {
        const auto r = http(port_, "POST", route, headers, "\"p\"");
        EXPECT_EQ(r.status, 403) << described << route << " " << r.body;
      }
    }
    // The page's own site still reaches them.
    EXPECT_NE(http(port_, "POST", "/suspendproject/",
                   {{"Origin", "http://localhost:" + std::to_string(port_)}},
                   "\"nosuch\"")
                  .status,
              403);
    EXPECT_EQ(http(port_, "GET", "/isalive/").status, 200) << described;
  }
}

TEST_F(HostileClients, EndpointsRefuseOtherSitesUnlessTheOriginIsAllowed) {
  start();
  const std::string body = "{\"population\":{\"x\":[1]}}";
  for (const Headers& headers : {Headers{{"Origin", "http://evil.example"},
                                         {"Content-Type", "text/plain"}},
                                 Headers{{"Sec-Fetch-Site", "cross-site"},
                                         {"Content-Type", "text/plain"}}}) {
    for (const std::string route : {"/predict/p/x", "/transform/p/x"}) {
      EXPECT_EQ(http(port_, "POST", route, headers, body).status, 403) << route;
    }
  }
  // Programs send no Origin: they reach the route (which finds no project).
  EXPECT_EQ(http(port_, "POST", "/predict/p/x", {}, body).body,
            "No project called 'p' is currently running.");

  MonitorOptions allowed;
  allowed.args = {"-allow-origin=app.example:3000"};
  start(allowed);
  EXPECT_EQ(http(port_, "POST", "/predict/p/x",
                 {{"Origin", "http://app.example:3000"}}, body)
                .status,
            500);
  EXPECT_EQ(http(port_, "POST", "/predict/p/x",
                 {{"Origin", "http://evil.example"}}, body)
                .status,
            403);
}

// ---- bodies ----

TEST_F(HostileClients, EndpointsCheckThePathBeforeReadingTheBody) {
  start();
  // The headers announce 32 MiB and nothing follows: the answer comes all
  // the same.
  Raw raw(port_);
  raw.send(post_head(port_, "/predict/nope/pipe", std::size_t{32} << 20));
  const auto answer = raw.read_all(std::chrono::seconds(20));
  EXPECT_EQ(status_of(answer), 500) << answer;
  EXPECT_NE(answer.find("No project called 'nope' is currently running."),
            std::string::npos)
      << answer;
}

TEST_F(HostileClients, BodiesAboveTheLimitAreRefusedWith413) {
  MonitorOptions options;
  options.monitor_settings = "\"maxRequestBody\": 1000";
  start(options);
  start_project("p");
  // Announced too long: refused before a byte is read.
  {
    Raw raw(port_);
    raw.send(post_head(port_, "/predict/p/pipe", 1001));
    EXPECT_EQ(status_of(raw.read_all(std::chrono::seconds(20))), 413);
  }
  // Sent in chunks of no announced length: refused once past the limit.
  {
    Raw raw(port_);
    const std::string chunk(600, ' ');
    raw.send("POST /deletepipeline/p HTTP/1.1\r\nHost: localhost:" +
             std::to_string(port_) +
             "\r\nTransfer-Encoding: chunked\r\n\r\n258\r\n" + chunk +
             "\r\n258\r\n" + chunk + "\r\n0\r\n\r\n");
    EXPECT_EQ(status_of(raw.read_all(std::chrono::seconds(20))), 413);
  }
  // At the limit the body is read (and is no JSON object here).
  const auto at_limit =
      http(port_, "POST", "/deletepipeline/p", {}, std::string(1000, ' '));
  EXPECT_EQ(at_limit.status, 500) << at_limit.body;
}

TEST_F(HostileClients, ContentLengthsThatAreNoNumberOfBytesAreAnswered400) {
  start();
  start_project("p");
  // Each is answered 400, saying what is wrong, and its connection closes;
  // the monitor serves the next request as before.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"POST /deletepipeline/p", "abc"},
      {"POST /predict/p/pipe", "12abc"},
      {"POST /deletepipeline/p", "99999999999999999999999"},
      {"POST /deletepipeline/p", "-5"},
      {"GET /", "abc"},
  };
  for (const auto& [request, length] : cases) {
    Raw raw(port_);
    raw.send(request + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) +
             "\r\nContent-Length: " + length + "\r\n\r\n{}");
    const auto answer = raw.read_all(std::chrono::seconds(20));
    EXPECT_EQ(status_of(answer), 400)
        << request << ", " << length << ": " << answer;
    EXPECT_NE(answer.find("Bad request: the Content-Length header must be a "
                          "number of bytes, 0 or more."),
              std::string::npos)
        << answer;
  }
  EXPECT_EQ(http(port_, "POST", "/deletepipeline/p", {}, "").status, 500);
}

TEST_F(HostileClients, ABodyThatTricklesInTakesNoPlaceFromOthers) {
  MonitorOptions options;
  options.monitor_settings = "\"maxEndpointRequests\": 1";
  start(options);
  start_project("p");
  // The first request's body trickles in; it takes the one place only once
  // it has arrived.
  Raw first(port_);
  const std::string body = "{\"population\":{\"x\":[1]}}";
  first.send(post_head(port_, "/predict/p/pipe", body.size()));
  first.send(body.substr(0, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Raw second(port_);
  second.send(post_head(port_, "/predict/p/pipe", body.size()) + body);
  EXPECT_TRUE(second.answers_within(std::chrono::milliseconds(5000)));
  first.send(body.substr(5));
  EXPECT_EQ(status_of(first.read_all(std::chrono::seconds(2))), 500);
  const auto answer = second.read_all(std::chrono::seconds(2));
  EXPECT_EQ(status_of(answer), 500) << answer;
}

TEST_F(HostileClients, APopulationWithoutRowsIsAnsweredWithEmptyLists) {
  start();
  start_project("p");
  const std::string empty = "{\"population\":{\"x\":[],\"t\":[]}}";
  const auto predicted = http(port_, "POST", "/predict/p/pipe", {}, empty);
  EXPECT_EQ(predicted.status, 200) << predicted.body;
  EXPECT_EQ(predicted.body, "{\"y\":[]}");
  const auto transformed = http(port_, "POST", "/transform/p/pipe", {}, empty);
  EXPECT_EQ(transformed.status, 200) << transformed.body;
  EXPECT_EQ(transformed.body, "{\"f1\":[],\"f2\":[]}");
}

TEST_F(HostileClients, ErrorTextsAreUtf8AndShowNoServerFolders) {
  start();
  start_project("p");
  for (const std::string body :
       {"{\"name\":", "{\"name\":\"x", "{\"name\":\"\xff\xfe\"", "{"}) {
    const auto r = http(port_, "POST", "/deletepipeline/p", {}, body);
    EXPECT_EQ(r.status, 500);
    EXPECT_FALSE(r.body.empty());
    EXPECT_TRUE(valid_utf8(r.body)) << r.body;
  }
  for (const std::string body :
       {"{\"population\":", "{\"population\":{\"x\":[\"\xff\"]}}", "[1,2"}) {
    // A body that cannot be read is the client's fault.
    const auto r = http(port_, "POST", "/predict/p/pipe", {}, body);
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(valid_utf8(r.body)) << r.body;
  }
  // A file in the way of the SQL code's folder: the error names it
  // relative to the run folder, never from the root of the disc.
  write_text(monitor_->projects_dir() + "/p/blocked", "a file");
  const auto r = http(port_, "POST", "/tosql/", {},
                      "{\"Dialect\":\"sqlite3\",\"Directory\":\"blocked/x\","
                      "\"Project\":\"p\",\"Pipeline\":\"nosuch\"}");
  EXPECT_EQ(r.status, 500);
  EXPECT_FALSE(r.body.empty());
  EXPECT_EQ(r.body.find(monitor_->root()), std::string::npos) << r.body;
}

// ---- paths ----

TEST_F(HostileClients, SqlCodeIsWrittenOnlyInsideTheProjectsFolder) {
  start();
  start_project("p");
  const auto outside = monitor_->root() + "/outside";
  Poco::File(outside).createDirectories();
  Poco::File(monitor_->projects_dir() + "/p").createDirectories();
  ASSERT_EQ(::symlink(outside.c_str(),
                      (monitor_->projects_dir() + "/p/link").c_str()),
            0);
  for (const std::string& dir : std::vector<std::string>{
           outside + "/sql", std::string("../../outside/sql"),
           std::string("sql/../../../outside/sql"), std::string("link/sql"),
           std::string(""), monitor_->projects_dir() + "/p2"}) {
    const auto r = http(port_, "POST", "/tosql/", {},
                        "{\"Dialect\":\"sqlite3\",\"Directory\":\"" + dir +
                            "\",\"Project\":\"p\",\"Pipeline\":\"x\"}");
    EXPECT_EQ(r.status, 500) << dir;
    EXPECT_NE(r.body.find("only be written into the project's folder"),
              std::string::npos)
        << dir << ": " << r.body;
  }
  EXPECT_FALSE(Poco::File(outside + "/sql").exists());
  EXPECT_FALSE(Poco::File(monitor_->projects_dir() + "/p2").exists());
}

TEST_F(HostileClients, BundleNamesStayInTheTargetFolder) {
  start();
  write_text(monitor_->projects_dir() + "/p1/a.txt", "alpha");
  const auto target = monitor_->root() + "/bundles/deep";
  Poco::File(target).createDirectories();
  for (const std::string name :
       {"../../escaped", "..", ".", "", "a/b", "a\\\\b"}) {
    const auto replies = monitor_->command(
        "saveproject", "{\"file_name_\":\"" + name +
                           "\",\"name_\":\"p1\",\"target_path_\":\"" + target +
                           "\",\"replace_\":true}");
    ASSERT_EQ(replies.size(), 1u) << name;
    EXPECT_NE(replies[0].find("Invalid bundle file name"), std::string::npos)
        << name << ": " << replies[0];
  }
  EXPECT_FALSE(Poco::File(monitor_->root() + "/escaped.kelto").exists());
  EXPECT_FALSE(Poco::File(monitor_->root() + "/bundles/deep.kelto").exists());
  std::vector<std::string> files;
  Poco::File(target).list(files);
  EXPECT_TRUE(files.empty());
}

TEST_F(HostileClients, BundlesBeyondTheSizeOrCountLimitUnpackNothing) {
  MonitorOptions options;
  options.monitor_settings =
      "\"maxBundleSize\": 10000, \"maxBundleEntries\": 3";
  start(options);
  const auto projects = monitor_->projects_dir();
  const auto bundles = monitor_->root() + "/bundles";
  Poco::File(bundles).createDirectories();
  const auto save = [&](const std::string& _project) {
    return monitor_->command(
        "saveproject", "{\"file_name_\":\"" + _project + "\",\"name_\":\"" +
                           _project + "\",\"target_path_\":\"" + bundles +
                           "\",\"replace_\":true}");
  };
  write_text(projects + "/big/a.bin", std::string(20000, 'a'));
  for (int i = 0; i < 4; ++i) {
    write_text(projects + "/many/f" + std::to_string(i), "x");
  }
  write_text(projects + "/fine/a.txt", "alpha");
  for (const std::string p : {"big", "many", "fine"}) {
    ASSERT_EQ(save(p).at(0), "Success!") << p;
  }
  struct Case {
    std::string bundle;
    std::string setting;
  };
  for (const auto& c : std::vector<Case>{{"big", "maxBundleSize"},
                                         {"many", "maxBundleEntries"}}) {
    const auto replies = monitor_->command(
        "loadproject", "{\"bundle_\":\"" + bundles + "/" + c.bundle +
                           ".kelto\",\"name_\":\"" + c.bundle + "_copy\"}");
    ASSERT_EQ(replies.size(), 1u) << c.bundle;
    EXPECT_NE(replies[0].find("'" + c.setting + "'"), std::string::npos)
        << replies[0];
    EXPECT_FALSE(Poco::File(projects + "/" + c.bundle + "_copy").exists());
  }
  // Within the limits a bundle loads.
  const auto replies = monitor_->command(
      "loadproject",
      "{\"bundle_\":\"" + bundles + "/fine.kelto\",\"name_\":\"fine_copy\"}");
  ASSERT_GE(replies.size(), 2u);
  EXPECT_EQ(replies[replies.size() - 2], "Success!") << replies[0];
  EXPECT_TRUE(Poco::File(projects + "/fine_copy/a.txt").exists());
}

// ---- connections and logins ----

TEST_F(HostileClients, SilentTcpClientsAreLetGoAfterTheFirstFrameTimeout) {
  MonitorOptions options;
  options.monitor_settings = "\"tcpFirstFrameTimeout\": 1";
  start(options);
  Raw silent(monitor_->tcp_port());
  Raw trickling(monitor_->tcp_port());
  trickling.send(std::string("\0\0\0", 3));  // three of four length bytes
  EXPECT_TRUE(silent.closed_within(std::chrono::seconds(15)));
  EXPECT_TRUE(trickling.closed_within(std::chrono::seconds(15)));
  // A client that sends its command is served as before.
  EXPECT_EQ(monitor_->command("isalive", "{}"),
            std::vector<std::string>{"yes"});
}

TEST_F(HostileClients, WrongTokensLockTheAddressOutForAWhile) {
  MonitorOptions options;
  options.args = {"-token=the-right-token"};
  options.monitor_settings = "\"loginFailuresBeforeLockout\": 3";
  start(options);
  for (int i = 0; i < 3; ++i) {
    const auto r = http(port_, "GET", "/verifytoken/guess" + std::to_string(i));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(cookie_pair(r), "");
  }
  // Locked out: not even the right token counts now.
  const auto locked = http(port_, "GET", "/verifytoken/the-right-token");
  EXPECT_EQ(locked.status, 429) << locked.body;
  EXPECT_EQ(cookie_pair(locked), "");
  EXPECT_FALSE(locked.header("Retry-After").empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto after = http(port_, "GET", "/verifytoken/the-right-token");
  EXPECT_EQ(after.status, 200);
  EXPECT_NE(cookie_pair(after), "");
}

TEST_F(HostileClients, SessionsAreCappedAndTheCookieFileStaysSmall) {
  MonitorOptions options;
  options.args = {"-token=t0ken"};
  options.monitor_settings = "\"maxSessions\": 3";
  start(options);
  const auto cookies = monitor_->root() + "/cookies.txt";
  std::vector<std::string> sessions;
  std::vector<std::size_t> sizes;
  for (int i = 0; i < 12; ++i) {
    const auto r = http(port_, "GET", "/verifytoken/t0ken");
    ASSERT_EQ(r.status, 200);
    sessions.push_back(cookie_pair(r));
    ASSERT_NE(sessions.back(), "");
    sizes.push_back(read_file(cookies).size());
  }
  // Three sessions fill the file; later logins keep it that small.
  EXPECT_LT(sizes[11], sizes[2] + sizes[2] / 4);
  const auto guarded = [&](const std::string& _cookie) {
    return http(port_, "GET", "/getcpuusage/", {{"Cookie", _cookie}}).status;
  };
  EXPECT_EQ(guarded(sessions[0]), 401);
  EXPECT_EQ(guarded(sessions[8]), 401);
  for (int i = 9; i < 12; ++i) EXPECT_EQ(guarded(sessions[i]), 200) << i;
}

TEST_F(HostileClients, SessionsExpireAfterTheirLifetime) {
  MonitorOptions options;
  options.args = {"-token=t0ken"};
  options.monitor_settings = "\"sessionLifetime\": 1";
  start(options);
  const auto session = cookie_pair(http(port_, "GET", "/verifytoken/t0ken"));
  ASSERT_NE(session, "");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(http(port_, "GET", "/getcpuusage/", {{"Cookie", session}}).status,
            401);
}

}  // namespace
}  // namespace kelto::test::monitor
