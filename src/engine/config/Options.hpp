#ifndef ENGINE_CONFIG_OPTIONS_HPP_
#define ENGINE_CONFIG_OPTIONS_HPP_

// The engine's options: read from ../config.json, then overridden by the
// command-line flags.

#include <Poco/JSON/Object.h>

#include <memory>
#include <string>

#include "engine/config/MonitorOptions.hpp"

namespace memmap {
class Pool;
}

namespace engine {
namespace config {

/// The engine's options: read from ../config.json, then overridden by the
/// command-line flags.
struct Options {
  Options() = default;

  /// From the top-level object of config.json; every key is required.
  explicit Options(const Poco::JSON::Object& _json_obj);

  /// parse_from_file, then parse_flags, then a trailing "/" on the root.
  static Options make_options(int _argc, const char* const* _argv);

  /// Reads ../config.json; warns and returns the defaults on any problem.
  static Options parse_from_file();

  /// Reads the given file (the same rules as parse_from_file).
  static Options parse_from_file(const std::string& _fname);

  /// Applies the command-line flags, in order.
  void parse_flags(int _argc, const char* const* _argv);

  /// Accepts "-<name>=<unsigned decimal>" and sets *_target.
  bool parse_size_t(const std::string& _arg, const std::string& _name,
                    unsigned long* _target) const;

  /// Accepts "-<name>=<any text>" and sets *_target.
  bool parse_string(const std::string& _arg, const std::string& _name,
                    std::string* _target) const;

  /// Accepts "-<name>=true" and "-<name>=false" and sets *_target.
  bool parse_boolean(const std::string& _arg, const std::string& _name,
                     bool* _target) const;

  /// The local time, the text and a blank line on standard output.
  static void print_warning(const std::string& _msg);

  /// The project's folder: root + project + "/".
  std::string project_directory() const {
    return all_projects_directory_ + project_ + "/";
  }

  /// The project's folder for temporary files.
  std::string temp_dir() const { return project_directory() + "tmp/"; }

  /// A new memory-mapped pool in the project's tmp/ folder; empty when
  /// running in memory. Every command that builds data makes its own.
  std::shared_ptr<memmap::Pool> make_pool() const;

  /// Folder that holds one sub-folder per project.
  std::string all_projects_directory_ = "../projects/";

  /// Whether data live in ordinary memory.
  bool in_memory_ = true;

  /// The engine's TCP port.
  unsigned long port_ = 1708;

  /// The project this process serves.
  std::string project_ = "";

  /// The monitor's addresses.
  MonitorOptions monitor_options_;
};

}  // namespace config
}  // namespace engine

#endif  // ENGINE_CONFIG_OPTIONS_HPP_
