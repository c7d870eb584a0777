// Keeps the most frequent categories of every categorical column and replaces
// all others, nulls included, by the category "(trimmed)".

#include "engine/preprocessors/CategoryTrimmer.hpp"

#include <algorithm>
#include <stdexcept>

#include "engine/preprocessors/PreprocessorImpl.hpp"
#include "jsonutils/JSON.hpp"
#include "transpilation/SQLDialectGenerator.hpp"
#include "transpilation/TrimmingGenerator.hpp"

namespace engine {
namespace preprocessors {
namespace {

/// Rows per INSERT statement of the SQL.
constexpr std::size_t kBlockSize = 500;

}  // namespace

// Reads the settings and, when the object comes from a fitted trimmer, its category sets.
CategoryTrimmer::CategoryTrimmer(const Poco::JSON::Object& _obj,
                                 const Dependencies& _dependencies) {
  *this = from_json_obj(_obj);
  // Must follow the assignment above, which overwrites the whole object; from_json_obj does not
  // read dependencies, so they would be lost in the other order.
  dependencies_ = _dependencies;
}

std::shared_ptr<Preprocessor> CategoryTrimmer::clone(
    const std::optional<Dependencies>& _dependencies) const {
  // The copy includes the fitted sets, so a clone of a fitted trimmer can transform at once. The
  // dependencies change only when new ones are given.
  auto copy = std::make_shared<CategoryTrimmer>(*this);
  if (_dependencies) {
    copy->dependencies_ = *_dependencies;
  }
  return copy;
}

// Leaves out the fitted sets: two trimmers with the same fingerprinted settings and the same
// dependencies have equal fingerprints even if they were fitted on different data.
Poco::JSON::Object::Ptr CategoryTrimmer::fingerprint() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("dependencies_",
           PreprocessorImpl::dependencies_to_array(dependencies_));
  CategoryTrimmerRecord::write_fingerprint(obj.get());
  obj->set("type_", type());
  return obj;
}

Poco::JSON::Object::Ptr CategoryTrimmer::to_json_obj() const {
  // Starts from the fingerprint, so that the dependencies and the type are in the object too; the
  // fitted sets are added below.
  auto obj = fingerprint();
  // Every setting, those the fingerprint leaves out too.
  CategoryTrimmerRecord::write(obj.get());
  Poco::JSON::Array::Ptr population(new Poco::JSON::Array());
  for (const auto& pair : population_sets_) {
    population->add(category_pair_to_obj(pair));
  }
  Poco::JSON::Array::Ptr peripheral(new Poco::JSON::Array());
  // An empty inner array is written for a frame without trimmed columns, because transform matches
  // sets and peripheral frames by position.
  for (const auto& sets : peripheral_sets_) {
    Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
    for (const auto& pair : sets) {
      arr->add(category_pair_to_obj(pair));
    }
    peripheral->add(arr);
  }
  obj->set("peripheral_sets_", peripheral);
  obj->set("population_sets_", population);
  return obj;
}

CategoryTrimmer CategoryTrimmer::from_json_obj(
    const Poco::JSON::Object& _obj) const {
  CategoryTrimmer that;
  static_cast<CategoryTrimmerRecord&>(that) = CategoryTrimmerRecord::read(_obj);
  // An object without fitted sets holds settings only and gives an unfitted trimmer. When this key
  // is present, "peripheral_sets_" is read as well.
  if (!_obj.has("population_sets_")) {
    return that;
  }
  const auto population = jsonutils::JSON::get_array(_obj, "population_sets_");
  for (std::size_t i = 0; i < population->size(); ++i) {
    that.population_sets_.push_back(
        category_pair_from_obj(population->getObject(i)));
  }
  const auto peripheral = jsonutils::JSON::get_array(_obj, "peripheral_sets_");
  for (std::size_t i = 0; i < peripheral->size(); ++i) {
    const auto arr = peripheral->getArray(i);
    // Poco returns a null pointer when the element is not an array, so this must be tested before
    // arr is used.
    if (!arr) {
      throw std::runtime_error("CategoryTrimmer: Not an array!");
    }
    std::vector<CategoryPair> sets;
    for (std::size_t j = 0; j < arr->size(); ++j) {
      sets.push_back(category_pair_from_obj(arr->getObject(j)));
    }
    that.peripheral_sets_.push_back(std::move(sets));
  }
  return that;
}

Poco::JSON::Object::Ptr CategoryTrimmer::category_pair_to_obj(
    const CategoryPair& _pair) {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("column_description_", _pair.first.to_json_obj());
  // Stores codes, not texts, so a saved trimmer is meaningful only with an encoding that gives the
  // categories the same codes.
  obj->set("set_",
           jsonutils::JSON::vector_to_array_ptr(std::vector<std::int32_t>(
               _pair.second->begin(), _pair.second->end())));
  return obj;
}

CategoryTrimmer::CategoryPair CategoryTrimmer::category_pair_from_obj(
    const Poco::JSON::Object::Ptr& _obj) {
  // getObject in from_json_obj yields null for an element that is not an object; that case ends
  // here.
  if (!_obj) {
    throw std::runtime_error("CategoryPair: Not an object.");
  }
  const schema::ColumnDescription desc(
      *jsonutils::JSON::get_object(*_obj, "column_description_"));
  const auto codes = jsonutils::JSON::array_to_vector<std::int32_t>(
      jsonutils::JSON::get_array(*_obj, "set_"));
  return CategoryPair(desc, fct::Ref<const std::set<std::int32_t>>::make(
                                codes.begin(), codes.end()));
}

// Returns the codes that occur in the column with their counts, most frequent first. Negative
// codes are not counted, so nulls can never be among the kept categories.
std::vector<std::pair<std::int32_t, std::uint64_t>>
CategoryTrimmer::make_counts(const containers::Column<std::int32_t>& _col,
                             const containers::Encoding& _categories) const {
  const auto nrows = _col.nrows();
  const auto* data = _col.data();
  // Stays at -1 for a column that is empty or has only negative codes. The unsigned sum below then
  // wraps round to 0, the table gets no entries and the result is empty.
  std::int32_t max_code = -1;
  for (std::size_t i = 0; i < nrows; ++i) {
    max_code = std::max(max_code, data[i]);
  }

  std::vector<std::pair<std::int32_t, std::uint64_t>> vec;
  // Limits the table by the number of rows: with 1000 rows it may have 4 * 1000 + 1024 = 5024
  // entries, so a largest code of 5023 still uses it. Beyond that, a map grows only with the
  // distinct codes present.
  if (static_cast<std::uint64_t>(max_code) + 1 <= 4 * nrows + 1024) {
    // Category codes are dense: count them in a table.
    std::vector<std::uint64_t> counts(static_cast<std::size_t>(max_code + 1),
                                      0);
    for (std::size_t i = 0; i < nrows; ++i) {
      if (data[i] >= 0) {
        ++counts[static_cast<std::size_t>(data[i])];
      }
    }
    for (std::size_t c = 0; c < counts.size(); ++c) {
      // Codes absent from this column are dropped. Otherwise make_category_set could keep them
      // when min_freq_ is 0.
      if (counts[c] > 0) {
        vec.emplace_back(static_cast<std::int32_t>(c), counts[c]);
      }
    }
  } else {
    std::map<std::int32_t, std::uint64_t> counts;
    for (std::size_t i = 0; i < nrows; ++i) {
      if (data[i] >= 0) {
        ++counts[data[i]];
      }
    }
    // The map yields its entries by ascending code, just as the table does, so both branches hand
    // on the same list.
    vec.assign(counts.begin(), counts.end());
  }
  // Equal counts in the order of their texts (bytewise), so that at the
  // limit the same categories are kept whatever order the project met
  // their texts in.
  std::vector<std::string> texts;
  texts.reserve(vec.size());
  // Fetches each text once, so that the sort does not look up the encoding in its comparisons.
  for (const auto& entry : vec) {
    texts.push_back(_categories[entry.first].str());
  }
  // Positions are sorted instead of the entries, which keeps vec and texts lined up while the
  // comparison reads both.
  std::vector<std::size_t> index(vec.size());
  for (std::size_t i = 0; i < index.size(); ++i) {
    index[i] = i;
  }
  // For code 7 "b" counted 5 times, code 2 "c" 9 times and code 4 "a" 5 times, the order becomes
  // 2, 4, 7.
  std::sort(index.begin(), index.end(),
            [&vec, &texts](const std::size_t a, const std::size_t b) {
              if (vec[a].second != vec[b].second) {
                return vec[a].second > vec[b].second;
              }
              if (texts[a] != texts[b]) {
                return texts[a] < texts[b];
              }
              // Codes are distinct, so this last comparison leaves no ties and the result does not
              // depend on std::sort, which is not stable.
              return vec[a].first < vec[b].first;
            });
  std::vector<std::pair<std::int32_t, std::uint64_t>> sorted;
  sorted.reserve(vec.size());
  for (const auto i : index) {
    sorted.push_back(vec[i]);
  }
  return sorted;
}

fct::Ref<const std::set<std::int32_t>> CategoryTrimmer::make_category_set(
    const containers::Column<std::int32_t>& _col,
    const containers::Encoding& _categories) const {
  std::set<std::int32_t> kept;
  for (const auto& [code, count] : make_counts(_col, _categories)) {
    // Relies on the descending counts: the first max_num_categories_ codes that are frequent
    // enough are the most frequent ones. With a limit of 2, a minimum of 3 and counts 9, 5, 5 and
    // 1, the first two are kept; a limit of 0 keeps none.
    if (kept.size() >= max_num_categories_) {
      break;
    }
    if (count >= min_freq_) {
      kept.insert(code);
    }
  }
  return fct::Ref<const std::set<std::int32_t>>::make(std::move(kept));
}

std::vector<CategoryTrimmer::CategoryPair> CategoryTrimmer::fit_df(
    const containers::DataFrame& _df, const std::string& _marker,
    const containers::Encoding& _categories) const {
  const std::vector<schema::Subrole> excluded = {
      schema::Subrole::exclude_preprocessors, schema::Subrole::email_only,
      schema::Subrole::substring_only,
      schema::Subrole::exclude_category_trimmer};
  std::vector<CategoryPair> pairs;
  for (const auto& col : _df.categoricals()) {
    // One of these subroles is enough to leave a column out. It then gets no pair, so transform_df
    // does not touch it and to_sql writes nothing for it.
    if (PreprocessorImpl::has_any(col.subroles(), excluded)) {
      continue;
    }
    // A pair is stored even when its set is empty, as for a column of nulls; transform_df then
    // replaces each of its rows.
    pairs.emplace_back(
        schema::ColumnDescription(_marker, _df.name(), col.name()),
        make_category_set(col, _categories));
  }
  return pairs;
}

Frames CategoryTrimmer::fit_transform(const FitParams& _params) {
  // Learns from the frames as they come in, before anything is replaced. The sets of an earlier
  // fit are discarded, both here and by the clear() below.
  population_sets_ =
      fit_df(_params.population_df, schema::ColumnDescription::POPULATION,
             *_params.categories);
  peripheral_sets_.clear();
  for (const auto& df : _params.peripheral_dfs) {
    peripheral_sets_.push_back(
        fit_df(df, schema::ColumnDescription::PERIPHERAL, *_params.categories));
  }
  (*_params.categories)[std::string(TRIMMED)];
  // The text TRIMMED goes through the mutable encoding just before this call, because transform_df
  // looks up its code through a const reference.
  return transform(TransformParams::from_fit(_params));
}

Frames CategoryTrimmer::transform(const TransformParams& _params) const {
  auto population = transform_df(population_sets_, *_params.categories,
                                 _params.population_df);
  std::vector<containers::DataFrame> peripheral;
  for (std::size_t i = 0; i < peripheral_sets_.size(); ++i) {
    // Sets and frames are paired by position, so the frames must come in the order used for
    // fitting. With fewer frames than sets, at() throws std::out_of_range.
    peripheral.push_back(transform_df(peripheral_sets_[i], *_params.categories,
                                      _params.peripheral_dfs.at(i)));
  }
  return PreprocessorImpl::in_encoding(
      Frames(std::move(population), std::move(peripheral)), _params.categories);
}

// Rebuilds each fitted column with the codes outside its set replaced by the code of TRIMMED.
// Categories that appear only after fitting are in no set and are replaced too.
containers::DataFrame CategoryTrimmer::transform_df(
    const std::vector<CategoryPair>& _sets,
    const containers::Encoding& _categories,
    const containers::DataFrame& _df) const {
  const auto trimmed = _categories[std::string(TRIMMED)];
  auto result = _df;
  for (const auto& [desc, set] : _sets) {
    const containers::Column<std::int32_t>* found = nullptr;
    for (const auto& col : _df.categoricals()) {
      // Columns are matched by name alone; the table name in the description is not compared, so a
      // frame may be called something else than at fitting.
      if (col.name() == desc.name_) {
        found = &col;
        break;
      }
    }
    if (!found) {
      _df.throw_column_does_not_exist(desc.name_, "categorical column");
    }
    // The kept codes as flags by code, for one look-up per row (codes of a
    // saved trimmer that are implausibly large stay in the set).
    const bool use_flags = set->empty() || *set->rbegin() < (1 << 26);
    // For the kept codes 1 and 4 there are five flags. Codes 1 and 4 pass, 3 has a false flag, 9
    // lies beyond the table and -1 fails the sign test, so these three become TRIMMED.
    std::vector<bool> kept(use_flags && !set->empty()
                               ? static_cast<std::size_t>(*set->rbegin()) + 1
                               : 0,
                           false);
    for (const auto code : *set) {
      if (use_flags && code >= 0) {
        kept[static_cast<std::size_t>(code)] = true;
      }
    }
    // Writes to a new column, so the values of the input frame stay as they are.
    containers::Column<std::int32_t> col(_df.pool(), found->nrows());
    const auto* in = found->data();
    auto* out = col.data();
    for (std::size_t i = 0; i < found->nrows(); ++i) {
      const auto code = in[i];
      const bool keep =
          use_flags
              ? (code >= 0 && static_cast<std::size_t>(code) < kept.size() &&
                 kept[static_cast<std::size_t>(code)])
              : set->count(code) > 0;
      out[i] = keep ? code : trimmed;
    }
    // The new column starts with values only. Without the subroles, later steps that check them,
    // as fit_df does, would treat the column differently.
    col.set_name(found->name());
    col.set_unit(found->unit());
    col.set_subroles(found->subroles());
    result.add_int_column(col, "categorical");
  }
  return result;
}

// Lists the population columns first, then those of the peripheral frames in order, which is also
// the order of the statements in to_sql.
std::vector<schema::ColumnDescription> CategoryTrimmer::replaced_columns()
    const {
  std::vector<schema::ColumnDescription> columns;
  for (const auto& pair : population_sets_) {
    columns.push_back(pair.first);
  }
  for (const auto& sets : peripheral_sets_) {
    for (const auto& pair : sets) {
      columns.push_back(pair.first);
    }
  }
  return columns;
}

std::vector<std::string> CategoryTrimmer::to_sql(
    const schema::StringIterator& _categories,
    const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect)
    const {
  std::vector<std::string> sql;
  for (const auto& pair : population_sets_) {
    sql.push_back(column_to_sql(_categories, _dialect, pair));
  }
  for (const auto& sets : peripheral_sets_) {
    for (const auto& pair : sets) {
      sql.push_back(column_to_sql(_categories, _dialect, pair));
    }
  }
  return sql;
}

// Builds the SQL for one column in three parts that must stay in this order: the header, the
// INSERT statements with the kept texts, and the join that uses them to put TRIMMED in place of
// the rest.
std::string CategoryTrimmer::column_to_sql(
    const schema::StringIterator& _categories,
    const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
    const CategoryPair& _pair) const {
  const auto trimming = _dialect->trimming();
  const auto table = _dialect->staging_table_name(_pair.first.table_);
  const auto colname = _dialect->make_staging_table_colname(_pair.first.name_);

  std::string sql = trimming->make_header(table, colname);

  // The kept texts in their own order (bytewise), not in the order of
  // their codes, which follows the order in which the project met them.
  std::vector<std::string> texts;
  texts.reserve(_pair.second->size());
  for (const auto code : *_pair.second) {
    const auto str = _categories.at(static_cast<std::size_t>(code));
    texts.push_back(str.is_null() ? "NULL" : str.str());
  }
  std::sort(texts.begin(), texts.end());
  // Splits the rows into blocks: 1200 texts give three statements with 500, 500 and 200 rows. An
  // empty set gives no INSERT, so only the header and the join remain.
  for (std::size_t begin = 0; begin < texts.size(); begin += kBlockSize) {
    const auto end = std::min(begin + kBlockSize, texts.size());
    sql += trimming->make_insert_into(table, colname);
    for (std::size_t i = begin; i < end; ++i) {
      if (i != begin) {
        sql += "      ";
      }
      sql += "( " + _dialect->quote_literal(texts[i]) + " )";
      // The last row of a block closes the statement with a semicolon, and the others end in a
      // comma. Testing against end, not against the number of texts, also closes a shorter last
      // block.
      sql += (i + 1 == end) ? ";\n\n" : ",\n";
    }
  }

  sql += trimming->join(table, colname, TRIMMED);
  return sql;
}

}  // namespace preprocessors
}  // namespace engine
