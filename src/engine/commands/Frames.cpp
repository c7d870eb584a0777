// The project's data frames and what they share: the global encodings, the
// options and the data lock that guards all of them.

#include "engine/commands/Frames.hpp"

#include <malloc.h>

#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "debug/Assert.hpp"
#include "util/Names.hpp"
#include "multithreading/WeakWriteLock.hpp"

namespace engine {
namespace commands {

namespace {

/// Gives the memory that a build freed back to the system when the build
/// ends, however it ends. A load parses on the worker threads, whose
/// allocator arenas would otherwise keep the pieces they freed: a frame in
/// a pool would leave as much anonymous memory behind as its load used.
struct TrimOnExit {
  TrimOnExit() = default;
  TrimOnExit(const TrimOnExit&) = delete;
  TrimOnExit& operator=(const TrimOnExit&) = delete;
  ~TrimOnExit() { malloc_trim(0); }
};

}  // namespace

LocalEncodings::LocalEncodings(const Frames& _frames)
    : pool_(_frames.options_.make_pool()),
      categories_(fct::Ref<containers::Encoding>::make(
          pool_, _frames.categories_.ptr())),
      join_keys_encoding_(fct::Ref<containers::Encoding>::make(
          pool_, _frames.join_keys_encoding_.ptr())) {}

void LocalEncodings::commit(const Frames& _frames,
                            containers::DataFrame* _df) const {
  _frames.categories_->append(*categories_, false);

  _frames.join_keys_encoding_->append(*join_keys_encoding_, false);

  // The stored frame decodes through the global encodings, which now hold
  // every new string under the code the frame uses.
  _df->set_categories(_frames.categories_.ptr());

  _df->set_join_keys_encoding(_frames.join_keys_encoding_.ptr());
}

void LocalEncodings::commit_categories(const Frames& _frames) const {
  _frames.categories_->append(*categories_, false);
}

void work_then_commit(const fct::Ref<multithreading::ReadWriteLock>& _lock,
                      const std::function<Commit()>& _work) {
  multithreading::WeakWriteLock weak_write_lock(_lock);

  const auto commit = _work();

  if (!commit) {
    return;
  }

  weak_write_lock.upgrade();

  commit();
}

void work_then_commit(
    const Frames& _frames,
    const std::function<Commit(const LocalEncodings&)>& _work) {
  // Made under the lock, kept until the commit has merged them.
  std::optional<LocalEncodings> local;
  work_then_commit(_frames.read_write_lock_, [&]() {
    local.emplace(_frames);
    return _work(*local);
  });
}

void store_frame(const Frames& _frames, const std::string& _name,
                 const bool _append, const LocalEncodings& _local,
                 containers::DataFrame* _df) {
  auto& data_frames = *_frames.data_frames_;

  const auto it = data_frames.find(_name);

  if (_append && it != data_frames.end()) {
    // Appended to a copy: a frame that does not fit leaves the stored one
    // as it was. The new frame's codes are those the global encodings give
    // its strings once merged: nothing else extends them under this lock.
    auto stored = it->second;
    stored.append(*_df);
    stored.create_indices();
    _local.commit(_frames, _df);
    it->second = std::move(stored);
  } else {
    _df->create_indices();
    _local.commit(_frames, _df);
    data_frames.insert_or_assign(_name, *_df);
  }
}

Poco::JSON::Object build_and_store(const Frames& _frames,
                                   const std::string& _name, const bool _append,
                                   const Build& _build) {
  const TrimOnExit trim;

  Poco::JSON::Object summary;

  work_then_commit(_frames, [&](const LocalEncodings& _local) -> Commit {
    util::check_user_name(_name, "Data frame");

    auto df = std::make_shared<containers::DataFrame>(_build(_local));

    // The names of a loaded frame are the user's: none may pass for a name
    // that the engine generates.
    const auto headers = df->get_headers();
    for (const auto& colname : std::get<0>(headers)) {
      util::check_user_name(colname, "Column");
    }

    return [&, &local = _local, df]() {
      store_frame(_frames, _name, _append, local, df.get());
      summary = _frames.data_frames_->at(_name).to_monitor();
    };
  });

  return summary;
}

ApartEncodings::ApartEncodings(const config::Options& _options)
    : pool_(_options.make_pool()),
      categories_(fct::Ref<containers::Encoding>::make(
          pool_, std::shared_ptr<containers::Encoding>())),
      join_keys_encoding_(fct::Ref<containers::Encoding>::make(
          pool_, std::shared_ptr<containers::Encoding>())) {}

namespace {

/// The code in _to of every code of _from, taken in the order of the codes
/// of _from (inserting the strings new to _to in that order).
std::vector<containers::Encoding::Int> code_map(
    const containers::Encoding& _from, containers::Encoding* _to) {
  std::vector<containers::Encoding::Int> map(_from.size());
  for (std::size_t code = 0; code < map.size(); ++code) {
    map[code] = (*_to)[_from[code]];
  }
  return map;
}

/// Replaces every code of the columns by its code in the map (the null
/// code stays). The columns share their values with the frame's.
void apply_codes(
    const std::vector<containers::Encoding::Int>& _map,
    const std::vector<containers::DataFrame::IntColumn>& _columns) {
  for (auto column : _columns) {
    auto* codes = column.data();
    for (std::size_t i = 0; i < column.nrows(); ++i) {
      const auto code = codes[i];
      if (code < 0) {
        continue;
      }
      // Every code of the frame came from the encoding the map was made
      // of; one beyond it would store a wrong string without a word.
      if (static_cast<std::size_t>(code) >= _map.size()) {
        debug::Assert::throw_exception(
            "A received column holds a code that its encoding does not "
            "know; nothing was stored.");
      }
      codes[i] = _map[static_cast<std::size_t>(code)];
    }
  }
}

}  // namespace

void recode(const LocalEncodings& _local, containers::DataFrame* _df) {
  const auto categories = _df->categories();
  const auto join_keys = _df->join_keys_encoding();
  if (categories) {
    apply_codes(code_map(*categories, _local.categories_.get()),
                _df->categoricals());
  }
  if (join_keys) {
    apply_codes(code_map(*join_keys, _local.join_keys_encoding_.get()),
                _df->join_keys());
  }
  _df->set_categories(_local.categories_.ptr());
  _df->set_join_keys_encoding(_local.join_keys_encoding_.ptr());
  // The frame's indices were made of the codes apart as its columns came
  // in; an index only adds rows it has not seen, so the recoded keys are
  // indexed anew or a join would find each key's rows under another key.
  if (join_keys) {
    _df->recreate_indices();
  }
}

Poco::JSON::Object receive_and_store(const Frames& _frames,
                                     const std::string& _name,
                                     const bool _append,
                                     const Receive& _receive) {
  // The name is checked before anything is received.
  util::check_user_name(_name, "Data frame");

  const ApartEncodings apart(_frames.options_);

  auto received = _receive(apart);

  return build_and_store(_frames, _name, _append,
                         [&](const LocalEncodings& _local) {
                           recode(_local, &received);
                           return received;
                         });
}

Poco::JSON::Object prepare_and_store(const Frames& _frames,
                                     const std::string& _name,
                                     const Prepare& _prepare) {
  Poco::JSON::Object summary;

  work_then_commit(_frames, [&](const LocalEncodings& _local) -> Commit {
    util::check_user_name(_name, "Data frame");

    const auto it = _frames.data_frames_->find(_name);

    const bool is_new = it == _frames.data_frames_->end();

    // A new frame decodes through the global encodings from the start: its
    // codes are those the global encodings give its strings once merged.
    auto new_df = std::make_shared<containers::DataFrame>(
        _name, _frames.categories_.ptr(), _frames.join_keys_encoding_.ptr(),
        _local.pool_);

    containers::DataFrame* df = is_new ? new_df.get() : &it->second;

    const auto change = _prepare(_local, *df);

    return [&, &local = _local, is_new, new_df, df, change]() {
      // The frame checks role and length before it changes anything, so a
      // refused change leaves the stored frame and the encodings as they
      // were.
      change(df);

      local.commit(_frames, df);

      if (is_new) {
        df->create_indices();
        _frames.data_frames_->insert_or_assign(_name, *new_df);
      }

      summary = df->to_monitor();
    };
  });

  return summary;
}

}  // namespace commands
}  // namespace engine
