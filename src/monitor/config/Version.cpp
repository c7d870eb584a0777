// The monitor's version number.

#include "monitor/config/Version.hpp"

#include <openssl/rand.h>

namespace monitor::config {

namespace {

// Builds the version and engine file names from the processor the program is compiled for, and
// makes random hexadecimal text from OpenSSL's generator.
const char* processor_tag() {
#if defined(__aarch64__) || defined(__arm__)
  return "arm64";
#else
  return "x64";
#endif
}

}  // namespace

std::string version_text() {
  return std::string("kelto-") + VERSION_NUMBER + "-" + processor_tag() +
         "-linux";
}

std::string engine_file_name() { return version_text() + "-engine"; }

std::string make_random_hex() {
  unsigned char bytes[20];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
    return "";
  }
  static const char* digits = "0123456789abcdef";
  std::string hex;
  hex.reserve(40);
  for (const unsigned char b : bytes) {
    // The high half comes first, and small bytes keep their zero: 0x0a becomes "0a".
    hex += digits[b >> 4];
    hex += digits[b & 0x0f];
  }
  return hex;
}

}  // namespace monitor::config
