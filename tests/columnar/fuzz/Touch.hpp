/*
 * Adds up the non-null values of a table into one number, so that each read has a result the
 * caller can keep. touch_table walks the columns chunk by chunk, passes over nested and null types
 * and hands the other chunks to touch_array. That picks the read by type id and calls itself for
 * dictionary entries.
 */
#ifndef TESTS_COLUMNAR_FUZZ_TOUCH_HPP_
#define TESTS_COLUMNAR_FUZZ_TOUCH_HPP_

// Reads every value of a table the way the engine's conversions do, so that
// the sanitizers see any access outside the buffers.

#include <cstdint>

#include "columnar/Array.hpp"

namespace columnar::fuzz {

inline uint64_t touch_array(const Array& _a) {
  uint64_t h = 0;
  const TypeId id = _a.type()->id();
  for (int64_t i = 0; i < _a.length(); ++i) {
    if (_a.is_null(i)) continue;
    switch (id) {
      case TypeId::STRING:
      case TypeId::LARGE_STRING:
      case TypeId::BINARY:
      case TypeId::LARGE_BINARY:
      case TypeId::FIXED_SIZE_BINARY: {
        const auto v = _a.binary_value(i);
        for (char c : v) h += static_cast<uint8_t>(c);
        break;
      }
      case TypeId::BOOL:
        h += _a.bool_value(i);
        break;
      case TypeId::DICTIONARY: {
        const int64_t k = _a.dict_index(i);
        // The slice holds one row, so the inner call reads just the entry that k names. An entry
        // can be null although its index is not.
        if (_a.dictionary() && !_a.dictionary()->is_null(k))
          h += touch_array(*_a.dictionary()->slice(k, 1));
        break;
      }
      default: {
        const int32_t w = _a.type()->fixed_width();
        if (w > 0 && _a.buffer(1)) {
          // The array's offset counts rows, so it is added before the width is applied: offset 2,
          // row 3 and width 8 start at byte 40.
          const uint8_t* p = _a.buffer(1)->data() + (_a.offset() + i) * w;
          for (int32_t j = 0; j < w; ++j) h += p[j];
        }
        break;
      }
    }
  }
  return h;
}

inline uint64_t touch_table(const Table& _t) {
  uint64_t h = 0;
  for (const auto& c : _t.columns()) {
    for (const auto& ch : c->chunks()) {
      const TypeId id = ch->type()->id();
      if (id == TypeId::LIST || id == TypeId::LARGE_LIST ||
          id == TypeId::STRUCT || id == TypeId::MAP ||
          id == TypeId::FIXED_SIZE_LIST || id == TypeId::SPARSE_UNION ||
          id == TypeId::DENSE_UNION || id == TypeId::RUN_END_ENCODED ||
          id == TypeId::NA) {
        continue;  // never read by value
      }
      h += touch_array(*ch);
    }
  }
  return h;
}

}  // namespace columnar::fuzz

#endif  // TESTS_COLUMNAR_FUZZ_TOUCH_HPP_
