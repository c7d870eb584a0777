// The engine's options: read from ../config.json, then overridden by the
// command-line flags.

#include "engine/config/Options.hpp"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>

#include "jsonutils/JSON.hpp"
#include "memmap/Pool.hpp"

namespace engine {
namespace config {

namespace {

/// The local time as ctime renders it, line break included.
std::string ctime_now() {
  const std::time_t now = std::time(nullptr);
  char buf[64] = {};
  if (!ctime_r(&now, buf)) {
    return "\n";
  }
  return buf;
}

}  // namespace

// in_memory_ and project_ are not read from the JSON object; they start as true and empty, and
// parse_flags may change them.
Options::Options(const Poco::JSON::Object& _json_obj)
    : all_projects_directory_(jsonutils::JSON::get_value<std::string>(
          _json_obj, "projectDirectory")),
      in_memory_(true),
      port_(jsonutils::JSON::get_value<unsigned long>(
          *jsonutils::JSON::get_object(_json_obj, "engine"), "port")),
      project_(""),
      monitor_options_(*jsonutils::JSON::get_object(_json_obj, "monitor")) {}

// The order matters: flags are parsed after the file so that they win, and the directory gets its
// final slash last, so that a value from either source is covered.
Options Options::make_options(int _argc, const char* const* _argv) {
  auto options = parse_from_file();
  options.parse_flags(_argc, _argv);
  auto& root = options.all_projects_directory_;
  if (root.empty()) {
    // An empty root would otherwise become "/", the file system's root.
    root = "./";
  } else if (root.back() != '/') {
    root += "/";
  }
  return options;
}

// The path is relative to the working directory, not to the executable.
Options Options::parse_from_file() { return parse_from_file("../config.json"); }

// Each failure handled here ends in a warning and a default Options, so the engine can start
// without a usable file. An exception from the constructor is caught too, so a half-read
// configuration is never returned.
Options Options::parse_from_file(const std::string& _fname) {
  std::ifstream input(_fname);
  if (!input.is_open()) {
    print_warning("File 'config.json' not found!");
    return Options();
  }
  try {
    std::string json_str;
    std::string line;
    // getline drops the line breaks. That does not change valid JSON, where a raw break can stand
    // only between tokens.
    while (std::getline(input, line)) {
      json_str += line;
    }
    const auto obj = jsonutils::JSON::parse_object(json_str);
    if (!obj) {
      print_warning("'config.json' does not contain a proper JSON object!");
      return Options();
    }
    return Options(*obj);
  } catch (std::exception& e) {
    print_warning(e.what());
    return Options();
  }
}

void Options::parse_flags(int _argc, const char* const* _argv) {
  // Argument 0 is by convention the program's name, so the flags start at 1.
  for (int i = 1; i < _argc; ++i) {
    // A null entry becomes an empty text, since a std::string must not be built from a null
    // pointer.
    const std::string arg = _argv[i] ? _argv[i] : "";
    // These take the values of flags that the engine recognises but does not use, so that they
    // cause no warning.
    std::string ignored_str;
    bool ignored_bool = false;
    unsigned long ignored_num = 0;
    // The chain stops at the first parser that accepts the argument. A known flag with a bad value
    // is refused by its own parser, matches none of the others and ends in the warning below, its
    // option unchanged.
    const bool accepted =
        parse_size_t(arg, "engine-port", &port_) ||
        parse_boolean(arg, "in-memory", &in_memory_) ||
        parse_string(arg, "project", &project_) ||
        parse_size_t(arg, "http-port", &monitor_options_.http_port_) ||
        parse_size_t(arg, "https-port", &monitor_options_.https_port_) ||
        parse_size_t(arg, "tcp-port", &monitor_options_.tcp_port_) ||
        parse_string(arg, "project-directory", &all_projects_directory_) ||
        parse_string(arg, "proxy-url", &monitor_options_.proxy_url_) ||
        parse_string(arg, "allow-push-notifications", &ignored_str) ||
        parse_boolean(arg, "allow-remote-ips", &ignored_bool) ||
        parse_string(arg, "launch-browser", &ignored_str) ||
        parse_string(arg, "log", &ignored_str) ||
        parse_size_t(arg, "app-pid", &ignored_num) ||
        // The monitor passes all of its own flags on to its engines.
        parse_string(arg, "token", &ignored_str) ||
        parse_string(arg, "no-login", &ignored_str) ||
        parse_string(arg, "allow-origin", &ignored_str);
    if (!accepted) {
      // Only the part before "=": a flag's value may be a secret.
      print_warning("Could not parse command line flag '" +
                    arg.substr(0, arg.find('=')) + "'!");
    }
  }
}

namespace {

/// The value of "-<name>=<value>", or false when the argument is no such
/// flag.
bool flag_value(const std::string& _arg, const std::string& _name,
                std::string* _value) {
  // The "=" belongs to the prefix, so a name must match in full: "-http-port=80" yields "80" for
  // "http-port", while "-https-port=80" does not match it.
  const std::string prefix = "-" + _name + "=";
  if (_arg.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  *_value = _arg.substr(prefix.size());
  return true;
}

}  // namespace

bool Options::parse_size_t(const std::string& _arg, const std::string& _name,
                           unsigned long* _target) const {
  std::string value;
  if (!flag_value(_arg, _name, &value)) {
    return false;
  }
  const char* begin = value.c_str();
  char* end = nullptr;
  // strtoul sets errno on overflow but never clears it, so an old ERANGE would make a good number
  // look too large.
  errno = 0;
  const unsigned long num = std::strtoul(begin, &end, 10);
  // end == begin means that no number was found, as in "-engine-port=". The target is written only
  // after this test, so a refused value leaves the earlier setting in place.
  if (end == begin || errno == ERANGE) {
    return false;
  }
  *_target = num;
  return true;
}

// An empty value is accepted: "-proxy-url=" clears an address that came from the file.
bool Options::parse_string(const std::string& _arg, const std::string& _name,
                           std::string* _target) const {
  std::string value;
  if (!flag_value(_arg, _name, &value)) {
    return false;
  }
  *_target = value;
  return true;
}

// Only the exact words "true" and "false" count; "True" or "1" is refused and leaves the target as
// it was.
bool Options::parse_boolean(const std::string& _arg, const std::string& _name,
                            bool* _target) const {
  std::string value;
  if (!flag_value(_arg, _name, &value)) {
    return false;
  }
  if (value == "true") {
    *_target = true;
    return true;
  }
  if (value == "false") {
    *_target = false;
    return true;
  }
  return false;
}

void Options::print_warning(const std::string& _msg) {
  std::cout << ctime_now() << std::flush;
  std::cout << _msg << "\n" << std::flush;
  std::cout << "\n" << std::flush;
}

// A null result means that data stays in memory, so callers must expect it. Otherwise each call
// makes a new pool on temp_dir().
std::shared_ptr<memmap::Pool> Options::make_pool() const {
  if (in_memory_) {
    return nullptr;
  }
  return std::make_shared<memmap::Pool>(temp_dir());
}

}  // namespace config
}  // namespace engine
