// Loading data frames from database tables and SQL queries.

#include <functional>
#include <iostream>
#include <string>

#include "engine/communication/Sender.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/handlers/DataFrameFromDatabase.hpp"
#include "engine/handlers/ProjectManager.hpp"
#include "jsonutils/JSON.hpp"
#include "helpers/Schema.hpp"
#include "multithreading/ReadLock.hpp"
#include "multithreading/WeakWriteLock.hpp"

namespace engine {
namespace handlers {
namespace {

using Build = std::function<void(containers::DataFrame*)>;

/// The load sequence: build the frame in private with local encodings under
/// the weak write hold, then upgrade, merge the local encodings into the
/// global ones, store (or append) the frame and answer "Success!".
void load(const ProjectManagerParams& params, const std::string& name,
          bool append, const Build& build, Poco::Net::StreamSocket* socket) {
  multithreading::WeakWriteLock lock(params.read_write_lock_);

  const auto pool = params.options_.make_pool();

  // The local encodings are built on top of the global ones, and new strings met while loading go
  // into the local ones. The global ones stay untouched until the upgrade.
  const auto local_categories =
      fct::Ref<containers::Encoding>::make(pool, params.categories_.ptr());

  const auto local_join_keys_encoding = fct::Ref<containers::Encoding>::make(
      pool, params.join_keys_encoding_.ptr());

  containers::DataFrame df(name, local_categories.ptr(),
                           local_join_keys_encoding.ptr(), pool);

  // The slow part. If it throws, only private objects are lost: the stored frames and the global
  // encodings are as before.
  build(&df);

  // Everything below changes shared objects and needs the full write lock.
  lock.upgrade();

  // Must come before the frame is switched to the global encodings, because its codes have to be
  // known there first.
  params.categories_->append(*local_categories, false);
  params.join_keys_encoding_->append(*local_join_keys_encoding, false);

  df.set_categories(params.categories_.ptr());
  df.set_join_keys_encoding(params.join_keys_encoding_.ptr());

  auto& frames = *params.data_frames_;
  const auto it = frames.find(name);
  // Appending to a name that is not stored yet falls through to the insert, so append = true also
  // creates a frame. With append = false an existing frame is replaced.
  if (append && it != frames.end()) {
    it->second.append(df);
  } else {
    frames.insert_or_assign(name, df);
  }

  // Needed on both paths, since appended rows and a new frame alike have to be indexed.
  frames.at(name).create_indices();

  communication::Sender::send_string("Success!", socket);
}

/// Tells the monitor about the frame now stored under the name. A monitor
/// that cannot be reached does not fail the command.
void post_frame(const ProjectManagerParams& params, const std::string& name) {
  Poco::JSON::Object body;
  {
    // The inner block releases the read lock before the network call, so a slow monitor does not
    // hold up writers. The body is a finished copy by then.
    multithreading::ReadLock lock(params.read_write_lock_);
    body = params.data_frames_->at(name).to_monitor();
  }
  const auto reply = params.monitor_->send_tcp("postdataframe", body, true);
  if (reply != "Success!") {
    std::cout << reply << std::endl;
  }
}

}  // namespace

void ProjectManager::add_data_frame_from_db(const std::string& _name,
                                            const Poco::JSON::Object& _cmd,
                                            Poco::Net::StreamSocket* _socket) {
  const auto append = jsonutils::JSON::get_value<bool>(_cmd, "append_");
  const auto conn_id =
      jsonutils::JSON::get_value<std::string>(_cmd, "conn_id_");
  const auto table =
      jsonutils::JSON::get_value<std::string>(_cmd, "table_name_");
  const auto schema = helpers::Schema::from_json(_cmd);

  // Fetched before load takes its lock, so an exception here leaves without having locked
  // anything.
  const auto conn = params_.database_manager_->connector(conn_id);

  // Capturing by reference works because load calls the function before it returns.
  load(
      params_, _name, append,
      [&](containers::DataFrame* df) {
        DataFrameFromDatabase::from_db(conn, table, schema, df);
      },
      _socket);

  // load has given up its lock by now, which matters because post_frame takes a read lock on the
  // same object.
  post_frame(params_, _name);
}

void ProjectManager::add_data_frame_from_query(
    const std::string& _name, const Poco::JSON::Object& _cmd,
    Poco::Net::StreamSocket* _socket) {
  const auto append = jsonutils::JSON::get_value<bool>(_cmd, "append_");
  const auto conn_id =
      jsonutils::JSON::get_value<std::string>(_cmd, "conn_id_");
  const auto query = jsonutils::JSON::get_value<std::string>(_cmd, "query_");
  const auto schema = helpers::Schema::from_json(_cmd);

  const auto conn = params_.database_manager_->connector(conn_id);

  // Same sequence as for a table; only the build step differs, filling the frame from the query's
  // result.
  load(
      params_, _name, append,
      [&](containers::DataFrame* df) {
        DataFrameFromDatabase::from_query(conn, query, schema, df);
      },
      _socket);

  post_frame(params_, _name);
}

}  // namespace handlers
}  // namespace engine
