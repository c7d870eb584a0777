#include "monitor/config/Flags.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "monitor/config/Version.hpp"

namespace monitor::config {

bool ParseBool(const std::string& text, bool* out) {
  static const std::vector<std::string> yes = {"1",    "t",    "T",
                                               "TRUE", "true", "True"};
  static const std::vector<std::string> no = {"0",     "f",     "F",
                                              "FALSE", "false", "False"};
  if (std::find(yes.begin(), yes.end(), text) != yes.end()) {
    *out = true;
    return true;
  }
  if (std::find(no.begin(), no.end(), text) != no.end()) {
    *out = false;
    return true;
  }
  return false;
}

bool ParseInt(const std::string& text, std::int64_t* out) {
  std::string s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s = s.substr(1);
  }
  int base = 10;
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
        if (i + 1 == s.size() || s[i + 1] == '_') return false;
        continue;
      }
      digits += s[i];
    }
    s = digits;
  }
  if (s.empty()) return false;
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
    if (d >= base) return false;
  }
  errno = 0;
  char* end = nullptr;
  const unsigned long long mag = std::strtoull(s.c_str(), &end, base);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  constexpr auto max =
      static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (mag > max + 1) return false;
    *out = mag == max + 1 ? std::numeric_limits<std::int64_t>::min()
                          : -static_cast<std::int64_t>(mag);
  } else {
    if (mag > max) return false;
    *out = static_cast<std::int64_t>(mag);
  }
  return true;
}

void FlagSet::Text(const std::string& name, std::string* target,
                   const std::string& help) {
  flags_.push_back({name, Kind::text, help, *target, target});
}

void FlagSet::Bool(const std::string& name, bool* target,
                   const std::string& help) {
  flags_.push_back(
      {name, Kind::boolean, help, *target ? "true" : "false", target});
}

void FlagSet::Int(const std::string& name, std::int64_t* target,
                  const std::string& help) {
  flags_.push_back(
      {name, Kind::integer, help, std::to_string(*target), target});
}

FlagSet::Flag* FlagSet::lookup(const std::string& name) {
  for (auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

bool FlagSet::IsSet(const std::string& name) const {
  return std::find(set_.begin(), set_.end(), name) != set_.end();
}

bool FlagSet::set_value(Flag* flag, const std::string& value,
                        std::string* error) {
  switch (flag->kind) {
    case Kind::text:
      *static_cast<std::string*>(flag->target) = value;
      return true;
    case Kind::boolean: {
      bool b = false;
      if (!ParseBool(value, &b)) {
        *error = "invalid boolean value \"" + value + "\" for -" + flag->name +
                 ": parse error";
        return false;
      }
      *static_cast<bool*>(flag->target) = b;
      return true;
    }
    case Kind::integer: {
      std::int64_t i = 0;
      if (!ParseInt(value, &i)) {
        *error = "invalid value \"" + value + "\" for flag -" + flag->name +
                 ": parse error";
        return false;
      }
      *static_cast<std::int64_t*>(flag->target) = i;
      return true;
    }
  }
  return false;
}

FlagSet::Result FlagSet::Parse(const std::vector<std::string>& args) {
  Result result;
  const auto failed = [](std::string message) {
    Result failure;
    failure.outcome = Outcome::error;
    failure.message = std::move(message);
    return failure;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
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
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    Flag* flag = lookup(name);
    if (flag == nullptr) {
      if (name == "help" || name == "h") {
        result.outcome = Outcome::help;
        return result;
      }
      return failed("flag provided but not defined: -" + name);
    }
    if (flag->kind == Kind::boolean) {
      if (!has_value) {
        value = "true";
      }
    } else if (!has_value) {
      if (i + 1 >= args.size()) {
        return failed("flag needs an argument: -" + name);
      }
      value = args[++i];
    }
    std::string error;
    if (!set_value(flag, value, &error)) {
      return failed(error);
    }
    set_.push_back(name);
  }
  return result;
}

std::string FlagSet::Usage() const {
  auto sorted = flags_;
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag& a, const Flag& b) { return a.name < b.name; });
  std::ostringstream out;
  out << "Usage of monitor:\n";
  for (const auto& f : sorted) {
    out << "  -" << f.name;
    if (f.kind == Kind::text) out << " string";
    if (f.kind == Kind::integer) out << " int";
    out << "\n    \t" << f.help;
    const bool zero = (f.kind == Kind::text && f.default_value.empty()) ||
                      (f.kind == Kind::boolean && f.default_value == "false") ||
                      (f.kind == Kind::integer && f.default_value == "0");
    if (!zero) {
      if (f.kind == Kind::text) {
        out << " (default \"" << f.default_value << "\")";
      } else {
        out << " (default " << f.default_value << ")";
      }
    }
    out << "\n";
  }
  return out.str();
}

void MakeFlags(FlagSet* flags, Config* config, std::int64_t* app_pid) {
  auto& m = config->Monitor;
  flags->Text("project-directory", &config->ProjectDirectory,
              "The directory in which to store all of your projects.");
  flags->Bool("in-memory", &config->InMemory,
              "Whether you want the engine to process everything in memory.");
  flags->Bool("allow-remote-ips", &m.AllowRemoteIPs,
              "Whether you want to allow remote IPs to access the http-port.");
  flags->Int("http-port", &m.HTTPPort,
             "The local port of the Kelto monitor. This port can only be "
             "accessed from your local computer, unless you set "
             "allow-remote-ips=True.");
  flags->Int("https-port", &m.HTTPSPort,
             "The remote and encrypted port of the Kelto monitor. This port "
             "can be accessed remotely, but it is encrypted.");
  flags->Bool("log", &m.Log,
              "Whether you want the engine log to appear in the command line. "
              "The engine log also appears in the 'Log' page of the monitor.");
  flags->Int("tcp-port", &m.TCPPort,
             "Local TCP port which serves as the communication point for the "
             "engine. This port can only be accessed from your local "
             "computer.");
  flags->Text("proxy-url", &m.ProxyURL,
              "The URL of any proxy server that that redirects to the Kelto "
              "monitor.");
  m.Token.clear();
  flags->Text("token", &m.Token,
              "The token used for authentication. Authentication is required "
              "when remote IPs are allowed to access the monitor. If "
              "authentication is required and no token is passed, a random "
              "hexcode will be generated as the token.");
  flags->Bool("no-login", &m.NoLogin,
              "Overrides the token authentication. If you allow remote ips "
              "and do not want token authentication, set this to true.");
  flags->Bool("allow-push-notifications", &m.AllowPushNotifications,
              "Whether you want to allow the Kelto monitor to send push "
              "notifications to your desktop.");
  flags->Bool("launch-browser", &m.LaunchBrowser,
              "Whether you want to automatically launch your browser.");
  flags->Int("app-pid", app_pid,
             "The PID of the Kelto App. Will be ignored when set to -1.");
  flags->Text("allow-origin", &m.AllowedOrigin,
              "Allow CORS by either using the *-wildcard or explicitely "
              "specifying the origin. This flag will be overridden and set to "
              "the *-wildcard if allow-remote-ips is set to true. In practice, "
              "you should rarely have to use this flag.");
}

ConfigOutcome MakeConfig(const std::vector<std::string>& args,
                         const std::string& config_path) {
  ConfigOutcome outcome;
  auto& made = outcome.made;
  const auto exit_with = [&outcome](int status) {
    outcome.action = ConfigOutcome::Action::exit;
    outcome.exit_status = status;
    return outcome;
  };
  try {
    made.config.GetFromFile(config_path);
  } catch (const std::exception& ex) {
    outcome.stdout_text = std::string(ex.what()) + "\n";
    return exit_with(0);
  }
  made.app_pid = -1;
  FlagSet flags;
  MakeFlags(&flags, &made.config, &made.app_pid);
  const auto result = flags.Parse(args);
  if (result.outcome == FlagSet::Outcome::help) {
    outcome.stderr_text = flags.Usage();
    return exit_with(0);
  }
  if (result.outcome == FlagSet::Outcome::error) {
    outcome.stderr_text = result.message + "\n" + flags.Usage();
    return exit_with(2);
  }
  for (const auto& f : flags.flags()) {
    if (flags.IsSet(f.name)) made.given.push_back(f.name);
  }
  if (flags.IsSet("in-memory")) {
    made.config.InMemoryGiven = true;
  }
  auto& m = made.config.Monitor;
  if (!m.NoLogin && m.AllowRemoteIPs && m.Token.empty()) {
    m.Token = MakeRandomHex();
    if (m.Token.empty()) {
      // Never open the guarded routes to everyone for want of randomness.
      outcome.stderr_text =
          "Unable to generate an access token: the secure random source "
          "failed. Pass a token with -token or disallow remote IPs.\n";
      return exit_with(1);
    }
  }
  return outcome;
}

}  // namespace monitor::config
