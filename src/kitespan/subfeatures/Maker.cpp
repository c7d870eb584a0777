// Fits and applies the tree of KiteSpan models over the joins that the data
// model marks for propositionalization: at every level one model over the
// flagged joined tables; the unflagged joined tables with joins of their own
// get a level of their own.

#include "kitespan/subfeatures/Maker.hpp"

#include <stdexcept>

#include "learners/GeneratedNames.hpp"

namespace kitespan {
namespace subfeatures {

// Fits the tree from the bottom up and then computes the features of the same data with it, so
// that fit returns both the models and their columns. Fitting and transforming descend alike:
// make_params turns a joined table into the population of the next level, and the call repeats
// there. A flagged join goes into its level's model through make_placeholder, while an unflagged
// one can only get a subcontainer. Subcontainers and feature containers keep the index of the
// joined table, with an empty entry where there is no level below.
std::pair<std::shared_ptr<const KiteSpanContainer>, helpers::FeatureContainer>
Maker::fit(const MakerParams& _params) {
  // Only the subtables_ of this holder are read further down: they tell make_subcontainers which
  // joined tables have a level below them.
  const helpers::TableHolder holder(helpers::TableHolderParams{
      .feature_container = std::nullopt,
      .colname_modifier = algorithm::KiteSpan::staging_colname,
      .peripheral = _params.peripheral,
      .peripheral_names = *_params.peripheral_names,
      .placeholder = _params.placeholder,
      .population = helpers::DataFrameView(
          _params.population, std::make_shared<const std::vector<size_t>>()),
      .row_indices = _params.row_indices,
      .word_indices = _params.word_indices});

  const auto container = fit_kite_span_container(holder, _params);

  // The same parameters with the fitted container put in, since transform throws without one.
  const MakerParams with_container{.kite_span_container = container,
                                   .hyperparameters = _params.hyperparameters,
                                   .logger = _params.logger,
                                   .peripheral = _params.peripheral,
                                   .peripheral_names = _params.peripheral_names,
                                   .placeholder = _params.placeholder,
                                   .population = _params.population,
                                   .prefix = _params.prefix,
                                   .row_indices = _params.row_indices,
                                   .temp_dir = _params.temp_dir,
                                   .word_indices = _params.word_indices};

  return {container, transform(with_container)};
}

// Fits the levels below first, then this level's own model. The result is never null: a level
// without flagged joins still gets a container, with a null model, to carry its subcontainers.
std::shared_ptr<const KiteSpanContainer> Maker::fit_kite_span_container(
    const helpers::TableHolder& _holder, const MakerParams& _params) {
  const auto subcontainers = make_subcontainers(_holder, _params);

  const auto placeholder = make_placeholder(_params);
  if (!placeholder) {
    return std::make_shared<const KiteSpanContainer>(nullptr, subcontainers);
  }

  // Tested only once a model is to be fitted, so a level without flagged joins gets by without row
  // indices.
  if (!_params.row_indices) {
    throw std::runtime_error(
        "KiteSpan: the models of the propositionalization need the row "
        "indices of the text columns when they are fitted.");
  }

  algorithm::KiteSpan model(_params.hyperparameters, _params.peripheral_names,
                            placeholder);
  model.fit(helpers::FitParams{.feature_container = std::nullopt,
                               .logger = _params.logger,
                               .peripheral = _params.peripheral,
                               .population = _params.population,
                               .row_indices = *_params.row_indices,
                               .temp_dir = _params.temp_dir,
                               .word_indices = _params.word_indices},
            true);

  return std::make_shared<const KiteSpanContainer>(
      std::make_shared<const algorithm::KiteSpan>(std::move(model)),
      subcontainers);
}

// Gives one entry per flag, so that index n means the same joined table here, in the placeholder
// and in make_params. With flags {true, false, false} and a subtable only at 2, the result is
// {null, null, container}.
std::shared_ptr<const KiteSpanContainer::Subcontainers>
Maker::make_subcontainers(const helpers::TableHolder& _holder,
                          const MakerParams& _params) {
  auto result = std::make_shared<KiteSpanContainer::Subcontainers>();
  const auto& flags = _params.placeholder.propositionalization_;
  for (size_t n = 0; n < flags.size(); ++n) {
    if (!flags[n] && n < _holder.subtables_.size() && _holder.subtables_[n]) {
      result->push_back(fit_kite_span_container(*_holder.subtables_[n],
                                                make_params(_params, n)));
    } else {
      result->push_back(nullptr);
    }
  }
  return result;
}

// Copies the entries of the flagged joins out of the placeholder's parallel vectors, which must be
// filtered together to stay aligned. Flags {false, true, true} over tables A, B and C leave B and
// C, so join 1 of the data model is join 0 of the fitted model. A vector that is too short makes
// at() throw.
std::shared_ptr<const helpers::Placeholder> Maker::make_placeholder(
    const MakerParams& _params) {
  const auto& ph = _params.placeholder;
  std::vector<bool> allow_lagged_targets;
  std::vector<helpers::Placeholder> joined_tables;
  std::vector<std::string> join_keys_used;
  std::vector<std::string> other_join_keys_used;
  std::vector<std::string> other_time_stamps_used;
  std::vector<bool> propositionalization;
  std::vector<std::string> time_stamps_used;
  std::vector<std::string> upper_time_stamps_used;
  for (size_t n = 0; n < ph.propositionalization_.size(); ++n) {
    if (!ph.propositionalization_[n]) {
      continue;
    }
    allow_lagged_targets.push_back(ph.allow_lagged_targets_.at(n));
    joined_tables.push_back(ph.joined_tables_.at(n));
    join_keys_used.push_back(ph.join_keys_used_.at(n));
    other_join_keys_used.push_back(ph.other_join_keys_used_.at(n));
    other_time_stamps_used.push_back(ph.other_time_stamps_used_.at(n));
    propositionalization.push_back(true);
    time_stamps_used.push_back(ph.time_stamps_used_.at(n));
    upper_time_stamps_used.push_back(ph.upper_time_stamps_used_.at(n));
  }
  // Null, rather than a placeholder without joins, tells fit_kite_span_container that this level
  // has no model.
  if (joined_tables.empty()) {
    return nullptr;
  }
  return std::make_shared<const helpers::Placeholder>(
      allow_lagged_targets, joined_tables, join_keys_used, ph.name_,
      other_join_keys_used, other_time_stamps_used, propositionalization,
      time_stamps_used, upper_time_stamps_used);
}

// Returns the position of joined table _n in peripheral_names. make_params uses it for the
// peripheral tables, row indices and word indices alike, so these must share that order. Two joins
// to one table give the same position.
size_t Maker::find_peripheral_ix(const MakerParams& _params, const size_t _n) {
  const auto& name = _params.placeholder.joined_tables_.at(_n).name_;
  const auto& names = *_params.peripheral_names;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      return i;
    }
  }
  throw std::runtime_error("Placeholder named '" + name + "' not found.");
}

// Moves the parameters one level down. Two indices are in play: _n, the position among the joins,
// selects the placeholder, the subcontainer and the prefix, whereas ix, the position among the
// peripheral tables, selects the data. The full list of peripheral tables is passed on, because
// deeper joins look up their tables in it by name.
MakerParams Maker::make_params(const MakerParams& _params, const size_t _n) {
  const auto ix = find_peripheral_ix(_params, _n);

  std::shared_ptr<const KiteSpanContainer> container;
  // The container may stay null while fitting, which does not read it; transform needs it.
  if (_params.kite_span_container &&
      _params.kite_span_container->subcontainers()) {
    container = _params.kite_span_container->subcontainers()->at(_n);
  }

  std::optional<helpers::RowIndexContainer> row_indices;
  // Row indices stay optional on the way down, as transforming does not use them. The joined
  // table's own indices become those of the population.
  if (_params.row_indices) {
    row_indices.emplace(_params.row_indices->peripheral().at(ix),
                        _params.row_indices->peripheral());
  }

  return MakerParams{
      .kite_span_container = container,
      .hyperparameters = _params.hyperparameters,
      .logger = _params.logger,
      .peripheral = _params.peripheral,
      .peripheral_names = _params.peripheral_names,
      .placeholder = _params.placeholder.joined_tables_.at(_n),
      .population = _params.peripheral.at(ix),
      .prefix = learners::GeneratedNames::sub_prefix(_params.prefix, _n),
      .row_indices = row_indices,
      .temp_dir = _params.temp_dir,
      .word_indices =
          helpers::WordIndexContainer(_params.word_indices.peripheral().at(ix),
                                      _params.word_indices.peripheral())};
}

// Calls itself through transform_make_subcontainers and make_params, one level at a time, until a
// level has no subcontainers.
helpers::FeatureContainer Maker::transform(const MakerParams& _params) {
  if (!_params.kite_span_container) {
    throw std::runtime_error(
        "KiteSpan: the propositionalization has not been fitted.");
  }
  return helpers::FeatureContainer{
      .features = transform_make_features(_params),
      .subcontainers = transform_make_subcontainers(_params)};
}

Maker::Features Maker::transform_make_features(const MakerParams& _params) {
  auto result = std::make_shared<std::vector<helpers::Column<double>>>();
  const auto& model = _params.kite_span_container->kite_span();
  // A level without a model yields an empty vector, not a null pointer.
  if (!model) {
    return result;
  }
  // Requests every feature in order, so that features[k] below is feature k of the model.
  std::vector<size_t> index(model->num_features());
  for (size_t i = 0; i < index.size(); ++i) {
    index[i] = i;
  }
  const auto features = model->transform(
      helpers::TransformParams{.feature_container = std::nullopt,
                               .index = index,
                               .logger = _params.logger,
                               .peripheral = _params.peripheral,
                               .population = _params.population,
                               .temp_dir = _params.temp_dir,
                               .word_indices = _params.word_indices},
      nullptr, true);
  for (size_t k = 0; k < features.size(); ++k) {
    // get_if returns null when the column holds another kind of storage, and the pointer inside
    // may be null too; both are refused.
    const auto* vec =
        std::get_if<std::shared_ptr<std::vector<double>>>(&features[k].ptr());
    if (!vec || !*vec) {
      throw std::runtime_error(
          "KiteSpan: memory-mapped subfeatures are not available in this "
          "build.");
    }
    // The column shares the vector instead of copying its values. Numbering starts at 1, as in
    // KiteSpanContainer::to_sql, so feature 0 is named with 1.
    result->emplace_back(
        std::shared_ptr<const std::vector<double>>(*vec),
        learners::GeneratedNames::subfeature_colname(_params.prefix, k + 1));
  }
  return result;
}

Maker::Subcontainers Maker::transform_make_subcontainers(
    const MakerParams& _params) {
  auto result =
      std::make_shared<std::vector<std::optional<helpers::FeatureContainer>>>();
  const auto& subs = _params.kite_span_container->subcontainers();
  for (size_t i = 0; i < _params.placeholder.joined_tables_.size(); ++i) {
    // This test also guards make_params, which reads the same entry with at().
    if (subs && i < subs->size() && subs->at(i)) {
      result->emplace_back(transform(make_params(_params, i)));
    } else {
      result->emplace_back(std::nullopt);
    }
  }
  return result;
}

}  // namespace subfeatures
}  // namespace kitespan
