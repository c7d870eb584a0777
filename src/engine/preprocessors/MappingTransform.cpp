// The mapping's transform: one numerical column per mapped column, target
// and aggregation.

#include <cmath>
#include <stdexcept>

#include "engine/preprocessors/Mapping.hpp"
#include "engine/preprocessors/PreprocessorImpl.hpp"
#include "multithreading/parallel_for_each.hpp"

namespace engine {
namespace preprocessors {
namespace {

/// The entries of a mapping by key: a table indexed by the key when the
/// keys are dense (category codes, word numbers), else the map itself.
class KeyLookup {
 public:
  // Holds a reference to the mapping and pointers to its values instead of copies, so the mapping
  // must outlive the lookup and stay unchanged. For an empty mapping, or for keys spread too
  // widely, table_ stays empty, which tells find to search the map.
  explicit KeyLookup(const Mapping::MappingForDf& _mapping)
      : mapping_(_mapping) {
    if (_mapping.empty()) {
      return;
    }
    min_ = _mapping.begin()->first;
    const std::int64_t max = _mapping.rbegin()->first;
    const auto range = static_cast<std::uint64_t>(max - min_) + 1;
    // The same limit as in group_rows: the table may have about four slots per key plus a fixed
    // allowance. Slots of keys that do not occur keep their null pointer.
    if (range <= 4 * _mapping.size() + 1024) {
      table_.assign(range, nullptr);
      for (const auto& [key, values] : _mapping) {
        table_[static_cast<std::uint64_t>(key - min_)] = &values;
      }
    }
  }

  /// The values of a key, or null.
  const std::vector<double>* find(const std::int32_t _key) const {
    if (!table_.empty()) {
      // Widened to 64 bits so that the subtraction cannot overflow. New data may hold keys on
      // either side of the fitted range: with a smallest key of 3, key 2 gives -1 and returns
      // null.
      const auto k = static_cast<std::int64_t>(_key) - min_;
      if (k < 0 || static_cast<std::uint64_t>(k) >= table_.size()) {
        return nullptr;
      }
      return table_[static_cast<std::uint64_t>(k)];
    }
    const auto it = mapping_.find(_key);
    return it == mapping_.end() ? nullptr : &it->second;
  }

 private:
  const Mapping::MappingForDf& mapping_;
  std::int64_t min_ = 0;
  std::vector<const std::vector<double>*> table_;
};

}  // namespace

// Adds the fitted columns to the frames passed in. It changes nothing in the mapping itself, and
// it does not read the population's targets. build_prerequisites throws if the mapping has not
// been fitted or the number of peripheral tables differs.
Frames Mapping::transform(const TransformParams& _params) const {
  const auto [population, holder, vocabulary] =
      build_prerequisites(_params.population_df, _params.peripheral_dfs,
                          _params.placeholder, _params.peripheral_names, false);

  const auto num_cols =
      holder ? infer_num_cols(*holder) : infer_num_cols(population);

  engine::preprocessors::ProgressLogger progress(
      "", _params.logger, num_cols, _params.logging_begin, _params.logging_end);

  // The new columns go into these frames, while the values are looked up by way of the views built
  // above.
  auto population_df = _params.population_df;
  auto peripheral_dfs = _params.peripheral_dfs;

  if (holder) {
    transform_peripherals(*holder, &progress, &peripheral_dfs);
  }

  transform_data_frame(population, &progress, &population_df);

  return PreprocessorImpl::in_encoding(
      Frames(std::move(population_df), std::move(peripheral_dfs)),
      _params.categories);
}

// Walks the submappings alongside the holder, which must have the same shape as the one seen by
// the fit: index i means the same join in both. Frames are found by name in one shared list, so a
// table joined in several places collects the columns of each, told apart by their prefixes.
void Mapping::transform_peripherals(
    const helpers::TableHolder& _holder,
    engine::preprocessors::ProgressLogger* _progress,
    std::vector<containers::DataFrame>* _peripheral) const {
  for (std::size_t i = 0; i < submappings_.size(); ++i) {
    const auto& sub = submappings_[i];
    const auto& subtable = _holder.subtables_.at(i);
    // Only a submapping with joins beneath it needs its subtable; for the others the optional may
    // be empty, and value() would throw.
    if (!sub.submappings_.empty()) {
      sub.transform_peripherals(subtable.value(), _progress, _peripheral);
    }

    containers::DataFrame* df = nullptr;
    for (auto& frame : *_peripheral) {
      if (frame.name() == sub.table_name_) {
        df = &frame;
        break;
      }
    }
    if (!df) {
      throw std::runtime_error("Mapping: Data frame '" + sub.table_name_ +
                               "' not found!");
    }

    // The view supplies the word indices and subroles of the text columns, the frame the
    // categorical and discrete data and the place for the results.
    sub.transform_data_frame(_holder.peripheral_tables_.at(i), _progress, df);
  }
}

// Computes the columns of one table in the order categorical, discrete, text. Each kind supplies a
// function that gives the value for a row and a value index, and make_mapping_columns runs it over
// all rows.
void Mapping::transform_data_frame(
    const helpers::DataFrame& _table,
    engine::preprocessors::ProgressLogger* _progress,
    containers::DataFrame* _df) const {
  // New columns are gathered here and added at the end, so the frame does not change while its
  // existing columns are being searched and read.
  std::vector<containers::Column<double>> columns;

  const auto append =
      [&columns](std::vector<containers::Column<double>> _cols) {
        for (auto& col : _cols) {
          columns.push_back(std::move(col));
        }
      };

  for (std::size_t i = 0; i < categorical_.size(); ++i) {
    const auto& name = categorical_names_->at(i);
    const containers::Column<std::int32_t>* col = nullptr;
    for (const auto& c : _df->categoricals()) {
      if (c.name() == name) {
        col = &c;
        break;
      }
    }
    if (!col) {
      _df->throw_column_does_not_exist(name, "categorical column");
    }
    // Shared ownership lets copies of the fill function use one lookup without building its table
    // again.
    const auto lookup = std::make_shared<const KeyLookup>(*categorical_[i]);
    const auto fill = [col, lookup](const MappingForDf&, const std::size_t _r,
                                    const std::size_t _n) {
      const auto* values = lookup->find((*col)[_r]);
      // Codes without an entry get 0.0: those not seen by the fit, negative ones, and those
      // dropped for being too rare.
      return values ? values->at(_n) : 0.0;
    };
    append(make_mapping_columns(name, fill, *categorical_[i], col->nrows(),
                                _progress));
  }

  for (std::size_t i = 0; i < discrete_.size(); ++i) {
    const auto& name = discrete_names_->at(i);
    const containers::Column<double>* col = nullptr;
    // Discrete columns are looked up among the numerical columns of the frame, as doubles;
    // discrete_key turns each value into the integer key used by the fit.
    for (const auto& c : _df->numericals()) {
      if (c.name() == name) {
        col = &c;
        break;
      }
    }
    if (!col) {
      _df->throw_column_does_not_exist(name, "numerical column");
    }
    const auto lookup = std::make_shared<const KeyLookup>(*discrete_[i]);
    const auto fill = [col, lookup](const MappingForDf&, const std::size_t _r,
                                    const std::size_t _n) {
      const auto key = discrete_key((*col)[_r]);
      const auto* values = key ? lookup->find(*key) : nullptr;
      return values ? values->at(_n) : 0.0;
    };
    append(make_mapping_columns(name, fill, *discrete_[i], col->nrows(),
                                _progress));
  }

  // Text mappings are paired with columns by position, counting mapped columns only. If the second
  // of three text columns is excluded, this holds 0 and 2, and text_[1] reads the word index of
  // column 2.
  std::vector<std::size_t> mapped_text;
  for (std::size_t j = 0; j < _table.text.size(); ++j) {
    if (is_mapped(_table.text[j].subroles)) {
      mapped_text.push_back(j);
    }
  }

  for (std::size_t i = 0; i < text_.size(); ++i) {
    const auto& name = text_names_->at(i);
    const auto word_index = _table.word_indices.at(mapped_text.at(i));
    const auto lookup = std::make_shared<const KeyLookup>(*text_[i]);
    const auto fill = [word_index, lookup](const MappingForDf&,
                                           const std::size_t _r,
                                           const std::size_t _n) {
      {
        double sum = 0.0;
        double count = 0.0;
        // Repeated words are skipped as in the fit, so a word weighs once per row however often it
        // occurs.
        std::int32_t last = -1;
        for (const auto word : word_index->range(_r)) {
          if (word == last) {
            continue;
          }
          last = word;
          const auto* values = lookup->find(word);
          if (!values) {
            continue;
          }
          // Words without an entry or with a NaN value count neither in the sum nor in the number
          // of words. If a row has the words 4, 4, 9, 12 with the values 1.0 for 4, 2.0 for 9 and
          // none for 12, the sum is 3.0, the count 2 and the mean 1.5.
          const double v = values->at(_n);
          if (!std::isnan(v)) {
            sum += v;
            count += 1.0;
          }
        }
        const double mean = count > 0.0 ? sum / count : 0.0;
        // The mean can still be NaN when infinities of opposite sign meet in the sum.
        return std::isnan(mean) ? 0.0 : mean;
      }
    };
    append(make_mapping_columns(name, fill, *text_[i], word_index->nrows(),
                                _progress));
  }

  for (const auto& col : columns) {
    _df->add_float_column(col, "numerical");
  }
}

// Creates one column per value index of the mapping by calling _fill for each row. A mapping with
// fewer than two keys yields none, since its column could not tell one known key from another;
// to_sql leaves out the same mappings.
std::vector<containers::Column<double>> Mapping::make_mapping_columns(
    const std::string& _colname, const ValueOfRow& _fill,
    const MappingForDf& _mapping, const std::size_t _nrows,
    engine::preprocessors::ProgressLogger* _progress) const {
  std::vector<containers::Column<double>> columns;

  if (_mapping.size() < 2 || _mapping.begin()->second.empty()) {
    // A skipped column still counts as one step, because infer_num_cols included it in the total.
    _progress->increment(1);
    return columns;
  }

  const auto num_values = _mapping.begin()->second.size();

  for (std::size_t n = 0; n < num_values; ++n) {
    auto values = std::make_shared<std::vector<double>>(_nrows);
    auto* out = values->data();
    // Each row writes only its own element.
    const auto fill_row = [&](const std::uint64_t _r) {
      out[_r] = _fill(_mapping, _r, n);
    };
    if (multithreading_) {
      multithreading::parallel_for_each(0, _nrows, fill_row);
    } else {
      for (std::size_t r = 0; r < _nrows; ++r) {
        fill_row(r);
      }
    }
    // The name is made from the column and the value index, just as in column_to_sql, and the two
    // must stay in step.
    columns.emplace_back(values, make_staging_table_colname(_colname, n));
  }

  _progress->increment(1);
  return columns;
}

}  // namespace preprocessors
}  // namespace engine
