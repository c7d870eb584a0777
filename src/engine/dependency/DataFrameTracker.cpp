// Remembers the data frames that pipelines made, by their build history (what
// they were made from), so that features already stored in an unchanged frame
// are read from it instead of being computed again.

#include "engine/dependency/DataFrameTracker.hpp"

#include <Poco/JSON/Array.h>

#include <functional>
#include <stdexcept>

#include "jsonutils/JSON.hpp"

namespace engine {
namespace dependency {

// Records which data frame resulted from which build history, so that retrieve can find it again.
// An entry holds only the name, the last change and the history's text, not the frame itself,
// which stays in data_frames_. Stale entries are dropped first, even if the frame is then refused
// for having no history.
void DataFrameTracker::add(const containers::DataFrame& _df) {
  clean_up();
  const auto& history = _df.build_history();
  if (!history) {
    throw std::runtime_error("Data frame '" + _df.name() +
                             "' has no build history to be tracked by.");
  }
  const auto text = jsonutils::JSON::stringify(*history);
  entries_.insert_or_assign(make_key(text),
                            Entry{_df.name(), _df.last_change(), text});
}

void DataFrameTracker::clean_up() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (get_df(it->second)) {
      ++it;
    } else {
      // erase returns the next valid iterator; incrementing the erased one would be undefined.
      it = entries_.erase(it);
    }
  }
}

std::optional<containers::DataFrame> DataFrameTracker::get_df(
    const Entry& _entry) const {
  const auto it = data_frames_->find(_entry.name_);
  // A frame replaced or changed under the same name has another last change and no longer counts
  // as the tracked one.
  if (it == data_frames_->end() ||
      it->second.last_change() != _entry.last_change_) {
    return std::nullopt;
  }
  return it->second;
}

Poco::JSON::Object::Ptr DataFrameTracker::make_build_history(
    const std::vector<Poco::JSON::Object::Ptr>& _dependencies,
    const containers::DataFrame& _population,
    const std::vector<containers::DataFrame>& _peripheral) {
  Poco::JSON::Array::Ptr dependencies(new Poco::JSON::Array());
  for (const auto& dep : _dependencies) {
    dependencies->add(dep);
  }
  Poco::JSON::Array::Ptr fingerprints(new Poco::JSON::Array());
  // The order matters: population first, then the peripheral frames as given. The same frames in
  // another order give another text and are not found.
  fingerprints->add(_population.fingerprint());
  for (const auto& df : _peripheral) {
    fingerprints->add(df.fingerprint());
  }
  Poco::JSON::Object::Ptr history(new Poco::JSON::Object());
  history->set("dependencies_", dependencies);
  history->set("df_fingerprints_", fingerprints);
  return history;
}

std::uint64_t DataFrameTracker::make_key(const std::string& _text) {
  return std::hash<std::string>()(_text);
}

std::optional<containers::DataFrame> DataFrameTracker::retrieve(
    const Poco::JSON::Object::Ptr& _build_history) const {
  const auto text = jsonutils::JSON::stringify(*_build_history);
  const auto it = entries_.find(make_key(text));
  // Different texts can share a hash, so the full text decides.
  if (it == entries_.end() || it->second.build_history_ != text) {
    return std::nullopt;
  }
  // Still empty if the frame was removed or changed since add.
  return get_df(it->second);
}

}  // namespace dependency
}  // namespace engine
