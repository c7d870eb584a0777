// The one place that checks the gradient-boosting library's C calls and frees
// its objects.
#include "predictors/XGBoostC.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstddef>
#include <iostream>
#include <stdexcept>

namespace {

/// XGBoost's OpenMP workers spin for a while before they sleep whenever they
/// wait for the next parallel region, and a boosting round holds thousands
/// of regions: on a machine whose cores are also busy with other work, 16
/// spinning workers trained twenty trees on 20,000 rows in 100 s where 16
/// sleeping ones took 1.1 s (and one thread 1.6 s). The OpenMP runtime reads
/// its policy only once, while the program loads, from the environment the
/// program was started with (a setenv before it is overwritten by the C
/// library's own start-up). So a program that holds XGBoost and was started
/// without a policy starts itself again at once, with "PASSIVE" added: from
/// the pre-init array, before any library or static object is initialised,
/// when nothing but the kernel's image of the program exists. A policy the
/// user set is kept; where the program cannot be started again (no /proc,
/// an environment of more than 4,095 variables) it goes on as it is.
/// Whether _entry starts with _prefix. Written out: the sanitizers' copies of
/// the C library's functions are not ready yet when the pre-init array runs.
bool starts_with(const char* _entry, const char* _prefix) {
  for (; *_prefix; ++_entry, ++_prefix) {
    if (*_entry != *_prefix) {
      return false;
    }
  }
  return true;
}

void wait_passively(int, char** _argv, char** _envp) {
  for (char** e = _envp; e && *e; ++e) {
    if (starts_with(*e, "OMP_WAIT_POLICY=")) {
      return;
    }
  }
  // Static: the heap is not there yet.
  static char policy[] = "OMP_WAIT_POLICY=PASSIVE";
  static std::array<char*, 4096> env{};
  std::size_t n = 0;
  for (char** e = _envp; e && *e; ++e) {
    if (n + 2 >= env.size()) {
      return;
    }
    env[n++] = *e;
  }
  env[n++] = policy;
  env[n] = nullptr;
  syscall(SYS_execve, "/proc/self/exe", _argv, env.data());
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const kWaitPassively)(
    int, char**, char**) = &wait_passively;

}  // namespace

namespace predictors {

void XGBoostC::check(const int _result, const std::string& _msg,
                     const bool _append_error) {
  if (_result != 0) {
    throw std::runtime_error(_append_error ? _msg + last_error() : _msg);
  }
}

std::string XGBoostC::last_error() {
  const char* err = XGBGetLastError();
  if (!err) {
    return std::string();
  }
  // The library's text is "[hh:mm:ss] <its source file>:<line>: <message>",
  // then "Stack trace:" and the frames with the paths of the programs: only
  // the message is for the user.
  std::string text(err);
  const auto trace = text.find("Stack trace:");
  if (trace != std::string::npos) {
    text.resize(trace);
  }
  if (text.rfind('[', 0) == 0) {
    const auto stamp_end = text.find("] ");
    const auto where_end = text.find(": ", stamp_end);
    if (stamp_end != std::string::npos && where_end != std::string::npos) {
      const auto where = text.substr(stamp_end + 2, where_end - stamp_end - 2);
      const auto line = where.rfind(':');
      if (line != std::string::npos && line + 1 < where.size() &&
          where.find_first_not_of("0123456789", line + 1) ==
              std::string::npos) {
        text.erase(0, where_end + 2);
      }
    }
  }
  while (!text.empty() &&
         std::isspace(static_cast<unsigned char>(text.back()))) {
    text.pop_back();
  }
  return text;
}

void XGBoostC::DMatrixDeleter::operator()(DMatrixHandle* _handle) const {
  if (_handle && *_handle && XGDMatrixFree(*_handle) != 0) {
    // A destructor cannot fail: the library's complaint is logged.
    std::cerr << "Freeing an XGBoost data matrix failed: " << last_error()
              << std::endl;
  }
  delete _handle;
}

void XGBoostC::BoosterDeleter::operator()(BoosterHandle* _handle) const {
  if (_handle && *_handle && XGBoosterFree(*_handle) != 0) {
    std::cerr << "Freeing an XGBoost booster failed: " << last_error()
              << std::endl;
  }
  delete _handle;
}

XGBoostC::DMatrixPtr XGBoostC::make_proxy() {
  auto slot = std::make_unique<DMatrixHandle>(nullptr);
  check(XGProxyDMatrixCreate(slot.get()),
        "Creating XGBoost proxy matrix failed!", false);
  return DMatrixPtr(slot.release());
}

}  // namespace predictors
