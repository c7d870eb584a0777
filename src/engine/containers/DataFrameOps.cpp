// Whole-frame operations: appending, cloning, sorting and filtering.

#include <stdexcept>

#include "engine/containers/DataFrame.hpp"
#include "memmap/Pool.hpp"

namespace engine {
namespace containers {

namespace {

// Returns the first column of that name, or null. The pointer goes into the given vector and is
// valid only while that vector is not resized.
template <class ColumnType>
const ColumnType* find_column(const std::vector<ColumnType>& columns,
                              const std::string& name) {
  for (const auto& c : columns) {
    if (c.name() == name) {
      return &c;
    }
  }
  return nullptr;
}

}  // namespace

// Passes on this frame's categories, join key encoding and pool, so that sort_by_key() and where()
// can build their result with the same ones. clone() doesn't use it because it needs another pool.
DataFrame DataFrame::make_empty(const std::string& name) const {
  return DataFrame(name, categories_, join_keys_encoding_, pool_);
}

// Works in two phases: all counts and names are checked first, and only then do columns grow. A
// mismatch in the last role therefore still leaves this frame unchanged.
void DataFrame::append(const DataFrame& other) {
  check_not_frozen();

  const auto check_count = [](std::size_t a, std::size_t b,
                              const char* message) {
    if (a != b) {
      throw std::runtime_error(message);
    }
  };

  // The name matching below starts from this frame's columns, so it would not notice extra ones in
  // the other. With two columns here and three there, both would find partners and the third would
  // be dropped silently.
  check_count(categoricals_.size(), other.categoricals_.size(),
              "Can not append: Number of categorical columns does not match!");
  check_count(join_keys_.size(), other.join_keys_.size(),
              "Can not append: Number of join keys does not match!");
  check_count(numericals_.size(), other.numericals_.size(),
              "Can not append: Number of numerical columns does not match!");
  check_count(targets_.size(), other.targets_.size(),
              "Can not append: Number of targets does not match!");
  check_count(text_.size(), other.text_.size(),
              "Can not append: Number of text columns does not match!");
  check_count(time_stamps_.size(), other.time_stamps_.size(),
              "Can not append: Number of time stamps does not match!");
  check_count(unused_floats_.size(), other.unused_floats_.size(),
              "Can not append: Number of unused floats does not match!");
  check_count(unused_strings_.size(), other.unused_strings_.size(),
              "Can not append: Number of unused integers does not match!");

  // Every column of this frame must find its partner before anything
  // changes.
  const auto match = [&other](const auto& mine, const auto& theirs,
                              const char* middle) {
    using ColumnType = typename std::decay_t<decltype(mine)>::value_type;
    // Entry i is the partner of this frame's column i, whatever the order in the other frame: for
    // columns a, b here and b, a there, the partners are the other's second and first.
    std::vector<const ColumnType*> partners;
    for (const auto& c : mine) {
      const auto* p = find_column(theirs, c.name());
      if (!p) {
        throw std::runtime_error("Can not append: Data frame '" + other.name() +
                                 middle + c.name() + "'!");
      }
      partners.push_back(p);
    }
    return partners;
  };

  const auto p_cat = match(categoricals_, other.categoricals_,
                           "' has no categorical column named '");
  const auto p_jk =
      match(join_keys_, other.join_keys_, "' has no join key named '");
  const auto p_num = match(numericals_, other.numericals_,
                           "' has no numerical column named '");
  const auto p_tar = match(targets_, other.targets_, "' has no target named '");
  const auto p_txt = match(text_, other.text_, "' has no text column named '");
  const auto p_ts =
      match(time_stamps_, other.time_stamps_, "' has no time stamp named '");
  const auto p_uf = match(unused_floats_, other.unused_floats_,
                          "' has no unused float column named '");
  const auto p_us = match(unused_strings_, other.unused_strings_,
                          "' has no unused string column named '");

  // Pairs columns and partners by position, so the partners must come from match() on the same
  // vector.
  const auto append_all = [](auto* mine, const auto& partners) {
    for (std::size_t i = 0; i < mine->size(); ++i) {
      (*mine)[i].append(*partners[i]);
    }
  };

  append_all(&categoricals_, p_cat);
  append_all(&join_keys_, p_jk);
  append_all(&numericals_, p_num);
  append_all(&targets_, p_tar);
  append_all(&text_, p_txt);
  append_all(&time_stamps_, p_ts);
  append_all(&unused_floats_, p_uf);
  append_all(&unused_strings_, p_us);

  // The rows have grown, so the indices are brought up to date before the frame is checked, and
  // the time of change is set only once that check has passed.
  create_indices();
  check_plausibility();
  update_last_change();
}

namespace {

// These three overloads let add_derived() treat all columns alike: the type of the derived column
// picks the matching add method.
void add_to(DataFrame* target, const DataFrame::IntColumn& col,
            const std::string& role) {
  target->add_int_column(col, role);
}

void add_to(DataFrame* target, const DataFrame::FloatColumn& col,
            const std::string& role) {
  target->add_float_column(col, role);
}

void add_to(DataFrame* target, const DataFrame::StringColumn& col,
            const std::string& role) {
  target->add_string_column(col, role);
}

/// Adds `f` of every column of `source` to `target`, role by role.
template <class F>
void add_derived(const DataFrame& source, DataFrame* target, const F& f) {
  // Columns are added in the order they have in the source, each under the role it had there, so
  // the target ends up with the same layout.
  source.for_each_role([&](const util::Role& role, const auto& columns) {
    const std::string name(role.name);
    for (const auto& c : columns) {
      add_to(target, f(c), name);
    }
  });
}

}  // namespace

DataFrame DataFrame::clone(const std::string& name) const {
  // A copy lives in a pool of its own, beside the original's.
  auto df = DataFrame(
      name, categories_, join_keys_encoding_,
      pool_ ? std::make_shared<memmap::Pool>(pool_->directory()) : nullptr);
  // Taken from the new frame, so that the columns are cloned into its pool and not the original's.
  // It is null when this frame has no pool.
  const auto pool = df.pool_;
  add_derived(*this, &df, [&pool](const auto& c) { return c.clone(pool); });
  // Only the columns are derived from the source; the indices are built anew once all of them are
  // in place.
  df.create_indices();
  df.check_plausibility();
  return df;
}

// Every column is reordered by the same keys, which keeps the cells of a row together. The result
// is built beside this frame and moved in at the end, so an exception on the way leaves the old
// rows in place.
void DataFrame::sort_by_key(const std::vector<std::size_t>& keys) {
  auto df = make_empty(name_);
  add_derived(*this, &df,
              [&keys](const auto& c) { return c.sort_by_key(keys); });
  df.create_indices();
  *this = std::move(df);
}

// Applies one mask to every column, so all of them keep the same rows. As in sort_by_key(), this
// frame is replaced only when the new one is complete.
void DataFrame::where(const std::vector<bool>& mask) {
  auto df = make_empty(name_);
  add_derived(*this, &df, [&mask](const auto& c) { return c.where(mask); });
  df.create_indices();
  *this = std::move(df);
}

}  // namespace containers
}  // namespace engine
