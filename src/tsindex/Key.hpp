#ifndef TSINDEX_KEY_HPP_
#define TSINDEX_KEY_HPP_

#include <cstdint>

namespace tsindex {

/// Key of the ordered map of the time-stamp index: by join key, then by
/// time stamp. Time stamps are never NaN inside the index.
struct Key {
  std::int32_t join_key;
  double time_stamp;

  bool operator<(const Key& _other) const {
    if (join_key != _other.join_key) {
      return join_key < _other.join_key;
    }
    return time_stamp < _other.time_stamp;
  }
};

}  // namespace tsindex

#endif  // TSINDEX_KEY_HPP_
