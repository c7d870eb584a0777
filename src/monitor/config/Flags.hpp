#ifndef MONITOR_CONFIG_FLAGS_HPP_
#define MONITOR_CONFIG_FLAGS_HPP_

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
    std::string name;
    Kind kind;
    std::string help;
    std::string default_value;
    void* target;
  };

  enum class Outcome { ok, help, error };

  struct Result {
    Outcome outcome = Outcome::ok;
    /// The error line (for Outcome::error).
    std::string message;
  };

  void Text(const std::string& name, std::string* target,
            const std::string& help);
  void Bool(const std::string& name, bool* target, const std::string& help);
  void Int(const std::string& name, std::int64_t* target,
           const std::string& help);

  /// Applies the arguments (without the program name) to the targets.
  Result Parse(const std::vector<std::string>& args);

  /// Whether the named flag appeared on the command line.
  bool IsSet(const std::string& name) const;

  /// The list of all flags with their help texts and defaults.
  std::string Usage() const;

  const std::vector<Flag>& flags() const { return flags_; }

 private:
  Flag* lookup(const std::string& name);
  bool set_value(Flag* flag, const std::string& value, std::string* error);

  std::vector<Flag> flags_;
  std::vector<std::string> set_;
};

/// Parses a boolean flag value: 1, t, T, TRUE, true, True and the same
/// for false.
bool ParseBool(const std::string& text, bool* out);

/// Parses an integer in decimal, or hexadecimal, octal or binary with the
/// usual prefixes, with an optional sign.
bool ParseInt(const std::string& text, std::int64_t* out);

/// The outcome of makeConfig.
struct MadeConfig {
  Config config;
  std::int64_t app_pid = -1;
  /// Names of the flags given on the command line.
  std::vector<std::string> given;
};

/// Registers the monitor's 14 flags, bound to the record's fields, with the
/// record's current values as defaults.
void MakeFlags(FlagSet* flags, Config* config, std::int64_t* app_pid);

/// What the start-up should do after reading the configuration.
struct ConfigOutcome {
  enum class Action { run, exit };
  Action action = Action::run;
  int exit_status = 0;
  /// Written to standard output (config file errors).
  std::string stdout_text;
  /// Written to standard error (flag errors, help).
  std::string stderr_text;
  MadeConfig made;
};

/// Reads `config_path` (falling back to ../config.json), applies the flags
/// and makes the access token when one is needed.
ConfigOutcome MakeConfig(const std::vector<std::string>& args,
                         const std::string& config_path = "../config.json");

}  // namespace monitor::config

#endif  // MONITOR_CONFIG_FLAGS_HPP_
