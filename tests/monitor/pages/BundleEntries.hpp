#ifndef KELTO_TESTS_MONITOR_PAGES_BUNDLEENTRIES_HPP_
#define KELTO_TESTS_MONITOR_PAGES_BUNDLEENTRIES_HPP_

// What the tests of a bundle's contents share: every entry of a bundle with
// its bytes, a file read whole, and the engine command that names a frame.

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "monitor/data/helpers/Zip.hpp"

namespace kelto::test::monitor {

/// Every entry of a bundle with its bytes.
inline std::vector<std::pair<std::string, std::string>> entries(
    const std::string& _bundle) {
  ::monitor::data::helpers::ZipReader zip(_bundle);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : zip.entries()) {
    std::string bytes;
    zip.extract(e,
                [&](const char* _p, std::size_t _n) { bytes.append(_p, _n); });
    out.emplace_back(e.name_, bytes);
  }
  return out;
}

/// The engine command _type of the frame or pipeline _name.
inline std::string command(const std::string& _type, const std::string& _name) {
  return R"({"type_": ")" + _type + R"(", "name_": ")" + _name + R"("})";
}

/// A file's bytes.
inline std::string read(const std::string& _path) {
  std::ifstream in(_path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kelto::test::monitor

#endif  // KELTO_TESTS_MONITOR_PAGES_BUNDLEENTRIES_HPP_
