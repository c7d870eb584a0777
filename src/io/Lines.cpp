// The lines of a reader while loading them, and notes on lines left out.

#include "io/Lines.hpp"

#include <iostream>

namespace io {

void Lines::report_corrupted(const std::size_t _line_number,
                             const std::size_t _expected,
                             const std::size_t _seen) {
  std::cout << "Corrupted line: " << _line_number << ". Expected " << _expected
            << " fields, saw " << _seen << "." << std::endl;
}

}  // namespace io
