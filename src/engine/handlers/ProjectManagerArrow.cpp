// Project commands that load data frames from Arrow streams and Parquet
// files: the data-frame handler loads and stores, this handler then posts
// the stored frame to the monitor.

#include <iostream>
#include <string>

#include "engine/handlers/DataFrameManager.hpp"
#include "engine/handlers/ProjectManager.hpp"
#include "jsonutils/JSON.hpp"
#include "engine/utils/Getter.hpp"
#include "multithreading/ReadLock.hpp"

namespace engine {
namespace handlers {

namespace {

/// Posts the frame stored under the name; a monitor that cannot be reached
/// never fails the command.
void post_stored(const ProjectManagerParams& _params,
                 const std::string& _name) {
  multithreading::ReadLock read_lock(_params.read_write_lock_);
  const auto& df = utils::Getter::get(_name, _params.data_frames_.get());
  const auto reply =
      _params.monitor_->send_tcp("postdataframe", df.to_monitor(), true);
  if (reply != "Success!") {
    std::cout << "Could not send 'postdataframe' to the monitor: " << reply
              << std::endl;
  }
}

}  // namespace

void ProjectManager::add_data_frame_from_arrow(
    const std::string& _name, const Poco::JSON::Object& _cmd,
    Poco::Net::StreamSocket* _socket) {
  const auto append = jsonutils::JSON::get_value<bool>(_cmd, "append_");
  params_.data_frame_manager_->from_arrow(_name, _cmd, append, _socket);
  post_stored(params_, _name);
}

void ProjectManager::add_data_frame_from_parquet(
    const std::string& _name, const Poco::JSON::Object& _cmd,
    Poco::Net::StreamSocket* _socket) {
  const auto append = jsonutils::JSON::get_value<bool>(_cmd, "append_");
  params_.data_frame_manager_->from_parquet(_name, _cmd, append, _socket);
  post_stored(params_, _name);
}

}  // namespace handlers
}  // namespace engine
