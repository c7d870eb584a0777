// The check of a page of rows that a command asks for.

#include "util/Paging.hpp"

#include <stdexcept>

namespace util {

void check_page(const std::int64_t _start, const std::int64_t _length,
                const std::uint64_t _nrows) {
  if (_length < 0) {
    throw std::runtime_error("length must be positive!");
  }
  if (_start < 0) {
    throw std::runtime_error("start must be positive!");
  }
  if (static_cast<std::uint64_t>(_start) >= _nrows) {
    throw std::runtime_error("start must be smaller than number of rows!");
  }
}

}  // namespace util
