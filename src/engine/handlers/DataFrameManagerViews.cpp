// View commands: data frames built from views and concatenations, pages and
// row counts of column expressions, views written to CSV files, and the
// column plots.

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/communication/Sender.hpp"
#include "engine/containers/Column.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "engine/containers/Roles.hpp"
#include "engine/handlers/DataFrameManager.hpp"
#include "engine/handlers/DataFrameManagerViewEncodings.hpp"
#include "engine/handlers/ProjectManager.hpp"
#include "engine/handlers/ViewParser.hpp"
#include "engine/json/JSON.hpp"
#include "engine/utils/Getter.hpp"
#include "metrics/Summarizer.hpp"
#include "multithreading/ReadLock.hpp"
#include "multithreading/WeakWriteLock.hpp"
#include "multithreading/WriteLock.hpp"

namespace engine {
namespace handlers {

namespace roles = containers::roles;

namespace {

using communication::Sender;
using containers::DataFrame;
using utils::Getter;

/// The column expressions under "cols_"; every element must be an object.
Poco::JSON::Array::Ptr get_cols(const Poco::JSON::Object& _cmd) {
  const auto cols = JSON::get_array(_cmd, "cols_");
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

void DataFrameManager::calc_categorical_column_plots(
    const std::string& _name, const Poco::JSON::Object& _cmd,
    Poco::Net::StreamSocket* _socket) {
  const auto df_name = JSON::get_value<std::string>(_cmd, "df_name_");
  const auto role = JSON::get_value<std::string>(_cmd, "role_");
  const auto num_bins = JSON::get_value<std::uint64_t>(_cmd, "num_bins_");
  const auto target_name = JSON::get_value<std::string>(_cmd, "target_name_");
  const auto target_role = JSON::get_value<std::string>(_cmd, "target_role_");

  multithreading::ReadLock read_lock(params_.read_write_lock_);

  const auto df = Getter::get(df_name, *params_.data_frames_);

  std::vector<strings::String> values;

  if (roles::holds(role, containers::RoleKind::codes)) {
    const auto& encoding = role == roles::categorical
                               ? *params_.categories_
                               : *params_.join_keys_encoding_;
    const auto col = df.int_column(_name, role);
    values.reserve(col.nrows());
    for (std::size_t i = 0; i < col.nrows(); ++i) {
      values.push_back(encoding[col[i]]);
    }
  } else if (role == roles::unused ||
             roles::holds(role, containers::RoleKind::strings)) {
    const auto col = df.string_column(
        _name, role == roles::text ? roles::text : roles::unused_string);
    values.reserve(col.nrows());
    for (std::size_t i = 0; i < col.nrows(); ++i) {
      values.push_back(col[i]);
    }
  } else {
    throw std::runtime_error("Role '" + role + "' not known!");
  }

  std::vector<double> targets;
  if (!target_name.empty()) {
    const auto target = df.float_column(target_name, target_role);
    targets.assign(target.data(), target.data() + target.nrows());
  }

  read_lock.unlock();

  const auto obj =
      targets.size() == values.size()
          ? metrics::Summarizer::calc_categorical_column_plot(num_bins, values,
                                                              targets)
          : metrics::Summarizer::calc_categorical_column_plot(num_bins, values);

  Sender::send_string("Success!", _socket);

  Sender::send_string(JSON::stringify(obj), _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::calc_column_plots(const std::string& _name,
                                         const Poco::JSON::Object& _cmd,
                                         Poco::Net::StreamSocket* _socket) {
  const auto df_name = JSON::get_value<std::string>(_cmd, "df_name_");
  const auto num_bins = JSON::get_value<std::uint64_t>(_cmd, "num_bins_");
  const auto role = JSON::get_value<std::string>(_cmd, "role_");
  const auto target_name = JSON::get_value<std::string>(_cmd, "target_name_");
  const auto target_role = JSON::get_value<std::string>(_cmd, "target_role_");

  multithreading::ReadLock read_lock(params_.read_write_lock_);

  const auto df = Getter::get(df_name, *params_.data_frames_);

  const auto col = df.float_column(_name, role);

  std::vector<const double*> targets;
  std::optional<containers::Column<double>> target;
  if (!target_name.empty()) {
    target = df.float_column(target_name, target_role);
    targets.push_back(target->data());
  }

  const auto values = std::make_shared<std::vector<double>>(
      col.data(), col.data() + col.nrows());

  const std::vector<metrics::Summarizer::FeatureType> features = {
      metrics::Summarizer::FeatureType(values)};

  const auto obj = metrics::Summarizer::calculate_feature_plots(
      features, col.nrows(), 1, num_bins, targets);

  Sender::send_string("Success!", _socket);

  Sender::send_string(JSON::stringify(obj), _socket);
}

// ----------------------------------------------------------------------------

std::pair<std::uint64_t, bool> DataFrameManager::check_nrows(
    const Poco::JSON::Object& _obj, const std::string& _name,
    const std::uint64_t _nrows) const {
  auto name = _name;
  auto nrows = _nrows;
  bool seen = !_name.empty();

  if (_obj.has("df_name_")) {
    const auto df_name = JSON::get_value<std::string>(_obj, "df_name_");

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
          check_nrows(*JSON::get_object(_obj, key), name, nrows);
      nrows = result.first;
      seen = result.second;
    }
  }

  if (_obj.has("aggregations_")) {
    const auto aggregations = JSON::get_array(_obj, "aggregations_");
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
  const auto views =
      JSON::array_to_obj_vector(JSON::get_array(_cmd, "data_frames_"));

  if (views.empty()) {
    throw std::runtime_error(
        "You should provide at least one data frame or view to concatenate!");
  }

  multithreading::WeakWriteLock weak_write_lock(params_.read_write_lock_);

  const LocalEncodings local(params_);

  auto parser = local.view_parser(params_);

  auto result = parser.parse(*views.at(0)).clone(_name);

  for (std::size_t i = 1; i < views.size(); ++i) {
    result.append(parser.parse(*views.at(i)));
  }

  result.create_indices();

  result.check_plausibility();

  weak_write_lock.upgrade();

  local.commit(params_, &result);

  (*params_.data_frames_)[_name] = result;

  const auto summary = result.to_monitor();

  weak_write_lock.unlock();

  Sender::send_string("Success!", _socket);

  params_.monitor_->send_tcp("postdataframe", summary, true);
}

// ----------------------------------------------------------------------------

void DataFrameManager::from_view(const std::string& _name,
                                 const Poco::JSON::Object& _cmd,
                                 const bool _append,
                                 Poco::Net::StreamSocket* _socket) {
  const auto view = JSON::get_object(_cmd, "view_");

  multithreading::WeakWriteLock weak_write_lock(params_.read_write_lock_);

  const LocalEncodings local(params_);

  auto parser = local.view_parser(params_);

  auto df = parser.parse(*view).clone(_name);

  weak_write_lock.upgrade();

  local.commit(params_, &df);

  store_frame(params_, _name, _append, df);

  Sender::send_string("Success!", _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_view_content(const std::string& _name,
                                        const Poco::JSON::Object& _cmd,
                                        Poco::Net::StreamSocket* _socket) {
  const auto draw = JSON::get_value<std::uint64_t>(_cmd, "draw_");
  const auto start = JSON::get_value<std::uint64_t>(_cmd, "start_");
  const auto length = JSON::get_value<std::uint64_t>(_cmd, "length_");
  const auto cols = get_cols(_cmd);

  multithreading::ReadLock read_lock(params_.read_write_lock_);

  const ViewParser parser(params_.categories_, params_.join_keys_encoding_,
                          params_.data_frames_, params_.options_);

  const auto obj = parser.get_content(draw, start, length, false, cols);

  read_lock.unlock();

  Sender::send_string(JSON::stringify(obj), _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_view_nrows(const std::string& _name,
                                      const Poco::JSON::Object& _cmd,
                                      Poco::Net::StreamSocket* _socket) {
  const auto cols = get_cols(_cmd);
  const auto force = JSON::get_value<bool>(_cmd, "force_");

  multithreading::ReadLock read_lock(params_.read_write_lock_);

  const ViewParser parser(params_.categories_, params_.join_keys_encoding_,
                          params_.data_frames_, params_.options_);

  const auto obj = parser.get_content(1, 0, 0, force, cols);

  read_lock.unlock();

  Sender::send_string(JSON::stringify(obj), _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::view_to_csv(const std::string& _name,
                                   const Poco::JSON::Object& _cmd,
                                   Poco::Net::StreamSocket* _socket) {
  const auto fname = JSON::get_value<std::string>(_cmd, "fname_");
  const auto batch_size = JSON::get_value<std::uint64_t>(_cmd, "batch_size_");
  const auto quotechar = JSON::get_value<std::string>(_cmd, "quotechar_");
  const auto sep = JSON::get_value<std::string>(_cmd, "sep_");
  const auto view = JSON::get_object(_cmd, "view_");

  multithreading::ReadLock read_lock(params_.read_write_lock_);

  const LocalEncodings local(params_);

  auto parser = local.view_parser(params_);

  const auto df = parser.parse(*view);

  df_to_csv(fname, batch_size, quotechar, sep, df, local.categories_,
            local.join_keys_encoding_);

  read_lock.unlock();

  Sender::send_string("Success!", _socket);
}

// ----------------------------------------------------------------------------

void ProjectManager::add_data_frame_from_view(
    const std::string& _name, const Poco::JSON::Object& _cmd,
    Poco::Net::StreamSocket* _socket) {
  const auto append = JSON::get_value<bool>(_cmd, "append_");

  params_.data_frame_manager_->from_view(_name, _cmd, append, _socket);

  multithreading::ReadLock read_lock(params_.read_write_lock_);
  const auto& df = Getter::get(_name, params_.data_frames_.get());
  const auto reply =
      params_.monitor_->send_tcp("postdataframe", df.to_monitor(), true);
  if (reply != "Success!") {
    std::cout << "Could not send 'postdataframe' to the monitor: " << reply
              << std::endl;
  }
}

// ----------------------------------------------------------------------------

}  // namespace handlers
}  // namespace engine
