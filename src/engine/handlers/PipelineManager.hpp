#ifndef ENGINE_HANDLERS_PIPELINEMANAGER_HPP_
#define ENGINE_HANDLERS_PIPELINEMANAGER_HPP_

#include <Poco/JSON/Object.h>
#include <Poco/Net/StreamSocket.h>

#include <string>

#include "engine/handlers/PipelineManagerParams.hpp"

namespace engine {
namespace handlers {

/// Handles the commands whose names begin with "Pipeline." (except those of
/// the project handler).
class PipelineManager {
 public:
  explicit PipelineManager(const PipelineManagerParams& _params)
      : params_(_params) {}

  ~PipelineManager() = default;

  // Commands of the dispatch table.
  void check(const std::string& _name, const Poco::JSON::Object& _cmd,
             Poco::Net::StreamSocket* _socket);
  void column_importances(const std::string& _name,
                          const Poco::JSON::Object& _cmd,
                          Poco::Net::StreamSocket* _socket);
  void deploy(const std::string& _name, const Poco::JSON::Object& _cmd,
              Poco::Net::StreamSocket* _socket);
  void feature_correlations(const std::string& _name,
                            const Poco::JSON::Object& _cmd,
                            Poco::Net::StreamSocket* _socket);
  void feature_importances(const std::string& _name,
                           const Poco::JSON::Object& _cmd,
                           Poco::Net::StreamSocket* _socket);
  void fit(const std::string& _name, const Poco::JSON::Object& _cmd,
           Poco::Net::StreamSocket* _socket);
  void lift_curve(const std::string& _name, const Poco::JSON::Object& _cmd,
                  Poco::Net::StreamSocket* _socket);
  void precision_recall_curve(const std::string& _name,
                              const Poco::JSON::Object& _cmd,
                              Poco::Net::StreamSocket* _socket);
  void refresh(const std::string& _name, Poco::Net::StreamSocket* _socket);
  void refresh_all(Poco::Net::StreamSocket* _socket);
  void roc_curve(const std::string& _name, const Poco::JSON::Object& _cmd,
                 Poco::Net::StreamSocket* _socket);
  void to_sql(const std::string& _name, const Poco::JSON::Object& _cmd,
              Poco::Net::StreamSocket* _socket);
  void transform(const std::string& _name, const Poco::JSON::Object& _cmd,
                 Poco::Net::StreamSocket* _socket);

 private:
  PipelineManagerParams params_;
};

}  // namespace handlers
}  // namespace engine

#endif  // ENGINE_HANDLERS_PIPELINEMANAGER_HPP_
