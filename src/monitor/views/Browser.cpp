// Opening the user's web browser at the monitor's address.

#include "monitor/views/Browser.hpp"

#include <Poco/Process.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "monitor/api/communication/ProcessLog.hpp"

extern char** environ;

namespace monitor::views::browser {

namespace {

std::string env(const char* _name) {
  const char* v = std::getenv(_name);
  return v != nullptr ? v : "";
}

std::string html_escape(const std::string& _s) {
  std::string out;
  for (const char c : _s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

/// Starts the program (looked up on the search path unless it holds a
/// slash) with one argument and its output discarded; -1 when it cannot be
/// started.
pid_t spawn(const std::string& _program, const std::string& _argument) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string prog = _program;
  std::string arg = _argument;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = -1;
  const int rc =
      posix_spawnp(&pid, prog.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

/// Still running at the time-out (it is then reaped in the background), or
/// ended with status 0.
bool appears_successful(pid_t _pid, std::chrono::milliseconds _timeout) {
  const auto end = std::chrono::steady_clock::now() + _timeout;
  while (true) {
    int status = 0;
    const auto r = ::waitpid(_pid, &status, WNOHANG);
    if (r == _pid) {
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (r < 0) return false;
    if (std::chrono::steady_clock::now() >= end) {
      std::thread([_pid] {
        int st = 0;
        ::waitpid(_pid, &st, 0);
      }).detach();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::vector<std::string> commands() {
  std::vector<std::string> out;
  if (const auto b = env("BROWSER"); !b.empty()) out.push_back(b);
  if (!env("DISPLAY").empty()) out.push_back("xdg-open");
  for (const char* name : {"chrome", "google-chrome", "chromium", "firefox"}) {
    out.push_back(name);
  }
  return out;
}

bool open(const std::string& _argument, std::chrono::milliseconds _timeout) {
  for (const auto& program : commands()) {
    const auto pid = spawn(program, _argument);
    if (pid < 0) continue;
    if (appears_successful(pid, _timeout)) return true;
  }
  return false;
}

std::string monitor_address(const config::MonitorConfig& _config) {
  auto address = _config.get_proxy_url() + "/";
  if (address == "/") {
    address = "http://localhost:" + std::to_string(_config.http_port_) + "/";
  }
  if (!_config.token_.empty()) {
    address += "#/token/" + _config.token_;
  }
  return address;
}

std::string write_redirect_page(const std::string& _address) {
  const auto dir = env("TMPDIR").empty() ? std::string("/tmp") : env("TMPDIR");
  std::string path = dir + "/kelto-monitor-XXXXXX.html";
  const int fd = ::mkstemps(path.data(), 5);
  if (fd < 0) {
    throw std::runtime_error("Unable to write the start page: " +
                             std::string(std::strerror(errno)));
  }
  ::fchmod(fd, 0600);
  const auto a = html_escape(_address);
  const std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"refresh\" content=\"0; url=" +
      a + "\"><title>Kelto monitor</title></head><body><a href=\"" + a +
      "\">Kelto monitor</a></body></html>\n";
  std::size_t done = 0;
  while (done < page.size()) {
    const auto n = ::write(fd, page.data() + done, page.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      ::unlink(path.c_str());
      throw std::runtime_error("Unable to write the start page.");
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path;
}

void start_browser(const config::MonitorConfig& _config) {
  const auto address = monitor_address(_config);
  bool opened = false;
  try {
    const auto page = write_redirect_page(address);
    opened = open(page);
    // The page carries the token: it goes once the browser had time to
    // read it.
    std::thread([page] {
      std::this_thread::sleep_for(std::chrono::seconds(60));
      ::unlink(page.c_str());
    }).detach();
  } catch (const std::exception& ex) {
    api::communication::log_line(ex.what());
  }
  if (opened && _config.token_.empty()) return;
  std::cerr << "Please open a browser and point it to the following URL:\n"
            << address << "\n\n"
            << std::flush;
}

void print_addresses(std::ostream& _out, const config::MonitorConfig& _config) {
  auto plain = _config;
  plain.token_.clear();
  _out << "The web pages are at " << monitor_address(plain) << "\n";
  if (!_config.token_.empty()) {
    _out << "Sign in to them by opening this address, which carries the "
            "access token:\n    "
         << monitor_address(_config) << "\n";
  }
  _out << "\n" << std::flush;
}

}  // namespace monitor::views::browser
