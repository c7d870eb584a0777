#ifndef ENGINE_HYPERPARAM_SEARCHES_HPP_
#define ENGINE_HYPERPARAM_SEARCHES_HPP_

// The engine's searches and what their commands share: the monitor that runs
// them, the project lock and the data lock that guards the map.

#include <Poco/JSON/Object.h>

#include <map>
#include <memory>
#include <string>

#include "engine/communication/Monitor.hpp"
#include "engine/hyperparam/Hyperopt.hpp"
#include "fct/Ref.hpp"
#include "logging/AbstractLogger.hpp"
#include "multithreading/ReadWriteLock.hpp"

namespace engine {
namespace hyperparam {

/// The engine's searches and what their commands share: the monitor that
/// runs them, the project lock and the data lock that guards the map.
struct Searches {
  fct::Ref<std::map<std::string, Hyperopt>> hyperopts_;
  fct::Ref<const communication::Monitor> monitor_;
  fct::Ref<multithreading::ReadWriteLock> project_lock_;
  fct::Ref<multithreading::ReadWriteLock> read_write_lock_;
};

/// Stores the command as the search _name (replacing one of that name).
void register_search(const Searches& _searches, const std::string& _name,
                     const Poco::JSON::Object& _cmd);

/// A copy of the search _name ("'<name>' not found. " when there is none).
Hyperopt get_search(const Searches& _searches, const std::string& _name);

/// Hands the search with the command's data frames to the monitor, relays
/// its progress lines to _logger (without their "log: "), and stores the
/// evaluations it returns. The data lock is never held while the monitor
/// works: it sends its evaluation commands to this engine. A search that
/// the monitor cancelled is stored as cancelled with the evaluations made
/// until then, saved, and then fails the command with "The search '<name>'
/// was cancelled.".
void launch_search(
    const Searches& _searches, const std::string& _name,
    const Poco::JSON::Object& _cmd,
    const std::shared_ptr<const logging::AbstractLogger>& _logger);

/// Hands the tune command to the monitor, relays its progress and returns
/// its final string.
std::string tune_search(
    const Searches& _searches, const Poco::JSON::Object& _cmd,
    const std::shared_ptr<const logging::AbstractLogger>& _logger);

/// Writes the search as the project's "hyperopts/<name>/obj.json": a fresh
/// folder under tmp/, every write checked, then moved into place.
void save_search(const Searches& _searches, const std::string& _name);

/// Removes the search _name from the engine and its folder
/// "hyperopts/<name>/" from the project; the pipelines it fitted stay.
/// Refuses a search that is running, and a name the engine neither holds
/// nor has saved.
void delete_search(const Searches& _searches, const std::string& _name);

/// Reads "hyperopts/<name>/obj.json" and stores the search; returns it.
Hyperopt load_search(const Searches& _searches, const std::string& _name);

}  // namespace hyperparam
}  // namespace engine

#endif  // ENGINE_HYPERPARAM_SEARCHES_HPP_
