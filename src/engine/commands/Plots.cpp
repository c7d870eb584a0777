// The plots of a column of a stored frame against a target.

#include "engine/commands/Plots.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/commands/FrameLookup.hpp"
#include "engine/containers/Column.hpp"
#include "util/Getter.hpp"
#include "metrics/Summarizer.hpp"
#include "multithreading/ReadLock.hpp"
#include "strings/String.hpp"
#include "util/Roles.hpp"

namespace engine {
namespace commands {

namespace roles = util::roles;

// Computes plot data for one column of a stored frame, with a target column if one is named. Both
// functions find the frame under the read lock and hand the values to the Summarizer. The
// categorical plot first turns the column into strings and unlocks before the computation, while
// the numerical one keeps the lock until it returns.
Poco::JSON::Object categorical_column_plot(const Frames& _frames,
                                           const PlotRequest& _request) {
  const auto& role = _request.role_;

  multithreading::ReadLock read_lock(_frames.read_write_lock_);

  const auto df = find_frame(_frames.data_frames_.get(), _request.df_name_,
                             _frames.options_);

  std::vector<strings::String> values;

  // The integers mean something only in the encoding of their own role; the other one would give
  // wrong strings.
  if (role == roles::categorical || role == roles::join_key) {
    const auto& encoding = role == roles::categorical
                               ? *_frames.categories_
                               : *_frames.join_keys_encoding_;
    const auto col = df.int_column(_request.name_, role);
    values.reserve(col.nrows());
    for (std::size_t i = 0; i < col.nrows(); ++i) {
      values.push_back(encoding[col[i]]);
    }
  } else if (role == roles::text || role == roles::unused ||
             role == roles::unused_string) {
    // A column with the role unused is looked up as unused_string, since this plot deals in
    // strings.
    const auto col = df.string_column(
        _request.name_,
        role == roles::text ? roles::text : roles::unused_string);
    values.reserve(col.nrows());
    for (std::size_t i = 0; i < col.nrows(); ++i) {
      values.push_back(col[i]);
    }
  } else {
    throw std::runtime_error("Role '" + role + "' not known!");
  }

  std::vector<double> targets;
  if (!_request.target_name_.empty()) {
    const auto target =
        df.float_column(_request.target_name_, _request.target_role_);
    targets.assign(target.data(), target.data() + target.nrows());
  }

  // The computation needs only the request and the vectors filled above, so writers need not wait
  // for it.
  read_lock.unlock();

  // Targets are used only if there is one for each value. Without a target name the vector is
  // empty, so a column with rows is plotted alone.
  return targets.size() == values.size()
             ? metrics::Summarizer::calc_categorical_column_plot(
                   _request.num_bins_, values, targets)
             : metrics::Summarizer::calc_categorical_column_plot(
                   _request.num_bins_, values);
}

Poco::JSON::Object column_plot(const Frames& _frames,
                               const PlotRequest& _request) {
  multithreading::ReadLock read_lock(_frames.read_write_lock_);

  const auto df = find_frame(_frames.data_frames_.get(), _request.df_name_,
                             _frames.options_);

  const auto col = df.float_column(_request.name_, _request.role_);

  std::vector<const double*> targets;
  // Declared outside the branch because targets holds a bare pointer into this column, which must
  // live until the plots are computed.
  std::optional<containers::Column<double>> target;
  if (!_request.target_name_.empty()) {
    target = df.float_column(_request.target_name_, _request.target_role_);
    targets.push_back(target->data());
  }

  // The values are copied into a shared vector, the form from which the feature below is built.
  const auto values = std::make_shared<std::vector<double>>(
      col.data(), col.data() + col.nrows());

  const std::vector<metrics::Summarizer::FeatureType> features = {
      metrics::Summarizer::FeatureType(values)};

  return metrics::Summarizer::calculate_feature_plots(
      features, col.nrows(), 1, _request.num_bins_, targets);
}

}  // namespace commands
}  // namespace engine
