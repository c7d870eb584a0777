// The frames as the start of a read of several steps saw them.

#include "engine/commands/FrameAccess.hpp"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>

#include <numeric>
#include <set>
#include <stdexcept>
#include <vector>

namespace engine {
namespace commands {

namespace {

/// Whether every column of the frame still has _nrows rows; throws when
/// one has fewer (storage that shrank, which nothing does in place).
bool has_rows(const containers::DataFrame& _df, const std::size_t _nrows) {
  bool same = true;
  _df.for_each_role([&](const auto&, const auto& _columns) {
    for (const auto& c : _columns) {
      if (c.nrows() < _nrows) {
        throw std::runtime_error("Data frame '" + _df.name() +
                                 "' lost rows during the read; read it again.");
      }
      same = same && c.nrows() == _nrows;
    }
  });
  return same;
}

/// Every text anywhere in the value (object members and array elements, at
/// any depth): a superset of the names of the frames a request reads.
void collect_texts(const Poco::Dynamic::Var& _value,
                   std::set<std::string>* _texts) {
  if (_value.isString()) {
    _texts->insert(_value.extract<std::string>());
  } else if (_value.type() == typeid(Poco::JSON::Object::Ptr)) {
    for (const auto& [key, member] :
         *_value.extract<Poco::JSON::Object::Ptr>()) {
      collect_texts(member, _texts);
    }
  } else if (_value.type() == typeid(Poco::JSON::Array::Ptr)) {
    for (const auto& element : *_value.extract<Poco::JSON::Array::Ptr>()) {
      collect_texts(element, _texts);
    }
  }
}

}  // namespace

FramesSnapshot::FramesSnapshot(const Frames& _frames)
    : frames_(_frames),
      data_frames_(fct::Ref<std::map<std::string, containers::DataFrame>>::make(
          read_frames(_frames, [&] { return *_frames.data_frames_; }))) {
  for (const auto& [name, df] : *data_frames_) {
    nrows_[name] = df.nrows();
  }
}

void FramesSnapshot::keep_own_rows(const Poco::JSON::Object& _request) {
  std::set<std::string> texts;
  for (const auto& [key, member] : _request) {
    collect_texts(member, &texts);
  }
  for (auto& [name, df] : *data_frames_) {
    if (!texts.contains(name)) {
      continue;
    }
    const auto nrows = nrows_.at(name);
    if (has_rows(df, nrows)) {
      continue;
    }
    // The stored frame was appended to: its storage, shared with this copy,
    // grew in place. Its first rows are still this version's; they are
    // copied out once, and this version reads the copy from now on.
    std::vector<std::size_t> rows(nrows);
    std::iota(rows.begin(), rows.end(), std::size_t{0});
    df.sort_by_key(rows);
  }
}

}  // namespace commands
}  // namespace engine
