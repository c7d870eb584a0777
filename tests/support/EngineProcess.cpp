// A real engine process for the tests, started with its flags and stopped at
// the end.

#include "support/EngineProcess.hpp"

#include <Poco/File.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/EngineClient.hpp"

#ifndef KELTO_BIN_DIR
// An EngineProcess gives each test its own temporary folder, configuration and engine, and removes
// the folder at the end. The constructor prepares the files, then start() forks the engine and a
// reader thread collects its output through a pipe. wait_ready(), wait_for_output() and the retry
// for a taken port all judge by that collected text, which a mutex guards. The exit status is
// recorded once, by running(), and the waiting and stopping methods rely on it.
#define KELTO_BIN_DIR "."
#endif

namespace kelto::test {

namespace {

std::string make_root(const std::string& _parent) {
  std::string templ = _parent + "/kelto-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer, and
  // templ then holds the real path.
  if (!mkdtemp(templ.data())) {
    throw std::runtime_error("mkdtemp failed");
  }
  return templ;
}

}  // namespace

EngineProcess::EngineProcess(EngineOptions _options)
    : options_(std::move(_options)), root_(make_root(options_.root_parent)) {
  ::signal(SIGPIPE, SIG_IGN);
  Poco::File(root_ + "/work").createDirectories();
  Poco::File(root_ + "/projects").createDirectories();
  // A port given in the options is used for the first attempt only; retries take a free one.
  port_ = options_.first_port ? *options_.first_port : free_port();
  if (options_.monitor_port == 0) {
    own_monitor_ = std::make_unique<StandInMonitor>();
    monitor_port_ = own_monitor_->port();
  } else {
    monitor_port_ = options_.monitor_port;
  }
  write_config();
  if (options_.user) {
    const auto [uid, gid] = *options_.user;
    // The empty name is the root folder itself. mkdtemp makes it accessible to its owner only, so
    // an engine running as another user could not enter without this. The configuration must be
    // written before, as it is in the list.
    for (const auto* name : {"", "/work", "/projects", "/config.json"}) {
      if (::chown((root_ + name).c_str(), uid, gid) != 0) {
        throw std::runtime_error("chown " + root_ + name + ": " +
                                 std::strerror(errno));
      }
    }
  }
  // The free port may be taken by another test program in the meantime:
  // try a few fresh ones before giving up.
  for (int attempt = 0;; ++attempt) {
    try {
      start();
      return;
    } catch (std::exception&) {
      if (!running() && reader_.joinable()) {
        // Waiting for the reader first matters: the process may be gone while its last lines are
        // still in the pipe, and the search below needs them.
        reader_.join();  // the whole output of the failed start
      }
      const bool taken = output().find("already in use") != std::string::npos;
      // Attempts run from 0 to 4, so there are at most five starts. Any other failure is passed on
      // at once, as is a taken port when the port flag is off.
      if (!taken || attempt >= 4 || !options_.engine_port_flag) {
        // The destructor does not run for an object whose constructor throws, so the process and
        // folder have to be cleared away here.
        cleanup();
        throw;
      }
      port_ = free_port();
      // The file is opened for writing anew, which drops the old port; start() takes the flag's
      // value from port_ as well.
      write_config();
    }
  }
}

void EngineProcess::write_config() {
  // A given text is written as it stands, without the ports, and takes precedence over
  // write_config. With neither, no file is made.
  if (options_.config_text) {
    std::ofstream(root_ + "/config.json") << *options_.config_text;
  } else if (options_.write_config) {
    std::ofstream(root_ + "/config.json")
        << "{\n  \"projectDirectory\": \"" << root_ << "/projects/\",\n"
        << "  \"inMemory\": true,\n"
        << "  \"engine\": { \"port\": " << port_ << " },\n"
        << "  \"monitor\": {\n"
        << "    \"allowPushNotifications\": true, \"allowRemoteIPs\": false,\n"
        << "    \"allowOrigin\": \"\", \"launchBrowser\": false, \"log\": "
           "false,\n"
        << "    \"httpPort\": 1709, \"httpsPort\": 1710, \"proxyUrl\": \"\",\n"
        << "    \"noLogin\": false, \"tcpPort\": " << monitor_port_ << "\n"
        << "  }\n}\n";
  }
}

EngineProcess::~EngineProcess() { cleanup(); }

void EngineProcess::cleanup() {
  // Nothing may escape from here: the destructor calls this method, and an exception leaving it
  // would end the test program.
  try {
    if (running()) {
      stop();
    }
  } catch (...) {
    // Clean-up of a test: an engine that will not stop is killed below.
  }
  if (reader_.joinable()) {
    reader_.join();
  }
  try {
    Poco::File(root_).remove(true);
  } catch (...) {
    // A folder that cannot be removed stays for the next clean-up of tmp.
  }
}

std::string EngineProcess::project_dir() const {
  return root_ + "/projects/" + options_.project + "/";
}

void EngineProcess::start() {
  if (reader_.joinable()) {
    // Assigning a new thread to reader_ while the old one is still joinable would terminate the
    // program.
    reader_.join();
  }
  // A status left from the last run would make running() report false for the new process.
  exit_status_.reset();
  {
    std::lock_guard<std::mutex> lock(mtx_);
    // Old output has to go too, or wait_ready() could find the launch line of the previous run.
    output_.clear();
  }
  // A wrapper comes first, so its first word is the program executed and the engine's path becomes
  // one of its arguments.
  std::vector<std::string> args = options_.wrapper;
  args.push_back(std::string(KELTO_BIN_DIR) + "/kelto-engine");
  if (!options_.project.empty()) {
    args.push_back("-project=" + options_.project);
  }
  if (options_.engine_port_flag) {
    args.push_back("-engine-port=" + std::to_string(port_));
  }
  // The generated configuration already holds the monitor's port; in the other cases it has to be
  // passed as a flag.
  if (options_.config_text || !options_.write_config) {
    args.push_back("-tcp-port=" + std::to_string(monitor_port_));
  }
  // KELTO_TEST_ENGINE_FLAGS adds flags (separated by spaces) to every
  // engine a test starts: the same suites run against an engine that keeps
  // its data in pools (-in-memory=false) and must see the same replies.
  if (const char* extra = std::getenv("KELTO_TEST_ENGINE_FLAGS")) {
    std::istringstream words(extra);
    std::string word;
    while (words >> word) {
      args.push_back(word);
    }
  }
  for (const auto& arg : options_.extra_args) {
    args.push_back(arg);
  }
  // The pointers lead into the strings of args, so args must not change from here until exec. The
  // null pointer at the end is how execvp finds the end of the list.
  std::vector<char*> argv;
  for (auto& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  const std::string work = root_ + "/work";

  int fds[2];
  if (pipe(fds) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    // The order counts: groups first, user last, because a process that has given up its
    // privileged user can no longer change its groups. Exit code 126 marks a failure here, and 127
    // one of chdir or exec.
    if (options_.user) {
      const auto [uid, gid] = *options_.user;
      if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
          ::setresuid(uid, uid, uid) != 0) {
        _exit(126);
      }
    }
    if (chdir(work.c_str()) != 0) {
      _exit(127);
    }
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit leaves out the exit handlers and buffered output that
    // the child copied from the test program.
    _exit(127);
  }
  // The parent must give up its copy of the writing end, or the reader would never see the end of
  // the output and join() would hang.
  close(fds[1]);
  pid_ = pid;
  out_fd_ = fds[0];
  // The pipe is emptied all the time, so an engine that writes a lot does not block on a full one.
  // The loop ends when every holder of the writing end has closed it.
  reader_ = std::thread([this, fd = fds[0]] {
    char buf[4096];
    while (true) {
      const ssize_t got = read(fd, buf, sizeof(buf));
      if (got <= 0) {
        break;
      }
      // The lock is taken after read() returns, so output() is not held up while the engine is
      // silent.
      std::lock_guard<std::mutex> lock(mtx_);
      output_.append(buf, static_cast<std::size_t>(got));
    }
    close(fd);
  });
  if (options_.wait_until_ready) {
    wait_ready();
  }
}

void EngineProcess::wait_ready() {
  // Another test program may have found the same port free and started its
  // engine on it: then this engine fails to start, but the other one would
  // answer in its place. Only this engine's own launch line counts.
  const std::string launched =
      "The Kelto engine launched successfully on port " +
      std::to_string(port_) + ".";
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // Checked in each round, so a failed start is reported with its output at once and not after
    // the full 60 seconds.
    if (!running()) {
      throw std::runtime_error("kelto-engine exited during start-up:\n" +
                               output());
    }
    if (output().find(launched) == std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    try {
      Connection conn(port_);
      conn.send_command(*make_cmd("is_alive", ""));
      // The reply itself is ignored; being able to connect and read until the engine closes is the
      // proof that it serves requests.
      conn.recv_all();
      return;
    } catch (...) {
      // Not listening yet: try again until the deadline.
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("kelto-engine did not answer on its port:\n" +
                           output());
}

std::string EngineProcess::output() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return output_;
}

bool EngineProcess::wait_for_output(const std::string& _text,
                                    std::chrono::milliseconds _timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + _timeout;
  while (true) {
    // The text is looked for before the time is checked, so even a time-out of zero makes one
    // check.
    if (output().find(_text) != std::string::npos) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Both ways of ending fit in one number: exit code 3 is stored as 3, and a kill by signal 9 as -9.
void EngineProcess::reap(int _status) {
  if (WIFEXITED(_status)) {
    exit_status_ = WEXITSTATUS(_status);
  } else if (WIFSIGNALED(_status)) {
    exit_status_ = -WTERMSIG(_status);
  } else {
    exit_status_ = -1;
  }
}

bool EngineProcess::running() {
  // After waitpid has collected the process, its number may be given to another one, so a recorded
  // status stops any further query.
  if (exit_status_ || pid_ <= 0) {
    return false;
  }
  int status = 0;
  const pid_t got = waitpid(pid_, &status, WNOHANG);
  if (got == pid_) {
    reap(status);
    return false;
  }
  // With WNOHANG, 0 means the process is still running. An error gives -1, which counts as not
  // running and leaves the status unset.
  return got == 0;
}

std::optional<int> EngineProcess::wait_exit(
    std::chrono::milliseconds _timeout) {
  const auto deadline = std::chrono::steady_clock::now() + _timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Joining here makes output() complete for a caller that got a status. After a time-out the
  // reader goes on, since the engine is still writing.
  if (reader_.joinable()) {
    reader_.join();
  }
  return exit_status_;
}

int EngineProcess::stop(std::chrono::milliseconds _timeout) {
  if (running()) {
    // SIGINT lets the engine shut down by itself; only when the time-out passes does SIGKILL
    // follow, and the status is then -9.
    kill(pid_, SIGINT);
    if (!wait_exit(_timeout)) {
      kill(pid_, SIGKILL);
      wait_exit(std::chrono::seconds(10));
    }
  }
  if (reader_.joinable()) {
    reader_.join();
  }
  // An engine that had already ended gives its earlier status; -1 stands in when none was
  // recorded.
  return exit_status_.value_or(-1);
}

// Folder, configuration and port are kept, so the new engine finds the projects of the old one.
// There is no retry with another port here.
void EngineProcess::restart() {
  stop();
  start();
}

}  // namespace kelto::test
