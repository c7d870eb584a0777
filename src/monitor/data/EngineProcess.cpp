// One started engine process.

#include "monitor/data/EngineProcess.hpp"

#include <Poco/Exception.h>
#include <Poco/Pipe.h>
#include <Poco/Process.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>
#include <stdexcept>
#include <thread>

#include "monitor/api/communication/ProcessLog.hpp"

namespace monitor::data {

std::shared_ptr<EngineProcess> EngineProcess::start(
    const std::string& _program, const std::vector<std::string>& _args,
    const std::string& _workdir, bool _log,
    std::function<void(const EngineProcess&)> _on_exit) {
  // The child reports a failed exec only through its exit status, so the
  // usual reasons are checked here to give a clear error.
  if (::access(_program.c_str(), X_OK) != 0) {
    throw std::runtime_error("fork/exec " + _program + ": " +
                             std::strerror(errno));
  }
  auto in_pipe = std::make_shared<Poco::Pipe>();
  auto out_pipe = _log ? nullptr : std::make_shared<Poco::Pipe>();
  Poco::Process::Args pargs(_args.begin(), _args.end());
  std::unique_ptr<Poco::ProcessHandle> handle;
  try {
    handle = std::make_unique<Poco::ProcessHandle>(Poco::Process::launch(
        _program, pargs, _workdir, in_pipe.get(), out_pipe.get(), nullptr));
  } catch (const Poco::Exception& ex) {
    throw std::runtime_error("fork/exec " + _program + ": " + ex.displayText());
  }
  // The engine reads nothing: close our end so that it sees end of input.
  in_pipe->close();

  auto proc = std::make_shared<EngineProcess>(handle->id());

  if (out_pipe) {
    std::thread([out_pipe] {
      char buf[4096];
      try {
        while (out_pipe->readBytes(buf, sizeof(buf)) > 0) {
        }
      } catch (const Poco::Exception&) {
        // The pipe broke: the engine has gone, nothing is left to discard.
        return;
      }
    }).detach();
  }

  std::thread([proc, h = *handle, on_exit = std::move(_on_exit)] {
    int status = -1;
    try {
      status = h.wait();
    } catch (const Poco::Exception& ex) {
      api::communication::log_line(
          "Unable to learn the exit status of engine process " +
          std::to_string(proc->pid()) + ": " + ex.displayText());
      status = -1;
    }
    proc->mark_exited(status);
    if (on_exit) {
      try {
        on_exit(*proc);
      } catch (const std::exception& ex) {
        // This thread has no caller to tell.
        api::communication::log_line("After engine process " +
                                     std::to_string(proc->pid()) +
                                     " ended: " + ex.what());
      }
    }
  }).detach();

  return proc;
}

void EngineProcess::mark_exited(int _status) {
  {
    const std::lock_guard<std::mutex> lock(mtx_);
    exited_ = true;
    status_ = _status;
  }
  cv_.notify_all();
}

void EngineProcess::interrupt() const {
  const std::lock_guard<std::mutex> lock(mtx_);
  if (!exited_) {
    ::kill(pid_, SIGINT);
  }
}

void EngineProcess::kill() const {
  const std::lock_guard<std::mutex> lock(mtx_);
  if (!exited_) {
    ::kill(pid_, SIGKILL);
  }
}

bool EngineProcess::exited() const {
  const std::lock_guard<std::mutex> lock(mtx_);
  return exited_;
}

bool EngineProcess::has_ended() const {
  if (exited()) return true;
  siginfo_t info{};
  // WNOWAIT leaves the status for the collecting thread.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info,
               WEXITED | WNOHANG | WNOWAIT) != 0) {
    // ECHILD: no child of that PID is left, its status was collected.
    return errno == ECHILD;
  }
  return info.si_pid == pid_;
}

bool EngineProcess::wait_for(std::chrono::milliseconds _timeout) const {
  std::unique_lock<std::mutex> lock(mtx_);
  return cv_.wait_for(lock, _timeout, [this] { return exited_; });
}

int EngineProcess::exit_status() const {
  const std::lock_guard<std::mutex> lock(mtx_);
  return status_;
}

}  // namespace monitor::data
