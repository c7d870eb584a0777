// libFuzzer target: the Parquet file reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Touch.hpp"
#include "columnar/parquet/Reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* _data, size_t _size) {
  try {
    auto t = columnar::parquet::read_table_from_buffer(std::string(reinterpret_cast<const char*>(_data), _size));
    volatile uint64_t h = columnar::fuzz::touch_table(*t);
    (void)h;
  } catch (const columnar::Error&) {
  }
  return 0;
}
