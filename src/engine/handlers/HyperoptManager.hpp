#ifndef ENGINE_HANDLERS_HYPEROPTMANAGER_HPP_
#define ENGINE_HANDLERS_HYPEROPTMANAGER_HPP_

// Handles the hyperparameter searches: registering ("RandomSearch" and the
// other kinds), launching and tuning through the monitor, describing, saving,
// loading and deleting them.

#include <Poco/JSON/Object.h>
#include <Poco/Net/StreamSocket.h>

#include <map>
#include <string>

#include "engine/communication/Logger.hpp"
#include "engine/communication/Monitor.hpp"
#include "engine/hyperparam/Hyperopt.hpp"
#include "engine/hyperparam/Searches.hpp"
#include "fct/Ref.hpp"
#include "multithreading/ReadWriteLock.hpp"

namespace engine {
namespace handlers {

/// Handles the hyperparameter searches: registering ("RandomSearch" and
/// the other kinds), launching and tuning through the monitor, describing,
/// saving, loading and deleting them. Each command parses its keys, calls one
/// function of hyperparam and replies.
class HyperoptManager {
 public:
  HyperoptManager(
      const fct::Ref<std::map<std::string, hyperparam::Hyperopt>>& _hyperopts,
      const fct::Ref<const communication::Monitor>& _monitor,
      const fct::Ref<multithreading::ReadWriteLock>& _project_lock,
      const fct::Ref<multithreading::ReadWriteLock>& _read_write_lock)
      : searches_(hyperparam::Searches{.hyperopts_ = _hyperopts,
                                       .monitor_ = _monitor,
                                       .project_lock_ = _project_lock,
                                       .read_write_lock_ = _read_write_lock}) {}

  ~HyperoptManager() = default;

  // Commands of the dispatch table.
  void add_hyperopt(const std::string& _name, const Poco::JSON::Object& _cmd,
                    Poco::Net::StreamSocket* _socket);
  void delete_hyperopt(const std::string& _name,
                       Poco::Net::StreamSocket* _socket);
  void launch(const std::string& _name, const Poco::JSON::Object& _cmd,
              Poco::Net::StreamSocket* _socket);
  void load_hyperopt(const std::string& _name,
                     Poco::Net::StreamSocket* _socket);
  void refresh(const std::string& _name, Poco::Net::StreamSocket* _socket);
  void save_hyperopt(const std::string& _name,
                     Poco::Net::StreamSocket* _socket);
  void tune(const Poco::JSON::Object& _cmd, Poco::Net::StreamSocket* _socket);

 private:
  hyperparam::Searches searches_;
};

}  // namespace handlers
}  // namespace engine

#endif  // ENGINE_HANDLERS_HYPEROPTMANAGER_HPP_
