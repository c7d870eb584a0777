// A real monitor process for the tests, and running programs to their end.

#include "monitor/MonitorProcess.hpp"

#include <Poco/File.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "monitor/config/Version.hpp"
#include "support/EngineClient.hpp"
#include "support/Framing.hpp"

namespace kelto::test::monitor {

// What the two reader threads have gathered so far. `mtx` guards both texts and `finished`, the
// number of streams that have ended, which is 2 at the end. The object and its readers share
// ownership, so a reader that is still blocked can use it after the object is gone.
struct MonitorProcess::Capture {
  mutable std::mutex mtx;
  std::string out;
  std::string err;
  int finished = 0;
  std::condition_variable cv;
};

namespace {

// Appends to the target until the stream ends or a read fails. The blocking read happens outside
// the lock, so out() and err() do not have to wait for new output.
void reader(Poco::Pipe pipe, std::string* target, std::mutex* mtx) {
  char buf[4096];
  while (true) {
    int n = 0;
    try {
      n = pipe.readBytes(buf, sizeof(buf));
    } catch (...) {
      break;
    }
    if (n <= 0) break;
    const std::lock_guard<std::mutex> lock(*mtx);
    target->append(buf, static_cast<std::size_t>(n));
  }
}

std::string make_root() {
  // mkdtemp() replaces the six X in place, so this must be a writable array and not a pointer to a
  // literal.
  char tmpl[] = "/tmp/kelto-monitor-test-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  if (dir == nullptr) throw std::runtime_error("mkdtemp failed");
  return dir;
}

// The stream is closed on return, so the text is in the file before the monitor is launched.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

}  // namespace

// A file that cannot be opened gives an empty text and no error.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool process_alive(int pid) {
  // kill() takes 0 and negative numbers for process groups, and engine_pid() returns -1 when it
  // finds no launch.
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0) return false;
  // A zombie counts as gone.
  const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself contain ')', so the last one is taken; the state letter
  // stands two characters behind it. In "42 (a) b) Z 1" that ')' is at index 8 and the state at
  // index 10.
  const auto close = stat.rfind(')');
  if (close != std::string::npos && close + 2 < stat.size()) {
    return stat[close + 2] != 'Z';
  }
  // Without a readable state, for instance when the process went away in between, it counts as
  // alive, and a caller that polls looks again.
  return true;
}

bool wait_process_gone(int pid, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (!process_alive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One more look, since the process may have gone during the last sleep.
  return !process_alive(pid);
}

namespace {

/// Whether something accepts a connection on the loopback port within
/// `timeout_us` microseconds.
bool port_answers(int port, long timeout_us) {
  try {
    Poco::Net::StreamSocket s;
    s.connect(
        Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)),
        Poco::Timespan(0, timeout_us));
    s.close();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// The deadline is checked between tries, and one try may take 200 ms, so the call can last a
// little longer than `timeout`.
bool wait_port_open(int port, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (port_answers(port, 200 * 1000)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A port counts as occupied when it accepts a connection on loopback. From 1708, with 1708 in
// `skip` and 1709 answering, the result is 1710. The search stops at 9999 and then gives -1.
int first_unoccupied_port(int from, const std::vector<int>& skip) {
  for (int port = from; port < 10000; ++port) {
    if (std::find(skip.begin(), skip.end(), port) != skip.end()) continue;
    if (!port_answers(port, 500 * 1000)) return port;
  }
  return -1;
}

std::string MonitorProcess::engine_file_name() {
  return ::monitor::config::engine_file_name();
}

RunResult MonitorProcess::run(const std::string& program,
                              const std::vector<std::string>& args,
                              const std::string& cwd) {
  Poco::Pipe out_pipe;
  Poco::Pipe err_pipe;
  Poco::Process::Args pargs(args.begin(), args.end());
  auto handle =
      Poco::Process::launch(program, pargs, cwd, nullptr, &out_pipe, &err_pipe);
  RunResult result;
  std::mutex mtx;
  // Both streams need a reader while the program runs: a full pipe would block the program, and
  // wait() would not return.
  std::thread t1(reader, out_pipe, &result.out, &mtx);
  std::thread t2(reader, err_pipe, &result.err, &mtx);
  result.status = handle.wait();
  // The readers write into `result`, so they must be done before it is returned.
  t1.join();
  t2.join();
  return result;
}

// Builds a root with bin, work and projects, links the programs, writes the settings and starts
// the monitor in root/work, from where it finds ../config.json. With wait_until_ready it returns
// once "isalive" is answered and throws if the monitor ends before that or takes too long.
MonitorProcess::MonitorProcess(MonitorOptions options)
    : options_(std::move(options)),
      root_(options_.root ? *options_.root : make_root()),
      own_root_(!options_.root) {
  Poco::File(root_ + "/work").createDirectories();
  Poco::File(root_ + "/projects").createDirectories();
  Poco::File(root_ + "/bin").createDirectories();
  ::unlink((root_ + "/bin/monitor").c_str());
  ::unlink((root_ + "/bin/" + engine_file_name()).c_str());
  const std::string bin = KELTO_BIN_DIR;
  // symlink() fails on an existing name, and a root taken over from another monitor still holds
  // its links. That is why they are removed above.
  if (::symlink((bin + "/monitor").c_str(), (root_ + "/bin/monitor").c_str()) !=
          0 ||
      ::symlink((bin + "/" + options_.engine).c_str(),
                (root_ + "/bin/" + engine_file_name()).c_str()) != 0) {
    throw std::runtime_error("could not link the programs into " + root_);
  }

  tcp_port_ = options_.tcp_port ? *options_.tcp_port : free_port();
  if (options_.http_port) {
    http_port_ = *options_.http_port;
  } else {
    // Draws again on a repeat, because the monitor's ports must differ from each other.
    do {
      http_port_ = free_port();
    } while (http_port_ == tcp_port_);
  }
  do {
    https_port_ = free_port();
  } while (https_port_ == tcp_port_ || https_port_ == http_port_);

  // A given text wins even when write_config is false. With neither, no file is written, and one
  // that a reused root already holds stays as it is.
  if (options_.config_text) {
    write_file(root_ + "/config.json", *options_.config_text);
  } else if (options_.write_config) {
    // monitor_settings goes in as raw JSON members at the end of "monitor"; the comma before it is
    // added only when there is something to add.
    write_file(root_ + "/config.json",
               "{\n  \"projectDirectory\": \"" + root_ +
                   "/projects/\",\n  \"inMemory\": " +
                   (options_.in_memory ? "true" : "false") +
                   ",\n"
                   "  \"engine\": {\"port\": " +
                   std::to_string(options_.engine_port) +
                   "},\n"
                   "  \"monitor\": {\"allowPushNotifications\": true, "
                   "\"allowRemoteIPs\": false, \"allowOrigin\": \"\", "
                   "\"launchBrowser\": false, \"log\": false, "
                   "\"httpPort\": " +
                   std::to_string(http_port_) +
                   ", \"httpsPort\": " + std::to_string(https_port_) +
                   ", \"proxyUrl\": \"\", \"noLogin\": false, "
                   "\"tcpPort\": " +
                   std::to_string(tcp_port_) +
                   (options_.monitor_settings.empty()
                        ? std::string()
                        : ", " + options_.monitor_settings) +
                   "}\n}\n");
  }
  if (options_.environment_text) {
    write_file(root_ + "/environment.json", *options_.environment_text);
  } else if (options_.write_environment) {
    write_file(root_ + "/environment.json",
               "{\"monitor\": {\"eventURL\": \"\", \"baseURL\": \"\"}}\n");
  }

  capture_ = std::make_shared<Capture>();
  Poco::Pipe out_pipe;
  Poco::Pipe err_pipe;
  Poco::Process::Args pargs(options_.args.begin(), options_.args.end());
  Poco::Process::Env env;
  env["KELTO_STAND_IN_ENGINE"] = options_.stand_in_mode;
  // Applied last, so an entry of the same name replaces the engine mode set above.
  for (const auto& [name, value] : options_.env) env[name] = value;
  handle_ = std::make_unique<Poco::ProcessHandle>(
      Poco::Process::launch(root_ + "/bin/monitor", pargs, root_ + "/work",
                            nullptr, &out_pipe, &err_pipe, env));
  pid_ = handle_->id();
  // The readers own the capture with us: engines inherit the monitor's
  // standard error and may outlive it for a moment.
  auto cap = capture_;
  for (const auto& [pipe, target] :
       {std::pair{out_pipe, &cap->out}, std::pair{err_pipe, &cap->err}}) {
    // Detached, because the destructor waits for `finished` with a time limit, which a join does
    // not have. The captures are spelled out as C++17 does not let a lambda capture structured
    // bindings by plain name.
    std::thread([cap, pipe = pipe, target = target] {
      reader(pipe, target, &cap->mtx);
      const std::lock_guard<std::mutex> lock(cap->mtx);
      ++cap->finished;
      cap->cv.notify_all();
    }).detach();
  }

  if (options_.wait_until_ready) {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
      try {
        const auto replies = command("isalive", "{}");
        if (!replies.empty() && replies[0] == "yes") break;
      } catch (const std::exception&) {
        // Not listening yet: ask again until the bound below.
      }
      // wait(0) looks without blocking, so a monitor that ends early is reported at once and not
      // after 30 s.
      if (std::chrono::steady_clock::now() > end ||
          wait(std::chrono::milliseconds(0))) {
        throw std::runtime_error("the monitor did not start: " + err());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

MonitorProcess::~MonitorProcess() {
  // A known status means that the process has been collected. Its pid may belong to another
  // process by now and must not be signalled.
  if (!status_) {
    // SIGTERM makes the monitor stop its engines first.
    ::kill(pid_, SIGTERM);
    if (!wait(std::chrono::seconds(10))) {
      ::kill(pid_, SIGKILL);
      wait(std::chrono::seconds(10));
    }
  }
  {
    std::unique_lock<std::mutex> lock(capture_->mtx);
    // Standard error ends when the engines that inherited it are gone too, so this also waits for
    // them before the folder is removed. After 15 s it goes on regardless.
    capture_->cv.wait_for(lock, std::chrono::seconds(15),
                          [this] { return capture_->finished == 2; });
  }
  if (!own_root_) return;
  try {
    Poco::File(root_).remove(true);
  } catch (const Poco::Exception& ex) {
    // A destructor must not throw; the left-over folder is reported.
    std::cerr << "could not remove " << root_ << ": " << ex.displayText()
              << "\n";
  }
}

// Returns a copy made under the lock, as the reader may append at the same time. More output can
// follow later.
std::string MonitorProcess::out() const {
  const std::lock_guard<std::mutex> lock(capture_->mtx);
  return capture_->out;
}

std::string MonitorProcess::err() const {
  const std::lock_guard<std::mutex> lock(capture_->mtx);
  return capture_->err;
}

// Polls, since waitpid() has no time limit of its own. A child can be collected only once, so the
// status is kept in status_ for later calls and for the destructor. A timeout of 0 gives exactly
// one look.
std::optional<int> MonitorProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    const auto r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A normal end gives 0 to 255. An end by a signal is shifted above that, so the two cannot
      // be mixed up: SIGKILL gives 256 + 9 = 265.
      status_ =
          WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// An empty result means either that no wait was asked for or that the process did not end within
// 30 s.
std::optional<int> MonitorProcess::signal(int sig, bool wait_for_end) {
  ::kill(pid_, sig);
  if (!wait_for_end) return std::nullopt;
  return wait(std::chrono::seconds(30));
}

// Uses one connection per command. body_json is inserted as it is and must be JSON already, such
// as {} or a name in quotes. The type and the project are put between quotes without escaping.
// Connection errors reach the caller as exceptions, on which the constructor's polling relies.
std::vector<std::string> MonitorProcess::command(
    const std::string& type, const std::string& body_json,
    const std::string& project) const {
  Connection conn(tcp_port_);
  const std::string text = "{\"type_\":\"" + type + "\",\"project_\":\"" +
                           project + "\",\"body_\":" + body_json + "}";
  conn.send_string(text);
  return conn.recv_all();
}

// Takes the last launch line of the project, so after a restart it gives the new engine. From
// "Launched project 'p1'. Port: 1708, PID: 42" it returns 42, and without a launch -1.
int MonitorProcess::engine_pid(const std::string& project) const {
  const std::string head = "Launched project '" + project + "'. Port: ";
  const auto text = err();
  int pid = -1;
  for (auto pos = text.find(head); pos != std::string::npos;
       pos = text.find(head, pos + 1)) {
    const auto at = text.find(", PID: ", pos);
    // The launch line has not been captured to its end yet, so the pid found before it stands.
    if (at == std::string::npos) break;
    // 7 is the length of ", PID: "; atoi() stops at the first character that is not a digit.
    pid = std::atoi(text.c_str() + at + 7);
  }
  return pid;
}

}  // namespace kelto::test::monitor
