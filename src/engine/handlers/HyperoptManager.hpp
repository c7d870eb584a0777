#ifndef ENGINE_HANDLERS_HYPEROPTMANAGER_HPP_
#define ENGINE_HANDLERS_HYPEROPTMANAGER_HPP_

#include <Poco/JSON/Object.h>
#include <Poco/Net/StreamSocket.h>

#include <map>
#include <string>

#include "engine/communication/Monitor.hpp"
#include "engine/hyperparam/Hyperopt.hpp"
#include "fct/Ref.hpp"
#include "multithreading/ReadWriteLock.hpp"

namespace engine {
namespace handlers {

/// Will handle "Hyperopt.launch", "Hyperopt.refresh" and "Hyperopt.tune";
/// this build serves none of them (see unavailable/LaterCommands.hpp).
class HyperoptManager {
 public:
  HyperoptManager(
      const fct::Ref<std::map<std::string, hyperparam::Hyperopt>>& _hyperopts,
      const fct::Ref<const communication::Monitor>& _monitor,
      const fct::Ref<multithreading::ReadWriteLock>& _project_lock,
      const fct::Ref<multithreading::ReadWriteLock>& _read_write_lock)
      : hyperopts_(_hyperopts),
        monitor_(_monitor),
        project_lock_(_project_lock),
        read_write_lock_(_read_write_lock) {}

  ~HyperoptManager() = default;

 private:
  fct::Ref<std::map<std::string, hyperparam::Hyperopt>> hyperopts_;
  fct::Ref<const communication::Monitor> monitor_;
  fct::Ref<multithreading::ReadWriteLock> project_lock_;
  fct::Ref<multithreading::ReadWriteLock> read_write_lock_;
};

}  // namespace handlers
}  // namespace engine

#endif  // ENGINE_HANDLERS_HYPEROPTMANAGER_HPP_
