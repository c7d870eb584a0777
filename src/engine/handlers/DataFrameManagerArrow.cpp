// Commands of the data-frame handler that exchange Arrow data: the column
// uploads "FloatColumn" and "StringColumn", the transfer loop of
// "DataFrame.append", the "DataFrame.get" exchange, "DataFrame.to_arrow",
// "DataFrame.to_parquet", and loading from Arrow streams and Parquet files.

#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/communication/Receiver.hpp"
#include "engine/communication/Sender.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Roles.hpp"
#include "engine/handlers/ArrowHandler.hpp"
#include "engine/handlers/DataFrameManager.hpp"
#include "engine/json/JSON.hpp"
#include "engine/utils/Getter.hpp"
#include "helpers/Schema.hpp"
#include "multithreading/ReadLock.hpp"
#include "multithreading/WeakWriteLock.hpp"

namespace engine {
namespace handlers {

namespace roles = containers::roles;

namespace {

using communication::Sender;
using containers::DataFrame;
using utils::Getter;

/// Posts the frame's summary to the monitor; a monitor that cannot be
/// reached never fails the command.
void post(const DataFrameManagerParams& _params, const DataFrame& _df) {
  const auto reply =
      _params.monitor_->send_tcp("postdataframe", _df.to_monitor(), true);
  if (reply != "Success!") {
    std::cout << "Could not send 'postdataframe' to the monitor: " << reply
              << std::endl;
  }
}

ArrowHandler make_handler(const DataFrameManagerParams& _params) {
  return ArrowHandler(_params.categories_, _params.join_keys_encoding_,
                      _params.options_);
}

bool is_string_role(const std::string& _role) {
  return _role == roles::unused ||
         roles::holds(_role, containers::RoleKind::strings);
}

/// Receives a float column (named "name_") and adds it under "role_",
/// upgrading the lock first when one is given.
void recv_and_add_float_column(const DataFrameManagerParams& _params,
                               const Poco::JSON::Object& _cmd, DataFrame* _df,
                               multithreading::WeakWriteLock* _lock,
                               Poco::Net::StreamSocket* _socket) {
  const auto role = JSON::get_value<std::string>(_cmd, "role_");
  const auto name = JSON::get_value<std::string>(_cmd, "name_");
  const auto col =
      make_handler(_params).recv_column<double>(_df->pool(), name, _socket);
  if (_lock) _lock->upgrade();
  _df->add_float_column(col, role);
}

/// Encodes the strings with the encoding of the role into a code column.
containers::Column<std::int32_t> encode(
    const containers::Column<strings::String>& _col, const std::string& _name,
    containers::Encoding* _encoding) {
  containers::Column<std::int32_t> codes(nullptr, _col.nrows());
  std::size_t i = 0;
  for (auto it = _col.begin(); it != _col.end(); ++it, ++i)
    codes[i] = (*_encoding)[*it];
  codes.set_name(_name);
  return codes;
}

/// Receives a string column and adds it: text roles as strings, every other
/// role as codes. With a lock, the codes come from local encodings over
/// the shared ones, which take the new strings only after the frame took
/// the column; without, from the given encodings.
void recv_and_add_string_column(
    const DataFrameManagerParams& _params, const Poco::JSON::Object& _cmd,
    DataFrame* _df, multithreading::WeakWriteLock* _lock,
    const std::shared_ptr<containers::Encoding>& _categories,
    const std::shared_ptr<containers::Encoding>& _join_keys,
    Poco::Net::StreamSocket* _socket) {
  const auto role = JSON::get_value<std::string>(_cmd, "role_");
  const auto name = JSON::get_value<std::string>(_cmd, "name_");
  auto col = make_handler(_params).recv_column<strings::String>(_df->pool(),
                                                                name, _socket);
  col.set_unit("");

  if (is_string_role(role)) {
    if (_lock) _lock->upgrade();
    _df->add_string_column(col,
                           role == roles::unused ? roles::unused_string : role);
    return;
  }

  if (!_lock) {
    const auto& enc = role == roles::categorical ? _categories : _join_keys;
    _df->add_int_column(encode(col, name, enc.get()), role);
    return;
  }

  const auto pool = _params.options_.make_pool();
  const auto local_categories =
      std::make_shared<containers::Encoding>(pool, _params.categories_.ptr());
  const auto local_join_keys = std::make_shared<containers::Encoding>(
      pool, _params.join_keys_encoding_.ptr());
  const bool categorical = role == roles::categorical;
  auto codes = encode(
      col, name, categorical ? local_categories.get() : local_join_keys.get());
  _lock->upgrade();
  _df->add_int_column(codes, role);
  if (categorical) {
    _params.categories_->append(*local_categories, false);
  } else {
    _params.join_keys_encoding_->append(*local_join_keys, false);
  }
}

/// "FloatColumn" and "StringColumn": one column into a frame that is
/// created when it does not exist.
void add_column(const DataFrameManagerParams& _params,
                const Poco::JSON::Object& _cmd, const bool _float,
                Poco::Net::StreamSocket* _socket) {
  const auto df_name = JSON::get_value<std::string>(_cmd, "df_name_");
  JSON::get_value<std::string>(_cmd, "role_");
  JSON::get_value<std::string>(_cmd, "name_");

  multithreading::WeakWriteLock lock(_params.read_write_lock_);

  auto& frames = *_params.data_frames_;
  const auto it = frames.find(df_name);

  auto receive = [&](DataFrame* _df, multithreading::WeakWriteLock* _lock) {
    if (_float) {
      recv_and_add_float_column(_params, _cmd, _df, _lock, _socket);
    } else {
      recv_and_add_string_column(_params, _cmd, _df, &lock, nullptr, nullptr,
                                 _socket);
    }
  };

  if (it != frames.end()) {
    // The column is received and encoded first; the lock is upgraded just
    // before the stored frame takes it, and the frame checks role and
    // length before it changes anything.
    receive(&it->second, &lock);
    lock.upgrade();
    post(_params, it->second);
  } else {
    DataFrame df(df_name, _params.categories_.ptr(),
                 _params.join_keys_encoding_.ptr(),
                 _params.options_.make_pool());
    receive(&df, &lock);
    lock.upgrade();
    frames[df_name] = df;
    frames[df_name].create_indices();
    post(_params, frames[df_name]);
  }

  Sender::send_string("Success!", _socket);
}

}  // namespace

// ----------------------------------------------------------------------------

void DataFrameManager::add_float_column(const Poco::JSON::Object& _cmd,
                                        Poco::Net::StreamSocket* _socket) {
  add_column(params_, _cmd, true, _socket);
}

void DataFrameManager::add_string_column(const Poco::JSON::Object& _cmd,
                                         Poco::Net::StreamSocket* _socket) {
  add_column(params_, _cmd, false, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::append_to_data_frame(const std::string& _name,
                                            Poco::Net::StreamSocket* _socket) {
  multithreading::WeakWriteLock lock(params_.read_write_lock_);

  const auto pool = params_.options_.make_pool();
  const auto local_categories =
      std::make_shared<containers::Encoding>(pool, params_.categories_.ptr());
  const auto local_join_keys = std::make_shared<containers::Encoding>(
      pool, params_.join_keys_encoding_.ptr());

  DataFrame df(_name, local_categories, local_join_keys, pool);

  // The transfer loop: columns until "DataFrame.close". Nothing is stored
  // before the loop has ended with "DataFrame.close".
  while (true) {
    const auto cmd =
        communication::Receiver::recv_cmd(params_.logger_, _socket);
    const auto type = JSON::get_value<std::string>(cmd, "type_");
    JSON::get_value<std::string>(cmd, "name_");
    if (type == "FloatColumn") {
      recv_and_add_float_column(params_, cmd, &df, nullptr, _socket);
      Sender::send_string("Success!", _socket);
    } else if (type == "StringColumn") {
      recv_and_add_string_column(params_, cmd, &df, nullptr, local_categories,
                                 local_join_keys, _socket);
      Sender::send_string("Success!", _socket);
    } else if (type == "DataFrame.close") {
      break;
    } else {
      throw std::runtime_error("Unexpected command '" + type +
                               "' in the transfer of data frame '" + _name +
                               "'; nothing was stored.");
    }
  }

  lock.upgrade();

  auto& frames = *params_.data_frames_;
  const auto it = frames.find(_name);
  if (it != frames.end()) {
    // The received codes are those the shared encodings give the local
    // strings once merged: nothing else extends them under this lock.
    DataFrame stored = it->second;
    stored.append(df);
    stored.create_indices();
    params_.categories_->append(*local_categories, false);
    params_.join_keys_encoding_->append(*local_join_keys, false);
    it->second = stored;
  } else {
    df.create_indices();
    params_.categories_->append(*local_categories, false);
    params_.join_keys_encoding_->append(*local_join_keys, false);
    df.set_categories(params_.categories_.ptr());
    df.set_join_keys_encoding(params_.join_keys_encoding_.ptr());
    frames[_name] = df;
  }

  post(params_, frames[_name]);
  Sender::send_string("Success!", _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_data_frame(Poco::Net::StreamSocket* _socket) {
  multithreading::ReadLock read_lock(params_.read_write_lock_);

  while (true) {
    const auto cmd =
        communication::Receiver::recv_cmd(params_.logger_, _socket);
    const auto name = JSON::get_value<std::string>(cmd, "name_");
    const auto type = JSON::get_value<std::string>(cmd, "type_");
    if (type == "StringColumn.get") {
      get_categorical_column(name, cmd, _socket);
    } else if (type == "FloatColumn.get") {
      get_column(name, cmd, _socket);
    } else if (type == "DataFrame.close") {
      Sender::send_string("Success!", _socket);
      return;
    } else {
      return;
    }
  }
}

// ----------------------------------------------------------------------------

void DataFrameManager::to_arrow(const std::string& _name,
                                Poco::Net::StreamSocket* _socket) {
  const auto handler = make_handler(params_);
  // The float columns go out straight from the frame's storage, so the
  // read lock stays until the stream is sent (an append grows the storage
  // in place).
  multithreading::ReadLock read_lock(params_.read_write_lock_);
  const auto df = Getter::get(_name, *params_.data_frames_);
  const auto table = handler.df_to_table(df, true);
  handler.send_table(table, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::to_parquet(const std::string& _name,
                                  const Poco::JSON::Object& _cmd,
                                  Poco::Net::StreamSocket* _socket) {
  const auto fname = JSON::get_value<std::string>(_cmd, "fname_");
  const auto compression = JSON::get_value<std::string>(_cmd, "compression_");
  const auto handler = make_handler(params_);
  // The codec name is checked before any file is touched.
  handler.parse_compression(compression);

  multithreading::ReadLock read_lock(params_.read_write_lock_);
  const auto df = Getter::get(_name, *params_.data_frames_);
  const auto table = handler.df_to_table(df);
  read_lock.unlock();

  handler.to_parquet(table, fname, compression);
  Sender::send_string("Success!", _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::from_arrow(const std::string& _name,
                                  const Poco::JSON::Object& _cmd,
                                  const bool _append,
                                  Poco::Net::StreamSocket* _socket) {
  const auto schema = helpers::Schema::from_json(_cmd);
  build_and_store(_name, _append, _socket, [&](DataFrame* _df) {
    const ArrowHandler handler(_df->categories(), _df->join_keys_encoding(),
                               params_.options_);
    *_df = handler.recv_df(_socket, _name, schema);
  });
}

void DataFrameManager::from_parquet(const std::string& _name,
                                    const Poco::JSON::Object& _cmd,
                                    const bool _append,
                                    Poco::Net::StreamSocket* _socket) {
  const auto fname = JSON::get_value<std::string>(_cmd, "fname_");
  const auto schema = helpers::Schema::from_json(_cmd);
  build_and_store(_name, _append, _socket, [&](DataFrame* _df) {
    const ArrowHandler handler(_df->categories(), _df->join_keys_encoding(),
                               params_.options_);
    *_df = handler.table_to_df(handler.read_parquet(fname), _name, schema);
  });
}

}  // namespace handlers
}  // namespace engine
