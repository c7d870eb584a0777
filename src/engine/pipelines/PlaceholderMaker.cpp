// Turns the data-model JSON into the placeholder tree that the learners see:
// many-to-one and one-to-one joins are merged into the table they are joined to
// (recorded in the table's name), horizons and memories become generated
// time-stamp names.

#include "engine/pipelines/PlaceholderMaker.hpp"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "schema/Macros.hpp"
#include "transpilation/SQLGenerator.hpp"

namespace engine {
namespace pipelines {

namespace {

/// The relationships of joins that are aggregated, not merged.
bool is_aggregated(const std::string& _relationship) {
  // True means that the join keeps its own node in the tree; make_placeholder merges everything
  // else into the parent.
  return _relationship == "many-to-many" ||
         _relationship == "propositionalization" ||
         _relationship == "one-to-many";
}

/// Every relationship a join may have; anything else is refused by name.
bool is_known(const std::string& _relationship) {
  return is_aggregated(_relationship) || _relationship == "many-to-one" ||
         _relationship == "one-to-one";
}

// Qualifies columns of a merged table with its name and alias, so they can still be told apart
// inside the parent. An empty name means that no column was given and stays empty, which also
// keeps the result the same length as the input.
std::vector<std::string> make_colnames(const std::string& _table,
                                       const std::string& _alias,
                                       const std::vector<std::string>& _names) {
  std::vector<std::string> result;
  for (const auto& name : _names) {
    result.push_back(name.empty()
                         ? name
                         : schema::Macros::make_colname(_table, _alias, name));
  }
  return result;
}

template <class T>
void append(const std::vector<T>& _from, std::vector<T>* _to) {
  // Placeholders cannot be assigned, so no range insert.
  for (const auto& elem : _from) {
    _to->push_back(elem);
  }
}

// Poco's getArray gives a null pointer both for a missing key and for a value that is not an
// array, so both end in the first error. The size check lets callers index the result by join
// number without further checks.
Poco::JSON::Array::Ptr extract_array(const Poco::JSON::Object& _obj,
                                     const std::string& _key,
                                     const std::size_t _expected) {
  const auto arr = _obj.getArray(_key);
  if (!arr) {
    throw std::runtime_error("The placeholder has no array named '" + _key +
                             "'!");
  }
  if (arr->size() != _expected) {
    throw std::runtime_error("Size of '" + _key + "' unexpected. Expected " +
                             std::to_string(_expected) + ", got " +
                             std::to_string(arr->size()) + ".");
  }
  return arr;
}

}  // namespace

std::vector<double> PlaceholderMaker::extract_numbers(
    const Poco::JSON::Object& _obj, const std::string& _key,
    const std::size_t _expected) {
  const auto arr = extract_array(_obj, _key, _expected);
  std::vector<double> result;
  for (std::size_t i = 0; i < arr->size(); ++i) {
    result.push_back(arr->get(static_cast<unsigned int>(i)).convert<double>());
  }
  return result;
}

std::vector<std::string> PlaceholderMaker::extract_strings(
    const Poco::JSON::Object& _obj, const std::string& _key,
    const std::size_t _expected) {
  const auto arr = extract_array(_obj, _key, _expected);
  std::vector<std::string> result;
  for (std::size_t i = 0; i < arr->size(); ++i) {
    result.push_back(
        arr->get(static_cast<unsigned int>(i)).convert<std::string>());
  }
  return result;
}

// Works depth first: each joined table is turned into a placeholder by a recursive call, then
// either kept as a child or dissolved into this one. A dissolved table leaves its own children
// here and its join conditions in the name.
helpers::Placeholder PlaceholderMaker::make_placeholder(
    const Poco::JSON::Object& _obj, const std::string& _alias,
    std::shared_ptr<std::uint64_t> _counter, const bool _is_population) {
  // The counter is raised before use, so the first merged table is "t3". Recursive calls pass the
  // same pointer on, which keeps aliases unique across the whole tree.
  if (!_counter) {
    _counter = std::make_shared<std::uint64_t>(2);
  }

  const helpers::Placeholder parsed(_obj);

  const auto joined = _obj.getArray("joined_tables_");
  const std::size_t n = joined ? joined->size() : 0;

  // Both arrays are required even without joins: with n = 0 they must be there and be empty, or
  // extract_array throws.
  const auto horizon = extract_numbers(_obj, "horizon_", n);
  const auto memory = extract_numbers(_obj, "memory_", n);

  const auto relationships = _obj.has("relationship_")
                                 ? extract_strings(_obj, "relationship_", n)
                                 : std::vector<std::string>(n, "many-to-many");

  // Checked before any recursion. Without this, a misspelt relationship would fail is_aggregated
  // below and be merged as if it were many-to-one.
  for (const auto& r : relationships) {
    if (!is_known(r)) {
      throw std::runtime_error(
          "Unknown relationship: '" + r +
          "'. Known relationships are 'many-to-many', 'many-to-one', "
          "'one-to-many', 'one-to-one' and 'propositionalization'.");
    }
  }

  // Shifted names go into copies because the raw names in parsed are still needed, for the memory
  // step and for the names of merged tables.
  auto other_time_stamps = parsed.other_time_stamps_used_;
  auto upper_time_stamps = parsed.upper_time_stamps_used_;
  for (std::size_t i = 0; i < n; ++i) {
    if (horizon[i] != 0.0) {
      other_time_stamps[i] =
          make_ts_name(parsed.other_time_stamps_used_[i], horizon[i]);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (memory[i] > 0.0) {
      if (!parsed.upper_time_stamps_used_[i].empty()) {
        throw std::runtime_error(
            "You can either set an upper time stamp or memory, but not "
            "both!");
      }
      // Memory counts from where the horizon ends, and both shift the same raw time stamp. With a
      // horizon of 86400 (one day) and a memory of 604800 (seven days), the other time stamp is
      // shifted by 86400 and the upper one by 691200, leaving a window of seven days.
      upper_time_stamps[i] = make_ts_name(parsed.other_time_stamps_used_[i],
                                          memory[i] + horizon[i]);
    }
  }

  // These eight vectors run in parallel: entry k of each describes the same join. An aggregated
  // join adds one entry to each, a merged one adds as many as its table has children, so both
  // branches below must fill all eight.
  std::vector<bool> allow_lagged_targets;
  std::vector<helpers::Placeholder> joined_tables;
  std::vector<std::string> join_keys_used;
  std::vector<std::string> other_join_keys_used;
  std::vector<std::string> other_time_stamps_used;
  std::vector<bool> propositionalization;
  std::vector<std::string> time_stamps_used;
  std::vector<std::string> upper_time_stamps_used;

  auto name = _is_population ? parsed.name_ + schema::Macros::population()
                             : parsed.name_;

  for (std::size_t i = 0; i < n; ++i) {
    const auto obj = joined->getObject(static_cast<unsigned int>(i));
    if (!obj) {
      throw std::runtime_error("Element " + std::to_string(i) +
                               " in 'joined_tables_' is not a proper JSON "
                               "object!");
    }
    const auto& r = relationships[i];
    if (is_aggregated(r)) {
      auto placeholder =
          make_placeholder(*obj, "$KELTO_T1_OR_T2", _counter, false);
      allow_lagged_targets.push_back(parsed.allow_lagged_targets_[i]);
      join_keys_used.push_back(parsed.join_keys_used_[i]);
      joined_tables.push_back(std::move(placeholder));
      other_join_keys_used.push_back(parsed.other_join_keys_used_[i]);
      other_time_stamps_used.push_back(other_time_stamps[i]);
      propositionalization.push_back(r == "propositionalization");
      time_stamps_used.push_back(parsed.time_stamps_used_[i]);
      upper_time_stamps_used.push_back(upper_time_stamps[i]);
      continue;
    }

    // Taken before the recursive call, so an outer table gets the lower number: if the population
    // merges A and A merges B, A is "t3" and B is "t4".
    ++*_counter;
    const auto alias = "t" + std::to_string(*_counter);
    const auto placeholder = make_placeholder(*obj, alias, _counter, false);
    if (!obj->has("name_")) {
      throw std::runtime_error("Value named 'name_' not found!");
    }
    // placeholder.name_ may already carry the text of tables merged further down, so the plain
    // name is read from the JSON again to qualify the columns.
    const auto raw_name = obj->get("name_").convert<std::string>();

    // The merged table's children move up one level. Only join_keys_used_ and time_stamps_used_
    // are qualified, as these columns belong to the merged table; the "other" and upper columns
    // belong to the children and keep their names.
    append(placeholder.allow_lagged_targets_, &allow_lagged_targets);
    append(make_colnames(raw_name, alias, placeholder.join_keys_used_),
           &join_keys_used);
    append(placeholder.other_join_keys_used_, &other_join_keys_used);
    append(placeholder.joined_tables_, &joined_tables);
    append(placeholder.other_time_stamps_used_, &other_time_stamps_used);
    append(placeholder.propositionalization_, &propositionalization);
    append(make_colnames(raw_name, alias, placeholder.time_stamps_used_),
           &time_stamps_used);
    append(placeholder.upper_time_stamps_used_, &upper_time_stamps_used);

    // The merged join has no entry in the vectors, so its keys, time stamps and aliases live on
    // only in this text. Several merged joins are appended in the order of joined_tables_, and
    // placeholder.name_ brings along those nested below.
    name += schema::Macros::make_table_name(
        parsed.join_keys_used_[i], parsed.other_join_keys_used_[i],
        parsed.time_stamps_used_[i], parsed.other_time_stamps_used_[i],
        parsed.upper_time_stamps_used_[i], placeholder.name_, alias,
        parsed.name_, _alias, r == "one-to-one");
  }

  return helpers::Placeholder(allow_lagged_targets, joined_tables,
                              join_keys_used, name, other_join_keys_used,
                              other_time_stamps_used, propositionalization,
                              time_stamps_used, upper_time_stamps_used);
}

// Visits children before their parent and keeps duplicates, which make_peripheral removes. The
// root's own name is not added.
void PlaceholderMaker::extract_joined_tables(
    const helpers::Placeholder& _placeholder,
    std::vector<std::string>* _names) {
  for (const auto& joined : _placeholder.joined_tables_) {
    extract_joined_tables(joined, _names);
    _names->push_back(joined.name_);
  }
}

std::vector<std::string> PlaceholderMaker::make_peripheral(
    const helpers::Placeholder& _placeholder) {
  std::vector<std::string> names;
  extract_joined_tables(_placeholder, &names);
  // A table joined in two places appears twice in names but must be passed only once; the set
  // drops the repeat and fixes the order.
  const std::set<std::string> unique(names.begin(), names.end());
  return {unique.begin(), unique.end()};
}

// Any name that contains "rowid" counts as a row number: it becomes a bracketed expression,
// without the generated-time-stamp prefix that other names get.
std::string PlaceholderMaker::make_ts_name(const std::string& _ts_name,
                                           const double _diff) {
  const bool is_rowid = _ts_name.find("rowid") != std::string::npos;
  const auto diff =
      transpilation::SQLGenerator::make_time_stamp_diff(_diff, is_rowid);
  if (is_rowid) {
    return "$KELTO_OPEN_BRACKET" + _ts_name + diff + "$KELTO_CLOSE_BRACKET";
  }
  return schema::Macros::generated_ts() + _ts_name + diff;
}

}  // namespace pipelines
}  // namespace engine
