// Commands of the data-frame handler that exchange Arrow data: the column
// uploads "FloatColumn" and "StringColumn", the transfer loop of
// "DataFrame.append", "DataFrame.to_arrow",
// "DataFrame.to_parquet", and loading from Arrow streams and Parquet files.

#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/commands/FrameAccess.hpp"
#include "util/Names.hpp"
#include "engine/communication/Receiver.hpp"
#include "engine/containers/DataFrame.hpp"
#include "util/Roles.hpp"
#include "engine/handlers/ArrowHandler.hpp"
#include "engine/handlers/DataFrameManager.hpp"
#include "engine/handlers/Reply.hpp"
#include "records/Records.hpp"
#include "jsonutils/JSON.hpp"
#include "schema/Schema.hpp"

namespace engine {
namespace handlers {

namespace roles = util::roles;

namespace {

using containers::DataFrame;

ArrowHandler make_handler(const DataFrameManagerParams& _params) {
  return ArrowHandler(_params.categories_, _params.join_keys_encoding_,
                      _params.options_);
}

bool is_string_role(const std::string& _role) {
  return _role == roles::unused || roles::holds(_role, util::RoleKind::strings);
}

/// Receives the float column "name_" of a column upload into the pool.
containers::Column<double> receive_floats(
    const DataFrameManagerParams& _params, const Poco::JSON::Object& _cmd,
    const std::shared_ptr<memmap::Pool>& _pool,
    Poco::Net::StreamSocket* _socket) {
  const auto name = jsonutils::JSON::get_value<std::string>(_cmd, "name_");
  return make_handler(_params).recv_column<double>(_pool, name, _socket);
}

/// Receives the string column "name_" of a column upload into the pool.
containers::Column<strings::String> receive_strings(
    const DataFrameManagerParams& _params, const Poco::JSON::Object& _cmd,
    const std::shared_ptr<memmap::Pool>& _pool,
    Poco::Net::StreamSocket* _socket) {
  const auto name = jsonutils::JSON::get_value<std::string>(_cmd, "name_");
  auto col =
      make_handler(_params).recv_column<strings::String>(_pool, name, _socket);
  col.set_unit("");
  return col;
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

/// The change that adds a received string column under _role: text roles
/// as strings, every other role as codes of the given encodings (the
/// strings are coded now, the frame takes the column when the change runs).
commands::Change adding_strings(const containers::Column<strings::String>& _col,
                                const std::string& _role,
                                containers::Encoding* _categories,
                                containers::Encoding* _join_keys) {
  if (is_string_role(_role)) {
    return [_col, _role](DataFrame* _df) {
      _df->add_string_column(
          _col, _role == roles::unused ? roles::unused_string : _role);
    };
  }
  auto codes = encode(_col, _col.name(),
                      _role == roles::categorical ? _categories : _join_keys);
  return [codes = std::move(codes), _role](DataFrame* _df) {
    _df->add_int_column(codes, _role);
  };
}

/// "FloatColumn" and "StringColumn": one column into a frame that is
/// created when it does not exist.
void add_column(const DataFrameManagerParams& _params,
                const Poco::JSON::Object& _cmd, const bool _float,
                Poco::Net::StreamSocket* _socket) {
  const auto df_name =
      jsonutils::JSON::get_value<std::string>(_cmd, "df_name_");
  const auto role = jsonutils::JSON::get_value<std::string>(_cmd, "role_");
  util::check_user_name(jsonutils::JSON::get_value<std::string>(_cmd, "name_"),
                        "Column");
  util::check_name(df_name, "Data frame");
  util::check_user_name(df_name, "Data frame");

  // The column is received (and coded with the local encodings) under the
  // weak write lock; the frame takes it after the upgrade and checks role
  // and length before it changes anything.
  const auto summary = commands::prepare_and_store(
      _params.frames(), df_name,
      [&](const commands::LocalEncodings& _local,
          const DataFrame& _df) -> commands::Change {
        if (_float) {
          auto col = receive_floats(_params, _cmd, _df.pool(), _socket);
          return [col = std::move(col), &role](DataFrame* _target) {
            _target->add_float_column(col, role);
          };
        }
        return adding_strings(
            receive_strings(_params, _cmd, _df.pool(), _socket), role,
            _local.categories_.get(), _local.join_keys_encoding_.get());
      });

  reply::success(_socket);
  _params.post_frame(summary);
}

}  // namespace

// ----------------------------------------------------------------------------

void DataFrameManager::recv_float_column(const Poco::JSON::Object& _cmd,
                                         Poco::Net::StreamSocket* _socket) {
  add_column(params_, _cmd, true, _socket);
}

void DataFrameManager::recv_string_column(const Poco::JSON::Object& _cmd,
                                          Poco::Net::StreamSocket* _socket) {
  add_column(params_, _cmd, false, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::append_to_data_frame(const std::string& _name,
                                            Poco::Net::StreamSocket* _socket) {
  util::check_name(_name, "Data frame");
  receive_data_frame(_name, true, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::add_data_frame(const std::string& _name,
                                      Poco::Net::StreamSocket* _socket) {
  util::check_name(_name, "Data frame");
  reply::success(_socket);
  receive_data_frame(_name, false, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::receive_data_frame(const std::string& _name,
                                          const bool _append,
                                          Poco::Net::StreamSocket* _socket) {
  // The transfer loop builds the frame: columns until "DataFrame.close".
  // Nothing is stored before the loop has ended with "DataFrame.close".
  load(
      _name, _append,
      [&](const commands::LocalEncodings& _local) {
        DataFrame df(_name, _local.categories_.ptr(),
                     _local.join_keys_encoding_.ptr(), _local.pool_);
        while (true) {
          const auto cmd =
              communication::Receiver::recv_cmd(params_.logger_, _socket);
          const auto type =
              jsonutils::JSON::get_value<std::string>(cmd, "type_");
          jsonutils::JSON::get_value<std::string>(cmd, "name_");
          if (type == "FloatColumn") {
            const auto role =
                jsonutils::JSON::get_value<std::string>(cmd, "role_");
            df.add_float_column(
                receive_floats(params_, cmd, df.pool(), _socket), role);
            reply::success(_socket);
          } else if (type == "StringColumn") {
            const auto role =
                jsonutils::JSON::get_value<std::string>(cmd, "role_");
            adding_strings(receive_strings(params_, cmd, df.pool(), _socket),
                           role, _local.categories_.get(),
                           _local.join_keys_encoding_.get())(&df);
            reply::success(_socket);
          } else if (type == "DataFrame.close") {
            return df;
          } else {
            throw std::runtime_error("Unexpected command '" + type +
                                     "' in the transfer of data frame '" +
                                     _name + "'; nothing was stored.");
          }
        }
      },
      _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::to_arrow(const std::string& _name,
                                Poco::Net::StreamSocket* _socket) {
  const auto handler = make_handler(params_);
  // The float columns go out straight from the frame's storage, so the
  // read lock stays until the stream is sent (an append grows the storage
  // in place).
  commands::read_frame(frames(), _name, [&](const DataFrame& _df) {
    handler.send_table(handler.df_to_table(_df, true), _socket);
  });
}

// ----------------------------------------------------------------------------

void DataFrameManager::to_parquet(const std::string& _name,
                                  const Poco::JSON::Object& _cmd,
                                  Poco::Net::StreamSocket* _socket) {
  const auto fname = jsonutils::JSON::get_value<std::string>(_cmd, "fname_");
  const auto compression =
      jsonutils::JSON::get_value<std::string>(_cmd, "compression_");
  const dataio::ArrowConverter converter(params_.categories_.ptr(),
                                         params_.join_keys_encoding_.ptr(),
                                         params_.options_);
  // The codec name is checked before any file is touched.
  converter.parse_compression(compression);

  const auto table = commands::read_frame(
      frames(), _name,
      [&](const DataFrame& _df) { return converter.df_to_table(_df); });

  converter.to_parquet(table, fname, compression);
  reply::success(_socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::from_arrow(const std::string& _name,
                                  const Poco::JSON::Object& _cmd,
                                  Poco::Net::StreamSocket* _socket) {
  util::check_name(_name, "Data frame");
  const auto append = jsonutils::JSON::get_value<bool>(_cmd, "append_");
  const auto schema = schema::Schema::from_json(_cmd);
  // The stream is received while the frame is built: the connection is the
  // source of the data.
  load(
      _name, append,
      [&](const commands::LocalEncodings& _local) {
        const ArrowHandler handler(_local.categories_.ptr(),
                                   _local.join_keys_encoding_.ptr(),
                                   params_.options_);
        return handler.recv_df(_socket, _name, schema);
      },
      _socket);
}

void DataFrameManager::read_parquet(const std::string& _name,
                                    const Poco::JSON::Object& _cmd,
                                    Poco::Net::StreamSocket* _socket) {
  util::check_name(_name, "Data frame");
  const auto checked = records::check_record("DataFrame.read_parquet", _cmd);
  const auto append = jsonutils::JSON::get_value<bool>(_cmd, "append_");
  const auto fname = jsonutils::JSON::get_value<std::string>(_cmd, "fname_");
  const auto schema = schema::Schema::from_json(_cmd);
  reply::to_log(checked.warnings_, *params_.logger_);
  load(
      _name, append,
      [&](const commands::LocalEncodings& _local) {
        const dataio::ArrowConverter converter(_local.categories_.ptr(),
                                               _local.join_keys_encoding_.ptr(),
                                               params_.options_);
        return converter.parquet_to_df(fname, _name, schema);
      },
      _socket);
}

}  // namespace handlers
}  // namespace engine
