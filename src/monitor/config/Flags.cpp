// Command-line flags.

#include "monitor/config/Flags.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "monitor/config/Version.hpp"

namespace monitor::config {

// Turns the configuration file and the command line into the settings the monitor starts with.
// make_config reads the file first, then make_flags binds the flags to the fields of that record,
// so the file's values serve as defaults and parsing overwrites what the command line names. Flags
// hold untyped pointers to their targets, which set_value casts back by kind, so the record has to
// stay in place until parsing ends. The ports are checked on the merged result, and an access
// token is made last.
bool parse_bool(const std::string& _text, bool* _out) {
  static const std::vector<std::string> yes = {"1",    "t",    "T",
                                               "TRUE", "true", "True"};
  static const std::vector<std::string> no = {"0",     "f",     "F",
                                              "FALSE", "false", "False"};
  if (std::find(yes.begin(), yes.end(), _text) != yes.end()) {
    *_out = true;
    return true;
  }
  if (std::find(no.begin(), no.end(), _text) != no.end()) {
    *_out = false;
    return true;
  }
  return false;
}

// Strips the sign, takes the base from the prefix, then converts the bare digits as an unsigned
// magnitude and applies the sign. "-0x1F" is negative, base 16, digits "1F", and gives -31. *_out
// is written on success only.
bool parse_int(const std::string& _text, std::int64_t* _out) {
  std::string s = _text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s = s.substr(1);
  }
  int base = 10;
  // A lone "0" stays decimal. In a longer text the leading zero starts a prefix, so "017" is octal
  // and gives 15.
  if (s.size() > 1 && s[0] == '0') {
    const char p = s[1];
    if (p == 'x' || p == 'X') {
      base = 16;
      s = s.substr(2);
    } else if (p == 'b' || p == 'B') {
      base = 2;
      s = s.substr(2);
    } else if (p == 'o' || p == 'O') {
      base = 8;
      s = s.substr(2);
    } else {
      base = 8;
      s = s.substr(1);
    }
    // Underscores may separate digits when a base prefix is given.
    std::string digits;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '_') {
        // An underscore may neither end the text nor precede another: "0x1_0" gives 16, while
        // "0x1_" and "0x1__0" fail.
        if (i + 1 == s.size() || s[i + 1] == '_') return false;
        continue;
      }
      digits += s[i];
    }
    s = digits;
  }
  // Catches the empty text, a lone sign and a bare prefix such as "0x".
  if (s.empty()) return false;
  // The characters are checked by hand because strtoull would itself skip leading blanks and
  // accept another sign or "0x", so "+-5" or "0x0x5" would pass.
  for (const char c : s) {
    int d = 0;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    // Refuses the 9 in "09", for example, since the leading zero made the base 8.
    if (d >= base) return false;
  }
  // strtoull marks an overflow in errno but does not reset it on success, so an older error left
  // there would make a good number fail.
  errno = 0;
  char* end = nullptr;
  const unsigned long long mag = std::strtoull(s.c_str(), &end, base);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  constexpr auto MAX =
      static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative range reaches one further than the positive. The magnitude 9223372036854775808
    // is mapped to the minimum directly, because it does not fit a std::int64_t that could then be
    // negated.
    if (mag > MAX + 1) return false;
    *_out = mag == MAX + 1 ? std::numeric_limits<std::int64_t>::min()
                           : -static_cast<std::int64_t>(mag);
  } else {
    if (mag > MAX) return false;
    *_out = static_cast<std::int64_t>(mag);
  }
  return true;
}

// The target's current value is stored as the default text, so usage() still shows it after parse
// has overwritten the target. Only the address of the target is kept, as in add_bool and add_int.
void FlagSet::add_text(const std::string& _name, std::string* _target,
                       const std::string& _help) {
  flags_.push_back({_name, Kind::text, _help, *_target, _target});
}

void FlagSet::add_bool(const std::string& _name, bool* _target,
                       const std::string& _help) {
  flags_.push_back(
      {_name, Kind::boolean, _help, *_target ? "true" : "false", _target});
}

void FlagSet::add_int(const std::string& _name, std::int64_t* _target,
                      const std::string& _help) {
  flags_.push_back(
      {_name, Kind::integer, _help, std::to_string(*_target), _target});
}

FlagSet::Flag* FlagSet::lookup(const std::string& _name) {
  for (auto& f : flags_) {
    if (f.name_ == _name) return &f;
  }
  return nullptr;
}

bool FlagSet::is_set(const std::string& _name) const {
  return std::find(set_.begin(), set_.end(), _name) != set_.end();
}

// Each cast relies on the add_ method having stored a pointer of the type that belongs to the
// kind. On bad input the target keeps its value and *_error receives the message.
bool FlagSet::set_value(Flag* _flag, const std::string& _value,
                        std::string* _error) {
  switch (_flag->kind_) {
    case Kind::text:
      *static_cast<std::string*>(_flag->target_) = _value;
      return true;
    case Kind::boolean: {
      bool b = false;
      if (!parse_bool(_value, &b)) {
        *_error = "invalid boolean value \"" + _value + "\" for -" +
                  _flag->name_ + ": parse error";
        return false;
      }
      *static_cast<bool*>(_flag->target_) = b;
      return true;
    }
    case Kind::integer: {
      std::int64_t i = 0;
      if (!parse_int(_value, &i)) {
        *_error = "invalid value \"" + _value + "\" for flag -" + _flag->name_ +
                  ": parse error";
        return false;
      }
      *static_cast<std::int64_t*>(_flag->target_) = i;
      return true;
    }
  }
  return false;
}

// Works from left to right and writes each value at once. A flag given twice ends with the later
// value, and flags ahead of an error or a help request have already changed their targets.
FlagSet::Result FlagSet::parse(const std::vector<std::string>& _args) {
  Result result;
  const auto failed = [](std::string _message) {
    Result failure;
    failure.outcome_ = Outcome::error;
    failure.message_ = std::move(_message);
    return failure;
  };
  for (std::size_t i = 0; i < _args.size(); ++i) {
    const std::string& arg = _args[i];
    if (arg.size() < 2 || arg[0] != '-') {
      break;  // the first argument that is not a flag ends the flags
    }
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {
        break;  // "--" ends the flags
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return failed("bad flag syntax: " + arg);
    }
    bool has_value = false;
    std::string value;
    // Splits at the first "=", so "-token=a=b" passes "a=b", and "-proxy-url=" passes an empty
    // text.
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    Flag* flag = lookup(name);
    if (flag == nullptr) {
      if (name == "help" || name == "h") {
        result.outcome_ = Outcome::help;
        return result;
      }
      return failed("flag provided but not defined: -" + name);
    }
    // A boolean flag does not take the next argument as its value. In "-log false" the log is
    // switched on and "false" then ends the flags; "-log=false" switches it off.
    if (flag->kind_ == Kind::boolean) {
      if (!has_value) {
        value = "true";
      }
    } else if (!has_value) {
      if (i + 1 >= _args.size()) {
        return failed("flag needs an argument: -" + name);
      }
      // The next argument is taken whatever it looks like, which lets "-app-pid -1" work. The
      // increment keeps the loop from reading it again as a flag.
      value = _args[++i];
    }
    std::string error;
    if (!set_value(flag, value, &error)) {
      return failed(error);
    }
    set_.push_back(name);
  }
  return result;
}

std::string FlagSet::usage() const {
  // Sorting a copy leaves flags_ in the order of registration.
  auto sorted = flags_;
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag& _a, const Flag& _b) { return _a.name_ < _b.name_; });
  std::ostringstream out;
  out << "Usage of monitor:\n";
  for (const auto& f : sorted) {
    out << "  -" << f.name_;
    if (f.kind_ == Kind::text) out << " string";
    if (f.kind_ == Kind::integer) out << " int";
    out << "\n    \t" << f.help_;
    // Defaults that are empty, false or 0 are not printed: an http-port of 0 shows none, while an
    // app-pid of -1 shows "(default -1)".
    const bool zero =
        (f.kind_ == Kind::text && f.default_value_.empty()) ||
        (f.kind_ == Kind::boolean && f.default_value_ == "false") ||
        (f.kind_ == Kind::integer && f.default_value_ == "0");
    if (!zero) {
      if (f.kind_ == Kind::text) {
        out << " (default \"" << f.default_value_ << "\")";
      } else {
        out << " (default " << f.default_value_ << ")";
      }
    }
    out << "\n";
  }
  return out.str();
}

// Has to run after the configuration file is read, since the defaults are taken from the record at
// this moment.
void make_flags(FlagSet* _flags, Config* _config, std::int64_t* _app_pid) {
  auto& m = _config->monitor_;
  _flags->add_text("project-directory", &_config->project_directory_,
                   "The directory in which to store all of your projects.");
  _flags->add_bool(
      "in-memory", &_config->in_memory_,
      "Whether you want the engine to process everything in memory.");
  _flags->add_bool(
      "allow-remote-ips", &m.allow_remote_ips_,
      "Whether you want to allow remote IPs to access the http-port.");
  _flags->add_int("http-port", &m.http_port_,
                  "The local port of the Kelto monitor. This port can only be "
                  "accessed from your local computer, unless you set "
                  "allow-remote-ips=True.");
  _flags->add_int(
      "https-port", &m.https_port_,
      "The remote and encrypted port of the Kelto monitor. This port "
      "can be accessed remotely, but it is encrypted.");
  _flags->add_bool(
      "log", &m.log_,
      "Whether you want the engine log to appear in the command line. "
      "The engine log also appears in the 'Log' page of the monitor.");
  _flags->add_int(
      "tcp-port", &m.tcp_port_,
      "Local TCP port which serves as the communication point for the "
      "engine. This port can only be accessed from your local "
      "computer.");
  _flags->add_text(
      "proxy-url", &m.proxy_url_,
      "The URL of any proxy server that that redirects to the Kelto "
      "monitor.");
  // Emptied before registration, so that usage() cannot print a token as the flag's default.
  m.token_.clear();
  _flags->add_text(
      "token", &m.token_,
      "The token used for authentication. Authentication is required "
      "when remote IPs are allowed to access the monitor. If "
      "authentication is required and no token is passed, a random "
      "hexcode will be generated as the token.");
  _flags->add_bool(
      "no-login", &m.no_login_,
      "Overrides the token authentication. If you allow remote ips "
      "and do not want token authentication, set this to true.");
  _flags->add_bool("allow-push-notifications", &m.allow_push_notifications_,
                   "Whether you want to allow the Kelto monitor to send push "
                   "notifications to your desktop.");
  _flags->add_bool("launch-browser", &m.launch_browser_,
                   "Whether you want to automatically launch your browser.");
  _flags->add_int("app-pid", _app_pid,
                  "The PID of the Kelto App. Will be ignored when set to -1.");
  _flags->add_text(
      "allow-origin", &m.allowed_origin_,
      "Allow CORS by either using the *-wildcard or explicitely "
      "specifying the origin. This flag will be overridden and set to "
      "the *-wildcard if allow-remote-ips is set to true. In practice, "
      "you should rarely have to use this flag.");
}

namespace {

/// A port setting: its key in config.json, its flag and its field.
struct PortSetting {
  const char* key_;
  const char* flag_;
  std::int64_t MonitorConfig::*field_;
};

constexpr PortSetting PORT_SETTINGS[] = {
    {"tcpPort", "tcp-port", &MonitorConfig::tcp_port_},
    {"httpPort", "http-port", &MonitorConfig::http_port_},
    {"httpsPort", "https-port", &MonitorConfig::https_port_},
};

constexpr std::int64_t MAX_PORT = 65535;

}  // namespace

// Runs after parsing, since a flag may replace a bad value from the file or bring in one of its
// own. Only the first bad port is reported.
std::string check_ports(const Config& _config, const FlagSet& _flags) {
  for (const auto& setting : PORT_SETTINGS) {
    const auto port = _config.monitor_.*setting.field_;
    if (port >= 0 && port <= MAX_PORT) {
      continue;
    }
    // Sockets take 16-bit ports: anything else would silently become
    // another port, so it is refused, naming where it came from.
    const auto source =
        _flags.is_set(setting.flag_)
            ? std::string("the flag -") + setting.flag_
            : "the setting '" + std::string(setting.key_) + "' in " +
                  (_config.fname_.empty() ? std::string("config.json")
                                          : _config.fname_);
    // With "-http-port 70000" the text names the flag; with the same number in the file it names
    // 'httpPort' and the file's path.
    return "Invalid port " + std::to_string(port) + " for " + source +
           ": a port must lie between 0 and " + std::to_string(MAX_PORT) + ".";
  }
  // The engines' ports are counted up from this one.
  const auto engine_port = _config.engine_port_;
  // Zero is refused here, unlike for the ports above. The message can only point to the file
  // because no flag sets this port.
  if (engine_port < 1 || engine_port > MAX_PORT) {
    return "Invalid port " + std::to_string(engine_port) +
           " for the setting 'engine.port' in " +
           (_config.fname_.empty() ? std::string("config.json")
                                   : _config.fname_) +
           ": a port must lie between 1 and " + std::to_string(MAX_PORT) + ".";
  }
  return "";
}

// Each failing stage fills one of the texts and returns Action::exit with a status: 0 for help or
// an unreadable file, 2 for a bad flag, 1 for a bad port or a missing random source.
ConfigOutcome make_config(const std::vector<std::string>& _args,
                          const std::string& _config_path) {
  ConfigOutcome outcome;
  auto& made = outcome.made_;
  // Returns a copy of the outcome, so the texts have to be filled in before this is called.
  const auto exit_with = [&outcome](int _status) {
    outcome.action_ = ConfigOutcome::Action::exit;
    outcome.exit_status_ = _status;
    return outcome;
  };
  try {
    made.config_.get_from_file(_config_path);
  } catch (const std::exception& ex) {
    // Asking for the flags needs no configuration: -h prints them (with
    // the built-in defaults) from any folder.
    Config defaults;
    std::int64_t pid = -1;
    // Bound to a throwaway record, so this trial parse leaves the outcome untouched. If it ends in
    // anything but help, the file's error is reported and not the flag's.
    FlagSet help_flags;
    make_flags(&help_flags, &defaults, &pid);
    if (help_flags.parse(_args).outcome_ == FlagSet::Outcome::help) {
      outcome.stderr_text_ = help_flags.usage();
      return exit_with(0);
    }
    outcome.stdout_text_ = std::string(ex.what()) + "\n";
    return exit_with(0);
  }
  made.app_pid_ = -1;
  FlagSet flags;
  make_flags(&flags, &made.config_, &made.app_pid_);
  const auto result = flags.parse(_args);
  if (result.outcome_ == FlagSet::Outcome::help) {
    outcome.stderr_text_ = flags.usage();
    return exit_with(0);
  }
  if (result.outcome_ == FlagSet::Outcome::error) {
    outcome.stderr_text_ = result.message_ + "\n" + flags.usage();
    return exit_with(2);
  }
  // Walking the registered flags instead of the arguments yields a repeated flag once, in the
  // order of registration.
  for (const auto& f : flags.flags()) {
    if (flags.is_set(f.name_)) made.given_.push_back(f.name_);
  }
  if (flags.is_set("in-memory")) {
    made.config_.in_memory_given_ = true;
  }
  if (const auto error = check_ports(made.config_, flags); !error.empty()) {
    outcome.stderr_text_ = error + "\n";
    return exit_with(1);
  }
  auto& m = made.config_.monitor_;
  // An empty token counts as none, so "-token=" also leads to a generated one. With remote IPs
  // disallowed or -no-login set, the token stays as it is.
  if (!m.no_login_ && m.allow_remote_ips_ && m.token_.empty()) {
    m.token_ = make_random_hex();
    if (m.token_.empty()) {
      // Never open the guarded routes to everyone for want of randomness.
      outcome.stderr_text_ =
          "Unable to generate an access token: the secure random source "
          "failed. Pass a token with -token or disallow remote IPs.\n";
      return exit_with(1);
    }
  }
  return outcome;
}

}  // namespace monitor::config
