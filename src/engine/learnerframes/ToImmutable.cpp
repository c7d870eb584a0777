// The learners' data frame over an engine data frame, and the join-key
// lookups through the engine's indices.
#include "engine/learnerframes/ToImmutable.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/containers/Encoding.hpp"
#include "engine/containers/Index.hpp"
#include "schema/SubroleParser.hpp"
#include "util/Roles.hpp"

namespace engine {
namespace learnerframes {
namespace {

namespace roles = util::roles;

using helpers::Column;
using helpers::JoinKeyIndexPtr;

// A learner column shares the engine column's storage as it is.
static_assert(
    std::is_same_v<Column<std::int32_t>::StorageType,
                   containers::Column<std::int32_t>::ConstVariantType>);
static_assert(std::is_same_v<Column<double>::StorageType,
                             containers::Column<double>::ConstVariantType>);
static_assert(
    std::is_same_v<Column<strings::String>::StorageType,
                   containers::Column<strings::String>::ConstVariantType>);

/// The engine's index of one join key as the learners look rows up in it.
/// Copies of an engine index share its map, so this one shares the frame's.
class EngineJoinKeyIndex final : public helpers::JoinKeyIndex {
 public:
  explicit EngineJoinKeyIndex(const containers::Index<std::int32_t>& _index)
      : index_(_index) {}

  fct::Range<const std::size_t*> find(const std::int32_t _key) const final {
    return index_.find(_key);
  }

 private:
  const containers::Index<std::int32_t> index_;
};

template <class T>
Column<T> to_column(const containers::Column<T>& _col) {
  return Column<T>(_col.const_data_ptr(), _col.name(),
                   schema::SubroleParser::parse(_col.subroles()), _col.unit());
}

/// The order of a categorical column's codes by their texts (bytewise, so
/// that no locale matters), or null without an encoding: what the learners
/// walk instead of the codes, which follow the order in which the project
/// met the texts.
std::shared_ptr<const helpers::CategoryOrder> order_of(
    const containers::Column<std::int32_t>& _col,
    const containers::Encoding* _categories) {
  if (!_categories) {
    return nullptr;
  }
  const std::int32_t* data = _col.data();
  const auto n = _col.nrows();
  std::int32_t lo = 0;
  std::int32_t hi = -1;
  for (size_t i = 0; i < n; ++i) {
    if (data[i] >= 0) {
      lo = hi < lo ? data[i] : std::min(lo, data[i]);
      hi = std::max(hi, data[i]);
    }
  }
  std::vector<std::pair<std::string, std::int32_t>> texts;
  if (hi >= lo) {
    std::vector<char> seen(static_cast<size_t>(hi - lo) + 1, 0);
    for (size_t i = 0; i < n; ++i) {
      const auto c = data[i];
      if (c >= 0 && !seen[static_cast<size_t>(c - lo)]) {
        seen[static_cast<size_t>(c - lo)] = 1;
        texts.emplace_back((*_categories)[c].str(), c);
      }
    }
  }
  // One text has one code, so the order is strict; the code breaks a tie
  // all the same.
  std::sort(texts.begin(), texts.end());
  std::vector<std::int32_t> codes;
  codes.reserve(texts.size());
  for (const auto& t : texts) {
    codes.push_back(t.second);
  }
  return std::make_shared<const helpers::CategoryOrder>(std::move(codes));
}

template <class T, class Getter>
std::vector<Column<T>> to_columns(const std::vector<std::string>& _names,
                                  const Getter& _get) {
  std::vector<Column<T>> result;
  for (const auto& name : _names) {
    result.push_back(to_column(_get(name)));
  }
  return result;
}

/// The engine's index of the join key, shared; a private one when the
/// engine's is missing or behind its column.
JoinKeyIndexPtr shared_index_of(const containers::DataFrame& _df,
                                const std::string& _name) {
  const auto& join_keys = _df.join_keys();
  for (size_t i = 0; i < join_keys.size(); ++i) {
    if (join_keys[i].name() != _name) {
      continue;
    }
    if (i < _df.indices().size() &&
        _df.indices()[i].rows_indexed() == join_keys[i].nrows()) {
      return std::make_shared<const EngineJoinKeyIndex>(_df.indices()[i]);
    }
    return index_of(join_keys[i]);
  }
  _df.throw_column_does_not_exist(_name, "join key");
}

}  // namespace

helpers::JoinKeyIndexPtr index_of(
    const containers::Column<std::int32_t>& _keys) {
  containers::Index<std::int32_t> index;
  index.calculate(_keys);
  return std::make_shared<const EngineJoinKeyIndex>(index);
}

helpers::DataFrame to_immutable(const containers::DataFrame& _df,
                                const std::optional<schema::Schema>& _schema,
                                const bool _targets) {
  const auto schema = _schema ? *_schema : _df.to_schema(true);

  const auto ints = [&_df](const std::string& _role) {
    return [&_df, _role ](const std::string& _name) -> const auto& {
      return _df.int_column(_name, _role);
    };
  };
  const auto floats = [&_df](const std::string& _role) {
    return [&_df, _role ](const std::string& _name) -> const auto& {
      return _df.float_column(_name, _role);
    };
  };
  const auto strings = [&_df](const std::string& _role) {
    return [&_df, _role ](const std::string& _name) -> const auto& {
      return _df.string_column(_name, _role);
    };
  };

  std::vector<Column<std::int32_t>> categoricals;
  for (const auto& name : schema.categorical_) {
    const auto& col = _df.int_column(name, roles::categorical);
    categoricals.emplace_back(col.const_data_ptr(), col.name(),
                              schema::SubroleParser::parse(col.subroles()),
                              col.unit(),
                              order_of(col, _df.categories().get()));
  }
  auto discretes =
      to_columns<double>(schema.discrete_, floats(roles::numerical));
  auto join_keys =
      to_columns<std::int32_t>(schema.join_keys_, ints(roles::join_key));
  std::vector<JoinKeyIndexPtr> indices;
  for (const auto& name : schema.join_keys_) {
    indices.push_back(shared_index_of(_df, name));
  }
  auto numericals =
      to_columns<double>(schema.numerical_, floats(roles::numerical));
  auto targets =
      _targets ? to_columns<double>(schema.targets_, floats(roles::target))
               : std::vector<Column<double>>();
  auto text = to_columns<strings::String>(schema.text_, strings(roles::text));
  auto time_stamps =
      to_columns<double>(schema.time_stamps_, floats(roles::time_stamp));

  return helpers::DataFrame(
      helpers::DataFrameParams{.categoricals = categoricals,
                               .discretes = discretes,
                               .indices = indices,
                               .join_keys = join_keys,
                               .name = _df.name(),
                               .numericals = numericals,
                               .row_indices = {},
                               .targets = targets,
                               .text = text,
                               .time_stamps = time_stamps,
                               .ts_index = nullptr,
                               .word_indices = {}});
}

}  // namespace learnerframes
}  // namespace engine
