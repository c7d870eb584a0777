// The monitor's web front door as a browser meets it: a real monitor
// (with the stand-in engine) behind a plain HTTP client and POCO's
// websocket client, the loopback stand-ins of the update and event services,
// and python3's zipfile, hmac and cryptography as independent checks.

#include <gtest/gtest.h>

#include <Poco/DateTimeParser.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Path.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "monitor/HttpClient.hpp"
#include "monitor/MonitorProcess.hpp"
#include "monitor/views/Http.hpp"
#include "support/EngineClient.hpp"

namespace kelto::test::monitor {
namespace {

using namespace std::chrono_literals;

// The interpreter is named by its full path, so PATH plays no part. It needs the cryptography
// package for the cookie file; the other scripts use the standard library alone.
const std::string PYTHON = "/usr/bin/python3";

// Missing parent folders are made first, because an ofstream creates the file but not the folder
// it lies in. Binary mode keeps the bytes as given, on which the tests of lengths and ranges
// depend.
void write_text(const std::string& path, const std::string& text) {
  Poco::File(Poco::Path(path).parent()).createDirectories();
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Gives the nine permission bits only. A path that stat cannot read gives 0, so a comparison with
// 0600 also fails for a missing file.
unsigned file_mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// With "-c" the script itself takes no place in sys.argv[1] and up: the first of `args` is
// sys.argv[1], the second sys.argv[2]. A failed assert or an uncaught exception in the script
// shows as a status other than 0, with the traceback in `err`.
RunResult python(const std::string& script,
                 const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> all = {"-c", script};
  all.insert(all.end(), args.begin(), args.end());
  return MonitorProcess::run(PYTHON, all, cwd);
}

// The length is checked before any character is read, so callers may ask beyond the end and get
// false. is_rfc3339 counts its fraction digits that way.
bool digits_at(const std::string& s, std::size_t from, std::size_t n) {
  if (from + n > s.size()) return false;
  for (std::size_t i = from; i < from + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

/// hh:mm:ss
bool is_time_of_day(const std::string& s) {
  // The size check makes the fixed indexes valid. Only the shape is judged, not the ranges:
  // "99:99:99" passes as well.
  return s.size() == 8 && digits_at(s, 0, 2) && s[2] == ':' &&
         digits_at(s, 3, 2) && s[5] == ':' && digits_at(s, 6, 2);
}

/// RFC 3339 with an optional fraction of one to nine digits without
/// trailing zeros, and Z or a zone offset.
bool is_rfc3339(const std::string& s) {
  // The order of the tests keeps the indexes valid. Each digits_at proves the text reaches at
  // least up to the next separator, and reading a const string at its size gives a null character,
  // not an error. The 'T' at 10 proves a size of 11, so substr(11, 8) cannot throw on a short
  // text.
  if (!(digits_at(s, 0, 4) && s[4] == '-' && digits_at(s, 5, 2) &&
        s[7] == '-' && digits_at(s, 8, 2) && s[10] == 'T' &&
        is_time_of_day(s.substr(11, 8)))) {
    return false;
  }
  // 19 is the length of "2024-01-02T03:04:05", so `at` stands on the first character after the
  // seconds.
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    std::size_t n = 0;
    while (digits_at(s, at + 1 + n, 1)) ++n;
    // `at` is still on the point, so s[at + n] is the last digit. For ".120" n is 3 and s[at + 3]
    // is '0', which is refused; ".12" passes. Testing n < 1 first keeps a bare point from being
    // judged by that character.
    if (n < 1 || n > 9 || s[at + n] == '0') return false;
    at += 1 + n;
  }
  // After a fraction `at` has moved past its last digit, so the rest must be the whole zone;
  // anything behind the zone makes the comparison or the size check fail.
  const auto zone = s.substr(at);
  return zone == "Z" ||
         (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') &&
          digits_at(zone, 1, 2) && zone[3] == ':' && digits_at(zone, 4, 2));
}

// The name goes into the JSON unescaped, so it must hold no quote or backslash.
std::string body_of(const std::string& name) {
  return "{\"name\":\"" + name + "\"}";
}

// ---- routing and static files ----

class WebDoor : public ::testing::Test {
 protected:
  // Must run before get() and post(), since port_ is 0 until then. A second call builds the new
  // monitor before the old one is released, so a test that wants only one at a time resets
  // monitor_ first.
  void start(MonitorOptions options = MonitorOptions()) {
    monitor_ = std::make_unique<MonitorProcess>(options);
    port_ = monitor_->http_port();
  }
  HttpReply get(const std::string& target, const Headers& h = {}) {
    return http(port_, "GET", target, h);
  }
  HttpReply post(const std::string& target, const std::string& body,
                 const Headers& h = {}) {
    return http(port_, "POST", target, h, body);
  }

  std::unique_ptr<MonitorProcess> monitor_;
  int port_ = 0;
};

// The files are written after the start, so the monitor has to find them on disk when they are
// asked for. secret.txt lies one folder above dist, where no request may reach it.
TEST_F(WebDoor, PathsAreCleanedAndRoutedToTheirHandlers) {
  start();
  const auto dist = monitor_->root() + "/dist";
  write_text(dist + "/index.html", "<html>entry</html>");
  write_text(dist + "/app.js", "console.log(1);");
  write_text(dist + "/sub/data.json", "{}");
  write_text(monitor_->root() + "/secret.txt", "outside");

  struct Case {
    std::string target;
    int status;
    std::string location;
  };
  // Double slashes and dot segments are resolved first, and a route or folder without its final
  // slash gets one, with the query kept behind it: "/getlog?x=1" becomes "/getlog/?x=1". A ".." at
  // the top has nowhere to climb, so "/../secret.txt" becomes "/secret.txt", which is looked up
  // inside dist and answers 404 below.
  const std::vector<Case> redirects = {
      {"/getlog", 301, "/getlog/"},
      {"/getlog?x=1", 301, "/getlog/?x=1"},
      {"//getlog/p", 301, "/getlog/p"},
      {"/a/../getlog/p", 301, "/getlog/p"},
      {"/./isalive/", 301, "/isalive/"},
      {"/index.html", 301, "/"},
      {"/sub", 301, "/sub/"},
      {"/../secret.txt", 301, "/secret.txt"},
  };
  for (const auto& c : redirects) {
    const auto r = get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.header("Location"), c.location) << c.target;
  }

  const auto root = get("/");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.body, "<html>entry</html>");
  EXPECT_EQ(root.header("Cache-Control"), "no-cache");
  EXPECT_FALSE(root.header("ETag").empty());
  EXPECT_NE(root.header("Content-Type").find("text/html"), std::string::npos);

  const auto js = get("/app.js");
  EXPECT_EQ(js.body, "console.log(1);");
  EXPECT_NE(js.header("Content-Type").find("javascript"), std::string::npos);
  // Both ends of a byte range are included, so 0-6 is seven bytes, "console", out of the 15 in the
  // file. A range that begins at 99 lies beyond the end and gets 416.
  const auto part = get("/app.js", {{"Range", "bytes=0-6"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "console");
  EXPECT_EQ(part.header("Content-Range"), "bytes 0-6/15");
  EXPECT_EQ(get("/app.js", {{"Range", "bytes=99-"}}).status, 416);
  // The server's own Last-Modified is sent back unchanged, so the file counts as not modified
  // since and no body is sent again.
  const auto since =
      get("/app.js", {{"If-Modified-Since", js.header("Last-Modified")}});
  EXPECT_EQ(since.status, 304);

  // /sub/ has no index.html, so the answer is a list of the folder's files.
  const auto listing = get("/sub/");
  EXPECT_EQ(listing.status, 200);
  EXPECT_NE(listing.body.find("data.json"), std::string::npos);
  EXPECT_EQ(get("/sub/data.json").header("Content-Type"), "application/json");

  // Routes are case-sensitive: this goes to the static files.
  EXPECT_EQ(get("/GETLOG/p").status, 404);
  EXPECT_EQ(get("/missing.css").status, 404);
  EXPECT_EQ(get("/secret.txt").status, 404);
  // The escaped dots are decoded before the path is cleaned, so this is redirected just as
  // "/../secret.txt" is.
  EXPECT_EQ(get("/%2e%2e/secret.txt").status, 301);

  const auto alive = get("/isalive/");
  EXPECT_EQ(alive.status, 200);
  EXPECT_EQ(alive.body, "{\"isAlive\":true}");
  const auto forbidden = get("/forbiddenremoteaccess/");
  EXPECT_EQ(forbidden.status, 403);
  EXPECT_EQ(forbidden.body.size(), 79u);
  EXPECT_EQ(get("/csrferror/").status, 200);
  EXPECT_EQ(get("/isauthenticated/").status, 200);
  const auto searches = get("/gethyperopttable/p");
  EXPECT_EQ(searches.status, 200);
  EXPECT_EQ(searches.body, "{\"data\":[]}");
}

// Each line travels over its own connection, and recv_all() comes before the next one opens.
// Without that, lines sent over separate connections could arrive in another order than the
// expected text.
TEST_F(WebDoor, TheLogPageHoldsTheLast200LinesOfAProject) {
  start();
  for (int i = 1; i <= 250; ++i) {
    Connection conn(monitor_->tcp_port());
    conn.send_string("{\"type_\":\"log\",\"project_\":\"p\",\"body_\":\"\"}");
    conn.send_string("line " + std::to_string(i));
    conn.recv_all();
  }
  Connection other(monitor_->tcp_port());
  other.send_string("{\"type_\":\"log\",\"project_\":\"q\",\"body_\":\"\"}");
  other.send_string("other");
  other.recv_all();

  std::string expected;
  // Of 250 lines the last 200 begin at 250 - 200 + 1 = 51. Each message is followed by an empty
  // line on the page.
  for (int i = 51; i <= 250; ++i) {
    expected += "line " + std::to_string(i) + "\n\n";
  }
  EXPECT_EQ(get("/getlog/p").body, expected);
  // Each project has its own store: the line for "q" neither shows up under "p" nor pushes a line
  // out there. An unknown or empty project name gives an empty page, not an error.
  EXPECT_EQ(get("/getlog/q").body, "other\n\n");
  EXPECT_EQ(get("/getlog/").body, "");
  EXPECT_EQ(get("/getlog/never").body, "");
}

// A 403 means that the request was stopped before its handler. The 500 for suspending "nope" is
// therefore a pass of the origin check: the handler ran and failed because no such project is
// running.
TEST_F(WebDoor, CrossSiteRequestsForeignHostsAndWrongMethodsAreRefused) {
  start();
  const auto own = "http://localhost:" + std::to_string(port_);
  EXPECT_EQ(
      post("/setproject/", body_of("x"), {{"Origin", "http://evil.example"}})
          .status,
      403);
  EXPECT_EQ(post("/shutdown/", "", {{"Sec-Fetch-Site", "cross-site"}}).status,
            403);
  EXPECT_EQ(get("/getcpuusage/", {{"Origin", "null"}}).status, 403);
  // The own origin passes, whatever the letter case.
  EXPECT_EQ(post("/suspendproject/", body_of("nope"),
                 {{"Origin", "http://LOCALHOST:" + std::to_string(port_)}})
                .status,
            500);
  EXPECT_EQ(
      get("/getcpuusage/", {{"Origin", own}, {"Sec-Fetch-Site", "same-origin"}})
          .status,
      200);
  // The liveness check answers every origin.
  EXPECT_EQ(get("/isalive/", {{"Origin", "http://evil.example"}}).status, 200);

  // The Host header is checked apart from Origin, and even for /isalive/, which takes any origin.
  // A foreign name is refused with or without the right port, while the loopback addresses pass.
  // This stops a foreign name that has been made to resolve to this machine.
  EXPECT_EQ(get("/isalive/", {{"Host", "evil.example"}}).status, 403);
  EXPECT_EQ(
      get("/isalive/", {{"Host", "evil.example:" + std::to_string(port_)}})
          .status,
      403);
  EXPECT_EQ(
      get("/isalive/", {{"Host", "127.0.0.1:" + std::to_string(port_)}}).status,
      200);
  EXPECT_EQ(
      get("/isalive/", {{"Host", "[::1]:" + std::to_string(port_)}}).status,
      200);

  {
    // Without a Host header the request cannot show where it was sent.
    Connection raw(port_);
    // HTTP/1.0 is used because HTTP/1.1 makes the Host header mandatory, so there its absence
    // would already be a malformed request. The bytes are written by hand since the usual client
    // would add the header.
    const std::string request = "GET /isalive/ HTTP/1.0\r\n\r\n";
    raw.socket().sendBytes(request.data(), static_cast<int>(request.size()));
    char buf[256];
    const int n = raw.socket().receiveBytes(buf, sizeof(buf));
    // In "HTTP/1.0 403 ..." the code stands behind nine characters, at 9 to 11, so more than 12
    // bytes must be there before it is cut out.
    ASSERT_GT(n, 12);
    EXPECT_EQ(std::string(buf + 9, 3), "403");
  }

  // These routes change something, so a plain link or image address, which the browser fetches
  // with GET, must not set them off. /shutdown/ is among them, which is why the liveness check
  // after the loop means something.
  for (const std::string route :
       {"/shutdown/", "/logout/", "/setproject/", "/adduser/", "/tosql/",
        "/refreshdb/", "/runtests/", "/deletedataframe/"}) {
    const auto r = get(route);
    EXPECT_EQ(r.status, 405) << route;
    EXPECT_EQ(r.header("Allow"), "POST") << route;
  }
  // The monitor still runs.
  EXPECT_EQ(get("/isalive/").status, 200);

  // A body announced beyond 1 GiB is refused before it is read.
  Poco::Net::HTTPClientSession session("127.0.0.1",
                                       static_cast<Poco::UInt16>(port_));
  // Bounds the wait: a server that tried to read the whole announced body first would never get
  // it, and the test would then end with a timeout exception instead of hanging.
  session.setTimeout(Poco::Timespan(30, 0));
  Poco::Net::HTTPRequest big("POST", "/adduser/", "HTTP/1.1");
  big.setHost("localhost", static_cast<Poco::UInt16>(port_));
  // One byte over the limit, 1073741825. Only a single "{" is really sent, so the answer can rest
  // on the announced length alone.
  big.setContentLength64((std::int64_t{1} << 30) + 1);
  session.sendRequest(big) << "{";
  Poco::Net::HTTPResponse response;
  session.receiveResponse(response);
  EXPECT_EQ(response.getStatus(), 413);
}

// ---- token, cookies and users ----

TEST_F(WebDoor, TheTokenOpensASessionThatARestartEnds) {
  MonitorOptions options;
  options.args = {"-token=abc"};
  start(options);
  EXPECT_EQ(get("/isalive/").status, 200);
  // With a token set, the log, the data routes and the websocket all need the session cookie,
  // while /isalive/ above still answers without one. The empty body gives a stranger no hint of
  // the reason.
  for (const std::string route :
       {"/getlog/p", "/getcpuusage/", "/isauthenticated/", "/ws/"}) {
    const auto r = get(route);
    EXPECT_EQ(r.status, 401) << route;
    EXPECT_EQ(r.body, "") << route;
  }
  // A wrong token is answered with 200 as well; only the missing Set-Cookie tells it from the
  // right one. "ab" shows that the beginning of the token is not enough, and the empty token does
  // not count either.
  const auto wrong = get("/verifytoken/wrong");
  EXPECT_EQ(wrong.status, 200);
  EXPECT_EQ(wrong.header("Set-Cookie"), "");
  EXPECT_EQ(get("/verifytoken/ab").header("Set-Cookie"), "");
  EXPECT_EQ(get("/verifytoken/").header("Set-Cookie"), "");

  const auto right = get("/verifytoken/abc");
  EXPECT_EQ(right.status, 200);
  EXPECT_EQ(right.body, "");
  const auto set_cookie = right.header("Set-Cookie");
  // Browsers do not keep cookies apart by port, so the port is part of the name. Otherwise two
  // monitors on localhost would overwrite each other's session.
  const auto name = "kelto-monitor-session-cookie-" + std::to_string(port_);
  const auto pair = cookie_pair(right);
  ASSERT_EQ(pair.rfind(name + "=", 0), 0u) << set_cookie;
  const auto value = pair.substr(name.size() + 1);
  // 16 bytes in base64 are 22 characters and two of padding, 24 in all, so the value has the
  // length of a 128-bit number.
  EXPECT_EQ(value.size(), 24u);
  EXPECT_EQ(value.substr(22), "==");
  EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(set_cookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_NE(set_cookie.find("Path=/"), std::string::npos);
  const auto expires_at = set_cookie.find("Expires=");
  ASSERT_NE(expires_at, std::string::npos);
  // "Expires=" has eight characters. If the attribute is the last one, find gives npos and substr
  // takes all that is left.
  auto expires = set_cookie.substr(expires_at + 8);
  expires = expires.substr(0, expires.find(';'));
  int tzd = 0;
  const auto when = Poco::DateTimeParser::parse(expires, tzd);
  // Seconds divided by 86400 are days. The session should last 30 days; the tenth of a day to
  // either side leaves room for the time between the answer and this line.
  const double days =
      static_cast<double>(when.timestamp().epochTime() - std::time(nullptr)) /
      86400.0;
  EXPECT_GT(days, 29.9);
  EXPECT_LT(days, 30.1);

  // A foreign cookie stands in front, so the monitor has to look for its own by name and not just
  // take the first one.
  const Headers with_cookie = {{"Cookie", "other=1; " + pair}};
  EXPECT_EQ(get("/isauthenticated/", with_cookie).status, 200);
  EXPECT_EQ(get("/getcpuusage/", with_cookie).status, 200);
  // Only the first cookie of the name counts.
  EXPECT_EQ(get("/isauthenticated/",
                {{"Cookie", name + "=AAAAAAAAAAAAAAAAAAAAAA==; " + pair}})
                .status,
            401);
  // A cookie of another port's name does not count.
  EXPECT_EQ(get("/isauthenticated/",
                {{"Cookie", "kelto-monitor-session-cookie-1=" + value}})
                .status,
            401);

  // The cookie file is private and opens with the key file.
  const auto cookies = monitor_->root() + "/cookies.txt";
  // One key file serves two purposes: its first 24 bytes sign the users file, and the 16 bytes
  // from 24 to 40 encrypt the cookie file.
  const auto keys = monitor_->root() + "/monitor.key";
  EXPECT_EQ(file_mode(cookies), 0600u);
  EXPECT_EQ(file_mode(keys), 0600u);
  // The cookie file is a 12-byte nonce followed by the AES-GCM ciphertext with its tag. decrypt
  // raises an exception if the key or a single byte is wrong, so status 0 already proves the
  // layout. SameSite is stored as the number 3 where the header says Strict.
  const auto opened = python(
      "import sys, json\n"
      "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
      "key = open(sys.argv[2], 'rb').read()[24:40]\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "plain = AESGCM(key).decrypt(data[:12], data[12:], None)\n"
      "sessions = json.loads(plain)\n"
      "for value, s in sessions.items():\n"
      "    c = s['Cookie']\n"
      "    print(value, c['Name'], c['HttpOnly'], c['SameSite'], "
      "repr(s['Username']))\n",
      {cookies, keys}, monitor_->work_dir());
  EXPECT_EQ(opened.status, 0) << opened.err;
  // The output is exactly one line, so the wrong attempts above left no session behind.
  EXPECT_EQ(opened.out, value + " " + name + " True 3 ''\n");

  // The token appears in no log: only in the sign-in address that the
  // start prints once for the user to open.
  const auto err = monitor_->err();
  // Counts every place where the text begins, overlapping ones included, because the search goes
  // on one character after the last hit.
  const auto count = [&err](const std::string& _text) {
    std::size_t n = 0;
    for (auto at = err.find(_text); at != std::string::npos;
         at = err.find(_text, at + 1)) {
      ++n;
    }
    return n;
  };
  // The two counts belong together: the token is found once, and the sign-in address that contains
  // it is found once, so there is no other place.
  EXPECT_EQ(count("abc"), 1u) << err;
  EXPECT_EQ(count("/#/token/abc\n"), 1u) << err;

  // After a restart the old session is gone.
  const auto root = monitor_->root();
  monitor_->signal(SIGTERM);
  // The second monitor gets the same token and the same root, where the first one kept its cookie
  // and key files. Hence the 401 below shows that a stored session is not taken over.
  MonitorOptions again;
  again.args = {"-token=abc"};
  again.root = root;
  auto second = std::make_unique<MonitorProcess>(again);
  // The new monitor may have another port and so another cookie name. The old value is sent under
  // the new name, so that the 401 comes from the value and not from a name that does not match.
  const auto name2 =
      "kelto-monitor-session-cookie-" + std::to_string(second->http_port());
  EXPECT_EQ(http(second->http_port(), "GET", "/isauthenticated/",
                 {{"Cookie", name2 + "=" + value}})
                .status,
            401);
  second.reset();
}

// As long as there are no users, a caller without a name counts as admin. The first user added,
// even a normal one, ends that for everyone who is not signed in as a user.
TEST_F(WebDoor, UsersAreAddedListedAndDeleted) {
  start();
  EXPECT_EQ(get("/getmanageusersdata/").body,
            "{\"ClientID\":\"\",\"NumAdminUsers\":0,\"NumNormalUsers\":0,"
            "\"Role\":\"admin\",\"Username\":\"\",\"UserPoolID\":\"\"}");
  EXPECT_EQ(get("/getusers/").body, "{\"data\":[]}");

  struct Case {
    std::string body;
    std::string error;
  };
  // The type of a field, its presence and the form of the address each have their own message.
  // "a@bc" has no dot and "abc." no at sign; an address needs both.
  const std::vector<Case> refused = {
      {"{\"email\":\"a@b.c\",\"isAdmin\":\"true\"}",
       "Field 'isAdmin' is not a bool!"},
      {"{\"email\":5,\"isAdmin\":true}", "Field 'email' is not a string!"},
      {"{\"isAdmin\":true}", "Field 'email' not found!"},
      {"{\"email\":\"a@b.c\"}", "Field 'isAdmin' not found!"},
      {"{\"email\":\"a@bc\",\"isAdmin\":true}",
       "Field 'email' is not a proper e-mail address!"},
      {"{\"email\":\"abc.\",\"isAdmin\":true}",
       "Field 'email' is not a proper e-mail address!"},
  };
  for (const auto& c : refused) {
    const auto r = post("/adduser/", c.body);
    EXPECT_EQ(r.status, 500) << c.body;
    EXPECT_EQ(r.body, c.error) << c.body;
  }
  const auto empty = post("/adduser/", "");
  EXPECT_EQ(empty.status, 500);
  EXPECT_FALSE(empty.body.empty());

  EXPECT_EQ(post("/adduser/", "{\"email\":\"x@y.z\",\"isAdmin\":false}").status,
            204);
  EXPECT_EQ(get("/getusers/").body, "{\"data\":[[\"x@y.z\",\"normal\",\"\"]]}");
  // Every browser signed in by the token now counts as a stranger.
  const auto second = post("/adduser/", "{\"email\":\"@.\",\"isAdmin\":true}");
  EXPECT_EQ(second.status, 500);
  EXPECT_EQ(second.body, "Only the admin user gets to add users!");
  EXPECT_EQ(post("/deleteuser/", "{\"email\":\"x@y.z\"}").body,
            "Only the admin user gets to delete users!");
  EXPECT_EQ(get("/getmanageusersdata/").body,
            "{\"ClientID\":\"\",\"NumAdminUsers\":0,\"NumNormalUsers\":1,"
            "\"Role\":\"unauthorized login attempt\",\"Username\":\"\","
            "\"UserPoolID\":\"\"}");

  // The users file is private, holds no password and its signature is an
  // HMAC-SHA256 over user and role with the installation's key.
  const auto users = monitor_->root() + "/users.json";
  EXPECT_EQ(file_mode(users), 0600u);
  const auto checked = python(
      "import sys, json, hmac, hashlib\n"
      "key = open(sys.argv[2], 'rb').read()[:24]\n"
      "u = json.load(open(sys.argv[1]))\n"
      "for user, role in u['UserMap'].items():\n"
      "    mac = hmac.new(key, (user + role).encode(), "
      "hashlib.sha256).hexdigest()\n"
      "    print(user, role, mac == u['VerificationMap'][user])\n",
      {users, monitor_->root() + "/monitor.key"}, monitor_->work_dir());
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.out, "x@y.z normal True\n");

  // This goes through the monitor's command channel and not through the web, so it needs no admin.
  // It has to come before the requests below, which would otherwise be answered with "Only the
  // admin user gets to delete users!".
  EXPECT_EQ(monitor_->command("deleteallusers", "\"\""),
            std::vector<std::string>{"Success!"});
  EXPECT_EQ(read_file(users), "{\"UserMap\":{},\"VerificationMap\":{}}");
  // Not a text: the decoder refuses it before the name is looked for.
  const auto number = post("/deleteuser/", "{\"email\":5}");
  EXPECT_EQ(number.status, 500);
  EXPECT_NE(number.body, "Field 'email' not found!");
  EXPECT_EQ(post("/deleteuser/", "{}").body, "Field 'email' not found!");
  // Deleting a user that does not exist counts as done: the wanted state is already there.
  EXPECT_EQ(post("/deleteuser/", "{\"email\":\"nobody@x.y\"}").status, 204);
  EXPECT_EQ(post("/logout/", "").status, 204);
}

// ---- live updates and machine load ----

std::unique_ptr<Poco::Net::WebSocket> open_ws(int port,
                                              const std::string& origin,
                                              int* status) {
  // The session may end with this function, because a successful handshake takes its socket over
  // into the WebSocket. A refused handshake throws WebSocketException, and the response then still
  // holds the status. Other exceptions, such as a failed connection, go on to the caller.
  Poco::Net::HTTPClientSession session("127.0.0.1",
                                       static_cast<Poco::UInt16>(port));
  Poco::Net::HTTPRequest request("GET", "/ws/", "HTTP/1.1");
  request.setHost("localhost", static_cast<Poco::UInt16>(port));
  // An empty `origin` sends no header at all, which is a case of its own for the monitor.
  if (!origin.empty()) request.set("Origin", origin);
  Poco::Net::HTTPResponse response;
  try {
    auto ws =
        std::make_unique<Poco::Net::WebSocket>(session, request, response);
    *status = static_cast<int>(response.getStatus());
    // If nothing arrives for five seconds, receiveFrame throws a timeout, so a silent monitor
    // cannot block a test for ever.
    ws->setReceiveTimeout(Poco::Timespan(5, 0));
    return ws;
  } catch (const Poco::Net::WebSocketException&) {
    *status = static_cast<int>(response.getStatus());
    return nullptr;
  }
}

/// The events received within `_for`.
std::vector<std::string> receive_events(Poco::Net::WebSocket& ws,
                                        std::chrono::milliseconds _for) {
  std::vector<std::string> events;
  const auto end = std::chrono::steady_clock::now() + _for;
  char buf[65536];
  // The time is looked at only between frames, while receiveFrame waits for the next one. The
  // function therefore relies on the steady "monitor" events to return, and may run over by the
  // gap between two of them.
  while (std::chrono::steady_clock::now() < end) {
    int flags = 0;
    const int n = ws.receiveFrame(buf, sizeof(buf), flags);
    if (n <= 0) break;
    events.emplace_back(buf, static_cast<std::size_t>(n));
  }
  return events;
}

// Only the beginning of an event is compared. The closing quote is part of the pattern, so a type
// that merely starts with the same letters does not count.
std::size_t count_type(const std::vector<std::string>& events,
                       const std::string& type) {
  return static_cast<std::size_t>(
      std::count_if(events.begin(), events.end(), [&](const std::string& e) {
        return e.rfind("{\"type\":\"" + type + "\"", 0) == 0;
      }));
}

TEST_F(WebDoor, PagesReceiveMonitorAndUpdateEvents) {
  start();
  const auto p = std::to_string(port_);
  int status = 0;
  // Browsers open websockets across origins without asking, so the monitor itself has to check
  // Origin. Here a missing header is refused too, while the plain routes accept requests without
  // one.
  EXPECT_EQ(open_ws(port_, "http://evil.example", &status), nullptr);
  EXPECT_EQ(status, 403);
  EXPECT_EQ(open_ws(port_, "", &status), nullptr);
  EXPECT_EQ(status, 403);
  auto ws = open_ws(port_, "http://LocalHost:" + p, &status);
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(status, 101);

  // Up to its first "monitor" event a page may see the update of its own
  // arrival.
  char buf[65536];
  for (int i = 0; i < 10; ++i) {
    int flags = 0;
    const int n = ws->receiveFrame(buf, sizeof(buf), flags);
    ASSERT_GT(n, 0);
    if (std::string(buf, n).rfind("{\"type\":\"monitor\"", 0) == 0) break;
  }
  // With no project notice sent, the stream must hold load samples alone. The bounds of 2 and 10
  // in about a second are wide, so that a slow machine does not fail the test.
  const auto quiet = receive_events(*ws, 1000ms);
  EXPECT_EQ(count_type(quiet, "update"), 0u);
  EXPECT_GE(count_type(quiet, "monitor"), 2u);
  EXPECT_LE(count_type(quiet, "monitor"), 10u);
  for (const auto& e : quiet) {
    EXPECT_EQ(e.back(), '\n');
    EXPECT_NE(e.find("\"data\":{\"cpu\":{\"data\":[["), std::string::npos) << e;
  }

  // One project notice, one update, stamped in RFC 3339.
  monitor_->command("postpipeline", "{}", "p1");
  const auto one = receive_events(*ws, 1200ms);
  // The size is asserted first, since the loop below would pass silently if there were no update
  // to look at.
  ASSERT_EQ(count_type(one, "update"), 1u);
  for (const auto& e : one) {
    const std::string head = "{\"type\":\"update\",\"data\":\"";
    if (e.rfind(head, 0) != 0) continue;
    ASSERT_EQ(e.substr(e.size() - 3), "\"}\n");
    // The event is `head`, the stamp and the three closing characters "}\n with the quote before
    // them, so the stamp's length is the whole size less head.size() and 3.
    const auto stamp = e.substr(head.size(), e.size() - head.size() - 3);
    EXPECT_TRUE(is_rfc3339(stamp)) << e;
  }

  // Two stamps between two looks make one event. A look may fall between
  // them, so the pair is tried a few times.
  bool merged = false;
  for (int attempt = 0; attempt < 5 && !merged; ++attempt) {
    monitor_->command("postpipeline", "{}", "p1");
    std::this_thread::sleep_for(10ms);
    monitor_->command("postpipeline", "{}", "p1");
    // A window of 1200 ms leaves time for a late second event, so a count of 1 means the two were
    // merged and not that the second was still on its way. Two events are allowed in an attempt,
    // but never three.
    const auto events = receive_events(*ws, 1200ms);
    EXPECT_LE(count_type(events, "update"), 2u);
    merged = count_type(events, "update") == 1;
  }
  EXPECT_TRUE(merged);
}

TEST_F(WebDoor, TheSamplersFillTheirSeries) {
  start();
  for (const std::string route : {"/getcpuusage/", "/getmemoryusage/"}) {
    std::string body;
    // The first sample may not be there right after the start, so the route is asked until a label
    // appears, for 15 seconds at most. On a timeout the last body goes on to the assertions, which
    // then show it.
    const auto end = std::chrono::steady_clock::now() + 15s;
    do {
      body = get(route).body;
      if (body.find("\"labels\":[\"") != std::string::npos) break;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    ASSERT_EQ(body.rfind("{\"data\":[[", 0), 0u) << body;
    const auto obj =
        Poco::JSON::Parser().parse(body).extract<Poco::JSON::Object::Ptr>();
    // "data" is a list of series, here just one, and "labels" holds the time of each value. Both
    // must be equally long, or the loop would read past the end of the series.
    const auto data = obj->getArray("data");
    ASSERT_EQ(data->size(), 1u) << body;
    const auto series = data->getArray(0);
    const auto labels = obj->getArray("labels");
    ASSERT_GE(labels->size(), 1u) << body;
    EXPECT_EQ(series->size(), labels->size());
    for (std::size_t i = 0; i < labels->size(); ++i) {
      EXPECT_TRUE(is_time_of_day(labels->getElement<std::string>(i))) << body;
      const double v = series->getElement<double>(i);
      EXPECT_GE(v, 0.0);
    }
  }
}

// ---- update check, usage events, browser ----

std::string environment(int update_port, int event_port) {
  return "{\"monitor\": {\"eventURL\": \"http://127.0.0.1:" +
         std::to_string(event_port) +
         "/collect\", \"baseURL\": \"http://127.0.0.1:" +
         std::to_string(update_port) + "\"}}";
}

TEST_F(WebDoor, UpdatesUsageEventsAndTheBrowser) {
  // Both servers must be up before the environment text is built, as their ports go into it.
  // "1.10.0" is newer only if compared number by number; as text it would sort before "1.3.1",
  // which is not offered in a later test.
  RecordingServer updates(
      200, "{\"latest_version_\":\"1.10.0\",\"update_message_\":\"Hurry\"}");
  RecordingServer events(204, "");
  // mkdtemp writes the final name into its argument, so this has to be a writable array and not a
  // literal.
  char tmpl[] = "/tmp/kelto-browser-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const auto script = dir + "/browser.sh";
  // In place of a browser, the script stores its first argument without a line end, so that the
  // file's content can be used as a path as it is. Exit code 0 reports success to the monitor.
  write_text(script,
             "#!/bin/sh\nprintf '%s' \"$1\" > " + dir + "/argument\nexit 0\n");
  ::chmod(script.c_str(), 0755);

  MonitorOptions options;
  options.args = {"-token=abc", "-launch-browser=true"};
  options.environment_text = environment(updates.port(), events.port());
  options.env = {{"BROWSER", script}};
  start(options);

  ASSERT_TRUE(updates.wait_for(1, 10));
  EXPECT_EQ(updates.requests()[0].uri, "/check_for_updates");
  EXPECT_EQ(updates.requests()[0].method, "GET");

  // Signing in has two effects the rest depends on: it gives the cookie that /getupdatedata/
  // needs, and it sets off the second usage event.
  const auto pair = cookie_pair(get("/verifytoken/abc"));
  ASSERT_FALSE(pair.empty());
  EXPECT_EQ(get("/getupdatedata/", {{"Cookie", pair}}).body,
            "{\"NewVersion\":\"1.10.0\",\"UpdateMessage\":\"Hurry\"}");

  ASSERT_TRUE(events.wait_for(2, 15));
  std::vector<std::string> actions;
  for (const auto& r : events.requests()) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.uri, "/collect");
    EXPECT_EQ(r.content_type, "application/json");
    EXPECT_NE(r.body.find("\"event_label\":\"Monitor Backend\""),
              std::string::npos);
    for (const std::string a : {"Launched monitor", "Logged in browser"}) {
      if (r.body.find("\"event_action\":\"" + a + "\"") != std::string::npos) {
        actions.push_back(a);
      }
    }
  }
  // The two events may arrive in either order, so they are sorted before the comparison. A
  // repeated action would make the list too long and fail.
  std::sort(actions.begin(), actions.end());
  EXPECT_EQ(actions, (std::vector<std::string>{"Launched monitor",
                                               "Logged in browser"}));

  // The browser was handed a private page, never the token itself.
  const auto argument = read_file(dir + "/argument");
  // The command line of a process can be read by other users of the machine, so the token must not
  // stand in it. The argument is the path of a page that only its owner can read, and that page
  // leads on to the address with the token.
  ASSERT_FALSE(argument.empty());
  EXPECT_EQ(argument.find("abc"), std::string::npos);
  EXPECT_EQ(file_mode(argument), 0600u);
  EXPECT_NE(read_file(argument).find("#/token/abc"), std::string::npos);
  EXPECT_NE(monitor_->err().find("Please open a browser"), std::string::npos);
  Poco::File(dir).remove(true);
}

TEST_F(WebDoor, WithoutABrowserTheAddressIsPrinted) {
  MonitorOptions options;
  options.args = {"-launch-browser=true"};
  // /bin/false always exits with 1, which stands for a browser that could not be opened. Without a
  // token the printed address is the bare root.
  options.env = {{"BROWSER", "/bin/false"}};
  start(options);
  EXPECT_NE(monitor_->err().find(
                "Please open a browser and point it to the following URL:\n"
                "http://localhost:" +
                std::to_string(port_) + "/\n\n"),
            std::string::npos)
      << monitor_->err();
}

TEST_F(WebDoor, AnOlderOrEqualVersionIsNotOffered) {
  for (const std::string version : {"1.3.1", "1.3.0", "1.2.10"}) {
    RecordingServer updates(500, "{\"latest_version_\":\"" + version +
                                     "\",\"update_message_\":\"m\"}");
    MonitorOptions options;
    // No event service is started here; its address merely points to port 1, as this test looks at
    // the update data alone.
    options.environment_text = environment(updates.port(), 1);
    start(options);
    EXPECT_TRUE(updates.wait_for(1, 10));
    EXPECT_EQ(get("/getupdatedata/").body,
              "{\"NewVersion\":\"\",\"UpdateMessage\":\"\"}")
        << version;
    // Ends this monitor before the next round starts another one, because start() would otherwise
    // build the new one while the old one still runs.
    monitor_.reset();
  }
}

// ---- projects ----

TEST_F(WebDoor, ProjectRoutesTakeTheClientLibrarysPath) {
  start();
  const auto projects = monitor_->projects_dir();
  write_text(projects + "/afile", "x");

  // This route takes the bare name as its body, not JSON as /setproject/ does. The name is also
  // refused when a plain file has it, as "afile" shows.
  EXPECT_EQ(post("/createnewproject/", "").body,
            "Project name cannot be empty!");
  EXPECT_EQ(post("/createnewproject/", "afile").body,
            "A project named 'afile' already exists!");
  EXPECT_EQ(post("/createnewproject/", "p1").status, 204);
  // The stand-in engine makes no folder; the real one would.
  for (const std::string name : {"a", "b", "p1"}) {
    Poco::File(projects + "/" + name).createDirectories();
  }
  EXPECT_EQ(post("/createnewproject/", "p1").body,
            "A project named 'p1' already exists!");

  EXPECT_EQ(post("/setproject/", "{}").body,
            "'json' has no variable named 'name'");
  EXPECT_EQ(post("/setproject/", "{\"name\":3}").body,
            "Could not convert 'name' to string");
  EXPECT_EQ(post("/suspendproject/", body_of("nope")).body,
            "No project called 'nope' is currently running.");
  // "b" is set before "a", yet the list below comes out as a, b, p1: it is sorted by name and not
  // by start. p1 is running because creating a project also starts it.
  EXPECT_EQ(post("/setproject/", body_of("b")).status, 204);
  EXPECT_EQ(post("/setproject/", body_of("a")).status, 204);
  EXPECT_EQ(get("/listrunningprojects/").body,
            "{\"data\":[[\"a\",\"\"],[\"b\",\"\"],[\"p1\",\"\"]]}");
  EXPECT_EQ(post("/restartproject/", body_of("a")).status, 204);
  EXPECT_EQ(post("/suspendproject/", body_of("a")).status, 204);
  EXPECT_EQ(get("/listrunningprojects/").body,
            "{\"data\":[[\"b\",\"\"],[\"p1\",\"\"]]}");
  // Unlike the list of running projects, this one still shows the suspended "a". "afile" is
  // missing because only folders count as projects.
  EXPECT_EQ(get("/listprojectsdata/").body,
            "{\"data\":[[\"a\",\"\"],[\"b\",\"\"],[\"p1\",\"\"]]}");

  const auto none = get("/getprojectproperties/nope");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "");
  // An entry below the project's pipelines folder is enough for HasPipelines, while HasDataFrames
  // stays false because there is none.
  Poco::File(projects + "/p1/pipelines/pl").createDirectories();
  EXPECT_EQ(get("/getprojectproperties/p1").body,
            "{\"CurrentProjectName\":\"p1\",\"HasDataFrames\":false,"
            "\"HasPipelines\":true,\"HasProjects\":true}");

  // An empty and an unknown project name give the same blank record instead of an error. For p1
  // only AllowPushNotifications differs.
  const std::string empty_record =
      "{\"AllowPushNotifications\":false,\"DataBaseTables\":[],"
      "\"DataFrames\":[],\"Hyperopts\":[],\"Pipelines\":[],"
      "\"UpdateData\":{\"NewVersion\":\"\",\"UpdateMessage\":\"\"}}";
  EXPECT_EQ(get("/getobserverdata/").body, empty_record);
  EXPECT_EQ(get("/getobserverdata/nope").body, empty_record);
  EXPECT_EQ(get("/getobserverdata/p1").body,
            "{\"AllowPushNotifications\":true,\"DataBaseTables\":[],"
            "\"DataFrames\":[],\"Hyperopts\":[],\"Pipelines\":[],"
            "\"UpdateData\":{\"NewVersion\":\"\",\"UpdateMessage\":\"\"}}");

  // "b" is running at this point, so the request has to stop it as well as remove its folder: it
  // is gone from both the disk and the list.
  EXPECT_EQ(post("/deleteproject/", body_of("b")).status, 204);
  EXPECT_FALSE(Poco::File(projects + "/b").exists());
  EXPECT_EQ(get("/listrunningprojects/").body, "{\"data\":[[\"p1\",\"\"]]}");
}

// ---- bundles ----

class Bundles : public WebDoor {
 protected:
  // The monitor has to start first, as it tells where the projects folder is. The project has a
  // small file, a large one in nested folders and one under tmp, which must not get into a bundle.
  void SetUp() override {
    start();
    projects_ = monitor_->projects_dir();
    write_text(projects_ + "/p1/a.txt", "alpha");
    write_text(projects_ + "/p1/data/df/x.bin", std::string(5000, 'x'));
    write_text(projects_ + "/p1/tmp/t", "tmp");
    bundles_ = monitor_->root() + "/bundles";
    Poco::File(bundles_).createDirectories();
  }

  // The reply is "Success!" and the bundle's file name, or a single line with the error. The
  // values go into the JSON unescaped, so they must hold no quotes.
  std::vector<std::string> save(const std::string& file,
                                const std::string& name, bool replace) {
    return monitor_->command(
        "saveproject", "{\"file_name_\":\"" + file + "\",\"name_\":\"" + name +
                           "\",\"target_path_\":\"" + bundles_ +
                           "\",\"replace_\":" + (replace ? "true" : "false") +
                           "}");
  }
  // An empty name leaves the choice to the monitor, which takes the project's name from the bundle
  // and adds a number if it is taken.
  std::vector<std::string> load(const std::string& bundle,
                                const std::string& name = "") {
    return monitor_->command(
        "loadproject",
        "{\"bundle_\":\"" + bundle + "\",\"name_\":\"" + name + "\"}");
  }
  // Sorted, because a folder gives its entries in no fixed order. Hidden and temporary files are
  // listed too, so leftovers show up.
  std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    for (Poco::DirectoryIterator it(dir), end; it != end; ++it) {
      names.push_back(it.name());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string projects_;
  std::string bundles_;
};

TEST_F(Bundles, SavedBundlesAreZipArchivesOfTheProjectFolder) {
  // The engine's scratch space and lock, which no save wrote, stay out.
  write_text(projects_ + "/p1/engine.lock", "4711");
  EXPECT_EQ(save("s", "p1", false),
            (std::vector<std::string>{"Success!", "s.kelto"}));
  const auto bundle = bundles_ + "/s.kelto";
  // testzip reads every entry and compares its checksum. Type 8 is deflate, and the archive
  // comment carries the bundle's format number. The exact output also proves that there are no
  // entries for tmp/t and engine.lock.
  const auto read = python(
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "    print(i.filename, len(z.read(i)), i.compress_type)\n"
      "print(z.comment.decode())\n",
      {bundle}, monitor_->work_dir());
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out,
            "p1/a.txt 5 8\np1/data/df/x.bin 5000 8\n{\"format\": 2}\n");

  EXPECT_EQ(save("s", "p1", false),
            std::vector<std::string>{"'" + bundle +
                                     "' already exists, set `replace` to "
                                     "replace the file."});
  EXPECT_EQ(save("s", "p1", true),
            (std::vector<std::string>{"Success!", "s.kelto"}));
  // A save that fails keeps the bundle it was to replace.
  const auto before = read_file(bundle);
  // With `replace` set, the existing bundle is no reason to refuse, so the failure comes from the
  // missing project. The old bundle must be intact, byte for byte, and the folder listing below
  // shows that no half-written file is left beside it.
  const auto failed = save("s", "nosuch", true);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0], "Success!");
  EXPECT_EQ(read_file(bundle), before);
  EXPECT_EQ(listing(bundles_), std::vector<std::string>{"s.kelto"});
  EXPECT_EQ(save("s", "", false),
            std::vector<std::string>{"Project name cannot be empty!"});

  EXPECT_EQ(monitor_->command("listallprojects", "\"\""),
            (std::vector<std::string>{"Success!", "{\"projects\":[\"p1\"]}"}));
}

TEST_F(Bundles, LoadedBundlesBecomeNewProjects) {
  ASSERT_EQ(save("s", "p1", false).at(0), "Success!");
  const auto bundle = bundles_ + "/s.kelto";
  EXPECT_EQ(load(bundles_ + "/s.zip"),
            std::vector<std::string>{"Wrong file extesion: '.zip'. Can only "
                                     "load propper '.kelto' bundles."});
  EXPECT_EQ(
      load(bundles_ + "/s"),
      std::vector<std::string>{
          "Wrong file extesion: ''. Can only load propper '.kelto' bundles."});

  // "p1" is taken, so the project becomes "p1____1", and the next load "p1____2". "Success!" is
  // the last reply but one: another line follows it, and others may come before it.
  auto replies = load(bundle);
  ASSERT_GE(replies.size(), 2u);
  EXPECT_EQ(replies[replies.size() - 2], "Success!") << replies[0];
  EXPECT_EQ(read_file(projects_ + "/p1____1/a.txt"), "alpha");
  EXPECT_EQ(read_file(projects_ + "/p1____1/data/df/x.bin"),
            std::string(5000, 'x'));
  // 0133 covers execution for the owner, and writing and execution for everyone else. 0644 passes,
  // 0664 or 0755 does not. A missing file would give 0 too, so it is the reading above that proves
  // the file is there.
  EXPECT_EQ(file_mode(projects_ + "/p1____1/a.txt") & 0133, 0u);
  replies = load(bundle);
  ASSERT_GE(replies.size(), 2u);
  EXPECT_EQ(replies[replies.size() - 2], "Success!");
  EXPECT_TRUE(Poco::File(projects_ + "/p1____2/a.txt").exists());

  // The first load also started p1____1, so its folder is in use and is not written over.
  EXPECT_EQ(load(bundle, "p1____1"),
            std::vector<std::string>{"Project 'p1____1' currently loaded. To "
                                     "replace it, call `suspend` first."});
  // Into a stopped project's folder: the bundle's files are written over it.
  write_text(projects_ + "/q/keep.txt", "keep");
  write_text(projects_ + "/q/a.txt", "old");
  replies = load(bundle, "q");
  ASSERT_GE(replies.size(), 2u);
  EXPECT_EQ(read_file(projects_ + "/q/a.txt"), "alpha");
  EXPECT_EQ(read_file(projects_ + "/q/keep.txt"), "keep");
  EXPECT_EQ(monitor_->command("listallprojects", "\"\""),
            (std::vector<std::string>{
                "Success!",
                "{\"projects\":[\"p1\",\"p1____1\",\"p1____2\",\"q\"]}"}));
}

TEST_F(Bundles, UnsafeArchivesWriteNothing) {
  // Each archive is made by python3's zipfile; the size lies are patched
  // in afterwards: into the central directory alone ("size"), or also into
  // the entry's own header, so that only the inflated bytes tell
  // ("inflate").
  const std::string maker =
      "import sys, zipfile, struct\n"
      "kind, path = sys.argv[1], sys.argv[2]\n"
      "z = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED)\n"
      "z.writestr('p1/ok.txt', 'fine')\n"
      "if kind == 'climb': z.writestr('p1/../../x', 'bad')\n"
      "if kind == 'absolute': z.writestr('/abs', 'bad')\n"
      "if kind == 'backslash': z.writestr('p1/a\\\\b', 'bad')\n"
      "if kind == 'dot': z.writestr('p1/./b', 'bad')\n"
      "if kind == 'prefix': z.writestr('p2/b', 'bad')\n"
      "if kind == 'symlink':\n"
      "    i = zipfile.ZipInfo('p1/link')\n"
      "    i.create_system = 3\n"
      "    i.external_attr = (0o120777 << 16)\n"
      "    z.writestr(i, '/etc/passwd')\n"
      "if kind in ('size', 'inflate'): z.writestr('p1/big', 'y' * 1000)\n"
      "if kind == 'twice':\n"
      "    import warnings; warnings.simplefilter('ignore')\n"
      "    z.writestr('p1/ok.txt', 'again')\n"
      "z.close()\n"
      "data = bytearray(open(path, 'rb').read())\n"
      "if kind in ('size', 'inflate'):\n"
      "    at = data.rfind(b'PK\\x01\\x02')\n"
      "    struct.pack_into('<I', data, at + 24, 10)\n"
      "if kind == 'inflate':\n"
      "    at = data.rfind(b'PK\\x03\\x04')\n"
      "    struct.pack_into('<I', data, at + 22, 10)\n"
      "open(path, 'wb').write(data)\n";
  // Taken before any archive is loaded, so that one comparison per round shows a new project
  // folder of any name.
  const auto before = listing(projects_);
  // Every archive begins with the harmless p1/ok.txt, so a loader that checked each entry only as
  // it wrote it would leave a folder behind. "prefix" brings a second top folder, "twice" the same
  // name two times. "size" and "inflate" announce 10 bytes where 1000 come out. The patch finds
  // the right header with rfind, as p1/big is the last entry written.
  for (const std::string kind :
       {"climb", "absolute", "backslash", "dot", "prefix", "symlink", "size",
        "inflate", "twice"}) {
    const auto bundle = bundles_ + "/" + kind + ".kelto";
    const auto made = python(maker, {kind, bundle}, monitor_->work_dir());
    ASSERT_EQ(made.status, 0) << made.err;
    const auto replies = load(bundle);
    ASSERT_EQ(replies.size(), 1u) << kind;
    EXPECT_NE(replies[0], "Success!") << kind;
    EXPECT_EQ(listing(projects_), before) << kind << ": " << replies[0];
    EXPECT_FALSE(Poco::File(monitor_->root() + "/x").exists());
    EXPECT_FALSE(Poco::File("/abs").exists());
  }
  // The existing p1 has the name that the archives carry and must not have received their ok.txt
  // either.
  EXPECT_EQ(listing(projects_ + "/p1"),
            (std::vector<std::string>{"a.txt", "data", "tmp"}));
}

}  // namespace
}  // namespace kelto::test::monitor

namespace kelto::test::monitor {
namespace {

TEST(MonitorWithEngine, TheShutdownRouteStopsTheEnginesAndTheMonitor) {
  // The real engine may be absent from a build, and the test is then skipped, not failed.
  if (!Poco::File(std::string(KELTO_BIN_DIR) + "/kelto-engine").exists()) {
    GTEST_SKIP() << "kelto-engine not built";
  }
  MonitorOptions options;
  options.engine = "kelto-engine";
  MonitorProcess monitor(options);
  const int port = monitor.http_port();
  ASSERT_EQ(http(port, "POST", "/setproject/", {}, "{\"name\":\"p1\"}").status,
            204)
      << monitor.err();
  ASSERT_EQ(http(port, "POST", "/setproject/", {}, "{\"name\":\"p2\"}").status,
            204);
  const int pid1 = monitor.engine_pid("p1");
  const int pid2 = monitor.engine_pid("p2");
  ASSERT_TRUE(process_alive(pid1));
  // A GET must leave the monitor and its engines running; otherwise the POST that follows would
  // find nobody to answer.
  EXPECT_EQ(http(port, "GET", "/shutdown/").status, 405);
  try {
    const auto r = http(port, "POST", "/shutdown/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
  } catch (const Poco::Exception&) {
    // The monitor may end before its answer leaves.
  }
  // Exit code 0 within 20 seconds means an orderly end and not one by a signal. The engines may
  // outlive the monitor for a moment, so their end is waited for and not just looked up.
  EXPECT_EQ(monitor.wait(std::chrono::seconds(20)), 0);
  // The monitor sent its engines SIGINT before it ended.
  EXPECT_TRUE(wait_process_gone(pid1, std::chrono::seconds(20)));
  EXPECT_TRUE(wait_process_gone(pid2, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace kelto::test::monitor

namespace kelto::test::monitor {
namespace {

TEST(MonitorWithEngine, DataFrameExistsAsksTheServedProjectsEngine) {
  if (!Poco::File(std::string(KELTO_BIN_DIR) + "/kelto-engine").exists()) {
    GTEST_SKIP() << "kelto-engine not built";
  }
  MonitorOptions options;
  options.engine = "kelto-engine";
  MonitorProcess monitor(options);
  const auto replies = monitor.command("setproject", "\"p1\"");
  ASSERT_EQ(replies.size(), 2u) << monitor.err();
  // The second reply to setproject is the port of the project's engine, as digits. The call below
  // is made from the test's own process and goes to that engine.
  const int port = std::stoi(replies[1]);
  try {
    ::monitor::views::data_frame_exists("population", port);
    // Reached only if nothing was thrown; ADD_FAILURE keeps the test from passing silently in that
    // case.
    ADD_FAILURE() << "no such data frame";
  } catch (const std::runtime_error& ex) {
    EXPECT_STREQ(ex.what(),
                 "Data frame 'population' does not exist or has not been "
                 "loaded into memory.");
  }
}

}  // namespace
}  // namespace kelto::test::monitor
