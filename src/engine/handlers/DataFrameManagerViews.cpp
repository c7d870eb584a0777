// View commands: data frames built from views and concatenations, pages and
// row counts of column expressions, views written to CSV files, and the
// column plots (made by the data layer).

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/commands/Exports.hpp"
#include "engine/commands/FrameAccess.hpp"
#include "util/Names.hpp"
#include "engine/commands/Plots.hpp"
#include "engine/commands/ViewParser.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/handlers/DataFrameManager.hpp"
#include "engine/handlers/DataFrameManagerViewEncodings.hpp"
#include "engine/handlers/Reply.hpp"
#include "jsonutils/JSON.hpp"
#include "util/Getter.hpp"

namespace engine {
namespace handlers {

using commands::ViewParser;

namespace {

using util::Getter;

/// The column expressions under "cols_"; every element must be an object.
Poco::JSON::Array::Ptr get_cols(const Poco::JSON::Object& _cmd) {
  const auto cols = jsonutils::JSON::get_array(_cmd, "cols_");
  for (std::size_t i = 0; i < cols->size(); ++i) {
    if (!cols->getObject(static_cast<unsigned int>(i))) {
      throw std::runtime_error(
          "Element " + std::to_string(i) +
          " in array 'cols_' is not a proper JSON object.");
    }
  }
  return cols;
}

}  // namespace

// ----------------------------------------------------------------------------

namespace {

/// The keys of both column-plot commands.
commands::PlotRequest plot_request(const std::string& _name,
                                   const Poco::JSON::Object& _cmd) {
  return commands::PlotRequest{
      .df_name_ = jsonutils::JSON::get_value<std::string>(_cmd, "df_name_"),
      .name_ = _name,
      .role_ = jsonutils::JSON::get_value<std::string>(_cmd, "role_"),
      .num_bins_ = jsonutils::JSON::get_value<std::uint64_t>(_cmd, "num_bins_"),
      .target_name_ =
          jsonutils::JSON::get_value<std::string>(_cmd, "target_name_"),
      .target_role_ =
          jsonutils::JSON::get_value<std::string>(_cmd, "target_role_")};
}

}  // namespace

void DataFrameManager::calc_categorical_column_plots(
    const std::string& _name, const Poco::JSON::Object& _cmd,
    Poco::Net::StreamSocket* _socket) {
  const auto request = plot_request(_name, _cmd);

  reply::success(commands::categorical_column_plot(frames(), request), _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::calc_column_plots(const std::string& _name,
                                         const Poco::JSON::Object& _cmd,
                                         Poco::Net::StreamSocket* _socket) {
  const auto request = plot_request(_name, _cmd);

  reply::success(commands::column_plot(frames(), request), _socket);
}

// ----------------------------------------------------------------------------

std::pair<std::uint64_t, bool> DataFrameManager::check_nrows(
    const Poco::JSON::Object& _obj, const std::string& _name,
    const std::uint64_t _nrows) const {
  auto name = _name;
  auto nrows = _nrows;
  bool seen = !_name.empty();

  if (_obj.has("df_name_")) {
    const auto df_name =
        jsonutils::JSON::get_value<std::string>(_obj, "df_name_");

    if (df_name.empty()) {
      throw std::runtime_error("df_name_ cannot be an empty string!");
    }

    if (df_name != _name) {
      const auto df = Getter::get(df_name, *params_.data_frames_);
      const auto n = static_cast<std::uint64_t>(df.nrows());
      if (!_name.empty() && _nrows != n) {
        throw std::runtime_error("Cannot execute binary operation: '" + _name +
                                 "' has " + std::to_string(_nrows) +
                                 " rows, but '" + df_name + "' has " +
                                 std::to_string(n) + " rows.");
      }
      nrows = n;
      name = df_name;
      seen = true;
    }
  }

  for (const auto* key : {"operand1_", "operand2_", "col_"}) {
    if (_obj.has(key)) {
      const auto result =
          check_nrows(*jsonutils::JSON::get_object(_obj, key), name, nrows);
      nrows = result.first;
      seen = result.second;
    }
  }

  if (_obj.has("aggregations_")) {
    const auto aggregations = jsonutils::JSON::get_array(_obj, "aggregations_");
    for (std::size_t i = 0; i < aggregations->size(); ++i) {
      const auto agg = aggregations->getObject(static_cast<unsigned int>(i));
      if (!agg) {
        throw std::runtime_error("Could not parse aggregations!");
      }
      check_nrows(*agg, name, nrows);
    }
  }

  return std::make_pair(nrows, seen);
}

// ----------------------------------------------------------------------------

void DataFrameManager::concat(const std::string& _name,
                              const Poco::JSON::Object& _cmd,
                              Poco::Net::StreamSocket* _socket) {
  util::check_name(_name, "Data frame");

  const auto views = jsonutils::JSON::array_to_obj_vector(
      jsonutils::JSON::get_array(_cmd, "data_frames_"));

  if (views.empty()) {
    throw std::runtime_error(
        "You should provide at least one data frame or view to concatenate!");
  }

  load(
      _name, false,
      [&](const LocalEncodings& _local) {
        auto parser = view_parser(_local, params_);
        auto result = parser.parse(*views.at(0)).clone(_name);
        for (std::size_t i = 1; i < views.size(); ++i) {
          result.append(parser.parse(*views.at(i)));
        }
        result.check_plausibility();
        return result;
      },
      _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::from_view(const std::string& _name,
                                 const Poco::JSON::Object& _cmd,
                                 Poco::Net::StreamSocket* _socket) {
  util::check_name(_name, "Data frame");

  const auto append = jsonutils::JSON::get_value<bool>(_cmd, "append_");

  const auto view = jsonutils::JSON::get_object(_cmd, "view_");

  load(
      _name, append,
      [&](const LocalEncodings& _local) {
        return view_parser(_local, params_).parse(*view).clone(_name);
      },
      _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_view_content(const Poco::JSON::Object& _cmd,
                                        Poco::Net::StreamSocket* _socket) {
  const auto draw = jsonutils::JSON::get_value<std::uint64_t>(_cmd, "draw_");
  const auto start = jsonutils::JSON::get_value<std::uint64_t>(_cmd, "start_");
  const auto length =
      jsonutils::JSON::get_value<std::uint64_t>(_cmd, "length_");
  const auto cols = get_cols(_cmd);

  const auto obj = commands::read_frames(frames(), [&] {
    return ViewParser(params_.categories_, params_.join_keys_encoding_,
                      params_.data_frames_, params_.options_)
        .get_content(draw, start, length, false, cols);
  });

  reply::json(obj, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_view_nrows(const Poco::JSON::Object& _cmd,
                                      Poco::Net::StreamSocket* _socket) {
  const auto cols = get_cols(_cmd);
  const auto force = jsonutils::JSON::get_value<bool>(_cmd, "force_");

  const auto obj = commands::read_frames(frames(), [&] {
    return ViewParser(params_.categories_, params_.join_keys_encoding_,
                      params_.data_frames_, params_.options_)
        .get_content(1, 0, 0, force, cols);
  });

  reply::json(obj, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::view_to_csv(const Poco::JSON::Object& _cmd,
                                   Poco::Net::StreamSocket* _socket) {
  const auto fname = jsonutils::JSON::get_value<std::string>(_cmd, "fname_");
  const auto batch_size =
      jsonutils::JSON::get_value<std::uint64_t>(_cmd, "batch_size_");
  const auto quotechar =
      jsonutils::JSON::get_value<std::string>(_cmd, "quotechar_");
  const auto sep = jsonutils::JSON::get_value<std::string>(_cmd, "sep_");
  const auto view = jsonutils::JSON::get_object(_cmd, "view_");

  commands::read_frames(frames(), [&] {
    const LocalEncodings local(params_.frames());
    const auto df = view_parser(local, params_).parse(*view);
    commands::write_csv(fname, batch_size, quotechar, sep, df,
                        local.categories_.ptr(),
                        local.join_keys_encoding_.ptr());
  });

  reply::success(_socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::view_to_s3(const Poco::JSON::Object& _cmd,
                                  Poco::Net::StreamSocket* _socket) {
  const auto batch_size =
      jsonutils::JSON::get_value<std::uint64_t>(_cmd, "batch_size_");
  const auto bucket = jsonutils::JSON::get_value<std::string>(_cmd, "bucket_");
  const auto key = jsonutils::JSON::get_value<std::string>(_cmd, "key_");
  const auto region = jsonutils::JSON::get_value<std::string>(_cmd, "region_");
  const auto sep = jsonutils::JSON::get_value<std::string>(_cmd, "sep_");
  const auto view = jsonutils::JSON::get_object(_cmd, "view_");

  commands::read_frames(frames(), [&] {
    const LocalEncodings local(params_.frames());
    const auto df = view_parser(local, params_).parse(*view);
    commands::write_s3(batch_size, bucket, key, region, sep,
                       params_.options_.temp_dir(), df, local.categories_.ptr(),
                       local.join_keys_encoding_.ptr());
  });

  reply::success(_socket);
}

}  // namespace handlers
}  // namespace engine
