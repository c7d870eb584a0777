#ifndef MONITOR_CONFIG_FLAGS_HPP_
#define MONITOR_CONFIG_FLAGS_HPP_

// Command-line flags.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "monitor/config/Config.hpp"

namespace monitor::config {

/// Command-line flags: "-name", "--name", "-name=value" and, for text and
/// integer flags, "-name value". Parsing stops at the first argument that
/// is not a flag, or after a lone "--".
class FlagSet {
 public:
  enum class Kind { text, boolean, integer };

  struct Flag {
    std::string name_;
    Kind kind_;
    std::string help_;
    std::string default_value_;
    void* target_;
  };

  enum class Outcome { ok, help, error };

  struct Result {
    Outcome outcome_ = Outcome::ok;
    /// The error line (for Outcome::error).
    std::string message_;
  };

  void add_text(const std::string& _name, std::string* _target,
                const std::string& _help);
  void add_bool(const std::string& _name, bool* _target,
                const std::string& _help);
  void add_int(const std::string& _name, std::int64_t* _target,
               const std::string& _help);

  /// Applies the arguments (without the program name) to the targets.
  Result parse(const std::vector<std::string>& _args);

  /// Whether the named flag appeared on the command line.
  bool is_set(const std::string& _name) const;

  /// The list of all flags with their help texts and defaults.
  std::string usage() const;

  const std::vector<Flag>& flags() const { return flags_; }

 private:
  Flag* lookup(const std::string& _name);
  bool set_value(Flag* _flag, const std::string& _value, std::string* _error);

  std::vector<Flag> flags_;
  std::vector<std::string> set_;
};

/// Parses a boolean flag value: 1, t, T, TRUE, true, True and the same
/// for false.
bool parse_bool(const std::string& _text, bool* _out);

/// Parses an integer in decimal, or hexadecimal, octal or binary with the
/// usual prefixes, with an optional sign.
bool parse_int(const std::string& _text, std::int64_t* _out);

/// The outcome of make_config.
struct MadeConfig {
  Config config_;
  std::int64_t app_pid_ = -1;
  /// Names of the flags given on the command line.
  std::vector<std::string> given_;
};

/// Registers the monitor's 14 flags, bound to the record's fields, with the
/// record's current values as defaults.
void make_flags(FlagSet* _flags, Config* _config, std::int64_t* _app_pid);

/// An error naming the setting or flag and its value when a port lies
/// outside 0..65535; empty when all ports are valid.
std::string check_ports(const Config& _config, const FlagSet& _flags);

/// What the start-up should do after reading the configuration.
struct ConfigOutcome {
  enum class Action { run, exit };
  Action action_ = Action::run;
  int exit_status_ = 0;
  /// Written to standard output (config file errors).
  std::string stdout_text_;
  /// Written to standard error (flag errors, help).
  std::string stderr_text_;
  MadeConfig made_;
};

/// Reads `_config_path` (falling back to ../config.json), applies the flags
/// and makes the access token when one is needed.
ConfigOutcome make_config(const std::vector<std::string>& _args,
                          const std::string& _config_path = "../config.json");

}  // namespace monitor::config

#endif  // MONITOR_CONFIG_FLAGS_HPP_
