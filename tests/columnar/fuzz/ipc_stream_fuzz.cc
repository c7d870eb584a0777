// libFuzzer target: the Arrow IPC stream reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "Touch.hpp"
#include "columnar/ipc/Reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* _data, size_t _size) {
  try {
    auto t = columnar::ipc::read_table_from_buffer(_data, static_cast<int64_t>(_size));
    volatile uint64_t h = columnar::fuzz::touch_table(*t);
    (void)h;
  } catch (const columnar::Error&) {
  }
  return 0;
}
