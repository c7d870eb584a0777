#ifndef ENGINE_HANDLERS_PIPELINEMANAGER_HPP_
#define ENGINE_HANDLERS_PIPELINEMANAGER_HPP_

#include <Poco/JSON/Object.h>
#include <Poco/Net/StreamSocket.h>

#include <string>

#include "engine/handlers/PipelineManagerParams.hpp"

namespace engine {
namespace handlers {

/// Will handle the commands whose names begin with "Pipeline." (except those
/// of the project handler); this build serves none of them (see
/// unavailable/LaterCommands.hpp). Its commands will follow the shape
/// described at DataFrameManager.
class PipelineManager {
 public:
  explicit PipelineManager(const PipelineManagerParams& _params)
      : params_(_params) {}

  ~PipelineManager() = default;

 private:
  PipelineManagerParams params_;
};

}  // namespace handlers
}  // namespace engine

#endif  // ENGINE_HANDLERS_PIPELINEMANAGER_HPP_
