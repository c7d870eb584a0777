// Column and view commands that answer with Arrow data: whole columns and
// their distinct values as Arrow streams (also in the "DataFrame.get"
// exchange), views as Arrow streams and Parquet files.

#include <Poco/JSON/Object.h>

#include <map>
#include <stdexcept>
#include <string>

#include "columnar/Type.hpp"
#include "engine/commands/BoolOpParser.hpp"
#include "engine/commands/CatOpParser.hpp"
#include "engine/commands/FrameAccess.hpp"
#include "engine/commands/NumOpParser.hpp"
#include "engine/commands/ViewParser.hpp"
#include "engine/communication/Receiver.hpp"
#include "engine/containers/ColumnView.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "engine/dataio/ViewArrays.hpp"
#include "engine/handlers/ArrowHandler.hpp"
#include "engine/handlers/DataFrameManager.hpp"
#include "engine/handlers/DataFrameManagerViewEncodings.hpp"
#include "engine/handlers/Reply.hpp"
#include "jsonutils/JSON.hpp"

namespace engine {
namespace handlers {

using commands::BoolOpParser;
using commands::CatOpParser;
using commands::NumOpParser;
using commands::ViewParser;

namespace {

using DataFrameMap = std::map<std::string, containers::DataFrame>;

/// The one-column table of an array: a nullable field named "column".
columnar::FieldPtr column_field(
    const dataio::ArrayMaker::ChunkedArrayPtr& _array) {
  return columnar::field("column", _array->type(), true);
}

/// The array _to_array(view) of the column expression "col_" over the
/// frames _data_frames (call under the read lock).
template <class Parser, class ToArray>
auto column_array(const DataFrameManagerParams& _params,
                  const fct::Ref<const DataFrameMap>& _data_frames,
                  const Poco::JSON::Object& _cmd, const ToArray& _to_array) {
  const auto col = jsonutils::JSON::get_object(_cmd, "col_");
  return _to_array(
      Parser(_params.categories_, _params.join_keys_encoding_, _data_frames)
          .parse(*col));
}

/// Sends the array as a one-column Arrow stream, followed by "Success!" if
/// _confirm.
void send_array(const DataFrameManagerParams& _params,
                const dataio::ArrayMaker::ChunkedArrayPtr& _array,
                const bool _confirm, Poco::Net::StreamSocket* _socket) {
  const ArrowHandler handler(_params.categories_.ptr(),
                             _params.join_keys_encoding_.ptr(),
                             _params.options_);

  handler.send_array(_array, column_field(_array), _socket);

  if (_confirm) {
    reply::success(_socket);
  }
}

/// Makes the array of the column expression "col_" under the read lock,
/// then sends it.
template <class Parser, class ToArray>
void send_column_array(const DataFrameManagerParams& _params,
                       const Poco::JSON::Object& _cmd, const ToArray& _to_array,
                       const bool _confirm, Poco::Net::StreamSocket* _socket) {
  const auto array = commands::read_frames(_params.frames(), [&] {
    return column_array<Parser>(_params, _params.data_frames_, _cmd, _to_array);
  });
  send_array(_params, array, _confirm, _socket);
}

/// Makes the array of the column expression "col_" from the frames of the
/// snapshot, then sends it.
template <class Parser, class ToArray>
void send_snapshot_array(const DataFrameManagerParams& _params,
                         commands::FramesSnapshot* _snapshot,
                         const Poco::JSON::Object& _cmd,
                         const ToArray& _to_array, const bool _confirm,
                         Poco::Net::StreamSocket* _socket) {
  const auto array = _snapshot->read(
      _cmd, [&](const fct::Ref<const DataFrameMap>& _data_frames) {
        return column_array<Parser>(_params, _data_frames, _cmd, _to_array);
      });
  send_array(_params, array, _confirm, _socket);
}

/// The table of a view, built with encodings of its own (call under the
/// read lock).
dataio::ArrowConverter::TablePtr view_to_table(
    const DataFrameManagerParams& _params, const Poco::JSON::Object& _view) {
  const LocalEncodings local(_params.frames());

  auto parser = view_parser(local, _params);

  const auto df = parser.parse(_view);

  const dataio::ArrowConverter converter(local.categories_.ptr(),
                                         local.join_keys_encoding_.ptr(),
                                         _params.options_);

  return converter.df_to_table(df);
}
}  // namespace

// ----------------------------------------------------------------------------

void DataFrameManager::get_data_frame(Poco::Net::StreamSocket* _socket) {
  const auto to_array = [](const auto& _view) {
    return dataio::to_array(_view);
  };

  // The transfer loop: columns asked for one by one until "DataFrame.close".
  // Every column is read from the version of the frames the exchange began
  // with, so that its columns fit together whatever other clients change
  // meanwhile. Each is made under the read lock, which is given up before
  // the column is sent and while the next request is awaited: a client that
  // pauses or reads slowly keeps no writer waiting.
  commands::FramesSnapshot snapshot(frames());
  while (true) {
    const auto cmd = communication::Receiver::recv_next_cmd(
        params_.logger_, _socket, "DataFrame.get");
    jsonutils::JSON::get_value<std::string>(cmd, "name_");
    const auto type = jsonutils::JSON::get_value<std::string>(cmd, "type_");
    if (type == "StringColumn.get") {
      send_snapshot_array<CatOpParser>(params_, &snapshot, cmd, to_array, false,
                                       _socket);
    } else if (type == "FloatColumn.get") {
      send_snapshot_array<NumOpParser>(params_, &snapshot, cmd, to_array, true,
                                       _socket);
    } else if (type == "DataFrame.close") {
      reply::success(_socket);
      return;
    } else {
      return;
    }
  }
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_boolean_column(const Poco::JSON::Object& _cmd,
                                          Poco::Net::StreamSocket* _socket) {
  send_column_array<BoolOpParser>(
      params_, _cmd, [](const auto& _view) { return dataio::to_array(_view); },
      false, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_categorical_column(
    const Poco::JSON::Object& _cmd, Poco::Net::StreamSocket* _socket) {
  send_column_array<CatOpParser>(
      params_, _cmd, [](const auto& _view) { return dataio::to_array(_view); },
      false, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_categorical_column_unique(
    const Poco::JSON::Object& _cmd, Poco::Net::StreamSocket* _socket) {
  send_column_array<CatOpParser>(
      params_, _cmd,
      [](const auto& _view) { return dataio::unique_array(_view); }, false,
      _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_column(const Poco::JSON::Object& _cmd,
                                  Poco::Net::StreamSocket* _socket) {
  send_column_array<NumOpParser>(
      params_, _cmd, [](const auto& _view) { return dataio::to_array(_view); },
      true, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_column_unique(const Poco::JSON::Object& _cmd,
                                         Poco::Net::StreamSocket* _socket) {
  send_column_array<NumOpParser>(
      params_, _cmd,
      [](const auto& _view) { return dataio::unique_array(_view); }, true,
      _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::view_to_arrow(const Poco::JSON::Object& _cmd,
                                     Poco::Net::StreamSocket* _socket) {
  const auto view = jsonutils::JSON::get_object(_cmd, "view_");

  const auto table = commands::read_frames(
      frames(), [&] { return view_to_table(params_, *view); });

  const ArrowHandler handler(params_.categories_.ptr(),
                             params_.join_keys_encoding_.ptr(),
                             params_.options_);

  handler.send_table(table, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::view_to_parquet(const Poco::JSON::Object& _cmd,
                                       Poco::Net::StreamSocket* _socket) {
  const auto fname = jsonutils::JSON::get_value<std::string>(_cmd, "fname_");
  const auto compression =
      jsonutils::JSON::get_value<std::string>(_cmd, "compression_");
  const auto view = jsonutils::JSON::get_object(_cmd, "view_");

  const dataio::ArrowConverter converter(params_.categories_.ptr(),
                                         params_.join_keys_encoding_.ptr(),
                                         params_.options_);

  // The codec name is checked before any file is touched.
  converter.parse_compression(compression);

  const auto table = commands::read_frames(
      frames(), [&] { return view_to_table(params_, *view); });

  converter.to_parquet(table, fname, compression);

  reply::success(_socket);
}

// ----------------------------------------------------------------------------

}  // namespace handlers
}  // namespace engine
