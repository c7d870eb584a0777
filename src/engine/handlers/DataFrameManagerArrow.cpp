// Commands of the data-frame handler that exchange Arrow data: the column
// uploads "FloatColumn" and "StringColumn", the transfer loop of
// "DataFrame.append", "DataFrame.to_arrow",
// "DataFrame.to_parquet", and loading from Arrow streams and Parquet files.

#include <iostream>
#include <memory>
#include <optional>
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

  // The column is received before any lock is taken, however long the
  // client takes, into a pool of its own; under the weak write lock the
  // strings are coded with the local encodings, and the frame takes the
  // column after the upgrade, checking role and length before it changes
  // anything.
  const auto pool = _params.options_.make_pool();
  std::optional<containers::Column<double>> floats;
  std::optional<containers::Column<strings::String>> strings;
  if (_float) {
    floats.emplace(receive_floats(_params, _cmd, pool, _socket));
  } else {
    strings.emplace(receive_strings(_params, _cmd, pool, _socket));
  }

  const auto summary = commands::prepare_and_store(
      _params.frames(), df_name,
      [&](const commands::LocalEncodings& _local,
          const DataFrame&) -> commands::Change {
        if (floats) {
          return [col = *floats, &role](DataFrame* _target) {
            _target->add_float_column(col, role);
          };
        }
        return adding_strings(*strings, role, _local.categories_.get(),
                              _local.join_keys_encoding_.get());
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
  // The transfer loop builds the frame apart, holding no lock while it
  // waits for the client: columns until "DataFrame.close". Nothing is
  // stored before the loop has ended with "DataFrame.close".
  const std::string what = _append
                               ? std::string("DataFrame.append")
                               : "the transfer of data frame '" + _name + "'";
  const auto summary = commands::receive_and_store(
      frames(), _name, _append, [&](const commands::ApartEncodings& _apart) {
        DataFrame df(_name, _apart.categories_.ptr(),
                     _apart.join_keys_encoding_.ptr(), _apart.pool_);
        while (true) {
          const auto cmd = communication::Receiver::recv_next_cmd(
              params_.logger_, _socket, what);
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
                           role, _apart.categories_.get(),
                           _apart.join_keys_encoding_.get())(&df);
            reply::success(_socket);
          } else if (type == "DataFrame.close") {
            return df;
          } else {
            throw std::runtime_error("Unexpected command '" + type +
                                     "' in the transfer of data frame '" +
                                     _name + "'; nothing was stored.");
          }
        }
      });
  reply::success(_socket);
  params_.post_frame(summary);
}

// ----------------------------------------------------------------------------

void DataFrameManager::to_arrow(const std::string& _name,
                                Poco::Net::StreamSocket* _socket) {
  const auto handler = make_handler(params_);
  // The table is a copy of the frame, made under the read lock; it is sent
  // after the lock is given up, so that a client that reads slowly keeps
  // no writer waiting.
  const auto table = commands::read_frame(
      frames(), _name,
      [&](const DataFrame& _df) { return handler.df_to_table(_df); });
  handler.send_table(table, _socket);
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
  // The stream is converted batch by batch as it arrives, into a frame
  // built apart: no lock is held while the client sends.
  const auto summary = commands::receive_and_store(
      frames(), _name, append, [&](const commands::ApartEncodings& _apart) {
        const ArrowHandler handler(_apart.categories_.ptr(),
                                   _apart.join_keys_encoding_.ptr(),
                                   params_.options_);
        return handler.recv_df(_socket, _name, schema);
      });
  reply::success(_socket);
  params_.post_frame(summary);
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
