// What every answer of the monitor carries (the content security policy,
// the framing and sniffing rules, a content type, cache rules that keep no
// error), and how it treats clients that stall, forms that name too much,
// and form requests beyond its places. A real monitor with the stand-in
// engine, over loopback HTTP and raw sockets.

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "monitor/HttpClient.hpp"
#include "monitor/MonitorProcess.hpp"

namespace kelto::test::monitor {
namespace {

void write_text(const std::string& _path, const std::string& _text) {
  Poco::File(_path.substr(0, _path.rfind('/'))).createDirectories();
  std::ofstream(_path, std::ios::binary | std::ios::trunc) << _text;
}

/// A raw loopback connection, for requests sent piece by piece.
class Raw {
 public:
  explicit Raw(int _port) {
    socket_.connect(Poco::Net::SocketAddress("127.0.0.1",
                                             static_cast<Poco::UInt16>(_port)));
  }
  void send(const std::string& _bytes) {
    socket_.sendBytes(_bytes.data(), static_cast<int>(_bytes.size()));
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

class AnswerGuards : public ::testing::Test {
 protected:
  void start(MonitorOptions _options = MonitorOptions()) {
    monitor_.reset();
    monitor_ = std::make_unique<MonitorProcess>(std::move(_options));
    port_ = monitor_->http_port();
  }
  /// Starts the project and posts the record of a deployed pipeline
  /// "pipe", as an engine would.
  void start_project(const std::string& _name) {
    const auto replies = monitor_->command("setproject", "\"" + _name + "\"");
    ASSERT_FALSE(replies.empty());
    ASSERT_EQ(replies[0], "Success!") << replies[0];
    ASSERT_EQ(monitor_->command("postpipeline",
                                R"({"name_":"pipe","allow_http_":true,)"
                                R"("targets_":["y"],"peripheral_schema_":[],)"
                                R"("scores_":{"feature_names_":["f1"]}})",
                                _name),
              std::vector<std::string>{"Success!"});
  }

  std::unique_ptr<MonitorProcess> monitor_;
  int port_ = 0;
};

TEST_F(AnswerGuards, EveryAnswerCarriesTheSafetyHeadersAndAContentType) {
  start();
  start_project("p");
  write_text(monitor_->root() + "/dist/index.html", "<html>entry</html>");
  struct Case {
    std::string method;
    std::string target;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"GET", "/", ""},
      {"GET", "/missing.css", ""},
      {"GET", "/isalive/", ""},
      {"GET", "/getlog/p", ""},
      {"GET", "/getlog", ""},                // a redirect
      {"GET", "/deletepipeline/p/x", ""},    // 405
      {"POST", "/predict/nope/pipe", "{}"},  // 500
      {"POST", "/deletedataframe/p/x", ""},  // the engine refuses
      {"GET", "/getdataframecontent/p/nosuch/draw=1&length=2&start=0", ""},
      {"GET", "/gethyperopttable/p", ""},
      {"POST", "/cleanuphyperopt/p/none", ""},
      {"GET", "/csrferror/", ""},
  };
  for (const auto& c : cases) {
    const auto r = http(port_, c.method, c.target, {}, c.body);
    const auto what = c.method + " " + c.target + " -> " +
                      std::to_string(r.status) + " " + r.body;
    EXPECT_NE(r.header("Content-Security-Policy").find("frame-ancestors"),
              std::string::npos)
        << what;
    EXPECT_NE(r.header("Content-Security-Policy").find("default-src 'self'"),
              std::string::npos)
        << what;
    EXPECT_EQ(r.header("X-Frame-Options"), "SAMEORIGIN") << what;
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << what;
    EXPECT_FALSE(r.header("Content-Type").empty()) << what;
    if (r.status >= 400) {
      EXPECT_EQ(r.header("Cache-Control"), "no-store") << what;
    }
  }
  // A frame the engine does not hold is a refusal (404) in plain text, not
  // a page of rows.
  const auto missing = http(
      port_, "GET", "/getdataframecontent/p/nosuch/draw=1&length=2&start=0");
  EXPECT_EQ(missing.status, 404) << missing.body;
  EXPECT_EQ(missing.header("Content-Type"), "text/plain; charset=utf-8");
}

TEST_F(AnswerGuards, StaticFilesAreTaggedByTheirContentAndErrorsAreNotKept) {
  start();
  const auto dist = monitor_->root() + "/dist";
  // Before the pages exist: a 404 that no browser keeps.
  const auto early = http(port_, "GET", "/");
  EXPECT_EQ(early.status, 404);
  EXPECT_EQ(early.header("Cache-Control"), "no-store");
  EXPECT_EQ(early.header("ETag"), "");
  write_text(dist + "/app.js", "console.log(1);");

  write_text(dist + "/index.html", "<html>first</html>");
  const auto first = http(port_, "GET", "/");
  ASSERT_EQ(first.status, 200);
  const auto tag = first.header("ETag");
  EXPECT_EQ(tag.front(), '"') << tag;
  EXPECT_NE(tag, "monitor-version-0.9");
  // The entry page is checked again on every visit; the files it loads
  // are kept for an hour.
  EXPECT_EQ(first.header("Cache-Control"), "no-cache");
  const auto js = http(port_, "GET", "/app.js");
  EXPECT_EQ(js.header("Cache-Control"), "max-age=3600");
  EXPECT_NE(js.header("ETag"), tag);

  const auto same = http(port_, "GET", "/", {{"If-None-Match", tag}});
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.body, "");

  // A rebuilt page is a new one at once.
  write_text(dist + "/index.html", "<html>second build</html>");
  const auto second = http(port_, "GET", "/", {{"If-None-Match", tag}});
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, "<html>second build</html>");
  EXPECT_NE(second.header("ETag"), tag);
}

TEST_F(AnswerGuards, BodiesThatStallTakeNoPlaceAndAreDroppedAfterTheIdleTime) {
  MonitorOptions options;
  options.monitor_settings = "\"requestIdleTimeout\": 3";
  start(options);
  start_project("p");
  const std::string body = "{\"population\":{\"x\":[1]}}";
  // Four half-sent bodies on each route: as many as its places.
  std::vector<std::unique_ptr<Raw>> stalled;
  for (const std::string route : {"/predict/p/pipe", "/transform/p/pipe"}) {
    for (int i = 0; i < 4; ++i) {
      stalled.push_back(std::make_unique<Raw>(port_));
      stalled.back()->send(post_head(port_, route, body.size()) +
                           body.substr(0, 5));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const std::string route : {"/predict/p/pipe", "/transform/p/pipe"}) {
    const auto begin = std::chrono::steady_clock::now();
    const auto r = http(port_, "POST", route, {}, body, 10);
    const auto took = std::chrono::steady_clock::now() - begin;
    // The stand-in engine refuses the transform: the answer comes at once.
    EXPECT_EQ(r.status, 500) << route << " " << r.body;
    EXPECT_LT(took, std::chrono::seconds(1)) << route;
  }
  // The stalled ones are let go with 408.
  for (auto& s : stalled) {
    const auto answer = s->read_all(std::chrono::seconds(20));
    EXPECT_EQ(status_of(answer), 408) << answer;
    EXPECT_NE(answer.find("stopped arriving"), std::string::npos) << answer;
  }
}

TEST_F(AnswerGuards, FormRequestsBeyondTheirPlacesWaitUntilOneIsFree) {
  MonitorOptions options;
  options.monitor_settings =
      "\"maxFormRequests\": 1, \"requestIdleTimeout\": 2";
  start(options);
  start_project("p");
  // One upload holds the one place while its body is due ...
  Raw holder(port_);
  holder.send(post_head(port_, "/uploaddataframe/", 1000) + "{\"pro");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // ... so another form request waits for it: answered only once the first
  // one has been dropped after the idle time.
  const auto begin = std::chrono::steady_clock::now();
  const auto r =
      http(port_, "POST", "/saveproject/", {}, "{\"name\":\"../x\"}");
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_NE(r.body.find("Invalid project name"), std::string::npos) << r.body;
  EXPECT_GE(took, std::chrono::milliseconds(1000));
  EXPECT_EQ(status_of(holder.read_all(std::chrono::seconds(20))), 408);
}

TEST_F(AnswerGuards, FormsRefuseNamesNoFileCanHoldAndShowTheWholeName) {
  start();
  start_project("p");
  const auto upload = [&](const std::string& _name_json) {
    return http(port_, "POST", "/uploaddataframe/", {},
                "{\"project\":\"p\",\"name\":" + _name_json +
                    ",\"roles\":{\"numerical\":[\"n\"]},\"csv\":\"n\\n1\\n\"}");
  };
  // Names the sender can mend: 400.
  const auto long_name = upload("\"" + std::string(300, 'a') + "\"");
  EXPECT_EQ(long_name.status, 400);
  EXPECT_NE(long_name.body.find("300 bytes long"), std::string::npos)
      << long_name.body;
  EXPECT_NE(long_name.body.find("at most 255 bytes"), std::string::npos)
      << long_name.body;

  // A NUL is shown, and the text after it is kept.
  const auto nul = upload("\"ab\\u0000cd\"");
  EXPECT_EQ(nul.status, 400);
  EXPECT_NE(nul.body.find("'ab\\x00cd'"), std::string::npos) << nul.body;
  EXPECT_NE(nul.body.find("Choose a plain name."), std::string::npos)
      << nul.body;

  // A bundle that is no zip archive: the message names the upload, not
  // the monitor's scratch file.
  const auto bundle = http(port_, "POST", "/loadproject/?name=q", {},
                           std::string("this is no zip archive"));
  EXPECT_EQ(bundle.status, 500);
  EXPECT_EQ(bundle.body.find("scratch"), std::string::npos) << bundle.body;
  EXPECT_EQ(bundle.body.find(".kelto"), std::string::npos) << bundle.body;
  EXPECT_NE(bundle.body.find("no project bundle"), std::string::npos)
      << bundle.body;
}

}  // namespace
}  // namespace kelto::test::monitor
