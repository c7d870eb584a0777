// Handles the hyperparameter searches: registering ("RandomSearch" and the
// other kinds), launching and tuning through the monitor, describing, saving,
// loading and deleting them.

#include "engine/handlers/HyperoptManager.hpp"

#include <memory>

#include "engine/communication/SocketLogger.hpp"
#include "engine/handlers/Reply.hpp"

namespace engine {
namespace handlers {

void HyperoptManager::add_hyperopt(const std::string& _name,
                                   const Poco::JSON::Object& _cmd,
                                   Poco::Net::StreamSocket* _socket) {
  hyperparam::register_search(searches_, _name, _cmd);
  reply::success(_socket);
}

void HyperoptManager::delete_hyperopt(const std::string& _name,
                                      Poco::Net::StreamSocket* _socket) {
  hyperparam::delete_search(searches_, _name);
  Poco::JSON::Object body;
  body.set("name", _name);
  searches_.monitor_->notify("removehyperopt", body);
  reply::success(_socket);
}

void HyperoptManager::launch(const std::string& _name,
                             const Poco::JSON::Object& _cmd,
                             Poco::Net::StreamSocket* _socket) {
  // The monitor's lines go to the client unchanged and nowhere else.
  const auto logger = std::make_shared<const communication::SocketLogger>(
      nullptr, true, _socket);
  hyperparam::launch_search(searches_, _name, _cmd, logger);
  reply::success(_socket);
}

void HyperoptManager::load_hyperopt(const std::string& _name,
                                    Poco::Net::StreamSocket* _socket) {
  const auto search = hyperparam::load_search(searches_, _name);
  searches_.monitor_->notify("posthyperopt", search.to_monitor());
  reply::success(_socket);
}

void HyperoptManager::refresh(const std::string& _name,
                              Poco::Net::StreamSocket* _socket) {
  reply::json(hyperparam::get_search(searches_, _name).obj(), _socket);
}

void HyperoptManager::save_hyperopt(const std::string& _name,
                                    Poco::Net::StreamSocket* _socket) {
  hyperparam::save_search(searches_, _name);
  reply::success(_socket);
}

void HyperoptManager::tune(const Poco::JSON::Object& _cmd,
                           Poco::Net::StreamSocket* _socket) {
  const auto logger = std::make_shared<const communication::SocketLogger>(
      nullptr, true, _socket);
  reply::success(hyperparam::tune_search(searches_, _cmd, logger), _socket);
}

}  // namespace handlers
}  // namespace engine
