// Replays the inputs that fuzzing found troublesome (tests/columnar/fuzz/
// regressions/) and the fuzzing seeds: each must be read or refused with
// columnar::Error, never crash.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "columnar/fuzz/Touch.hpp"
#include "columnar/ipc/Reader.hpp"
#include "columnar/parquet/Reader.hpp"

namespace {

std::vector<std::string> files(const std::string& _kind) {
  std::vector<std::string> out;
  const std::string base =
      std::string(KELTO_SOURCE_DIR) + "/tests/columnar/fuzz/";
  for (const auto* dir : {"regressions/", "seeds/"}) {
    const auto path = base + dir + _kind;
    if (!std::filesystem::exists(path)) continue;
    for (const auto& e : std::filesystem::directory_iterator(path))
      out.push_back(e.path().string());
  }
  return out;
}

std::string slurp(const std::string& _path) {
  std::ifstream f(_path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(FuzzRegressions, IpcStreams) {
  const auto inputs = files("ipc");
  EXPECT_FALSE(inputs.empty());
  for (const auto& path : inputs) {
    SCOPED_TRACE(path);
    const std::string bytes = slurp(path);
    try {
      auto t = columnar::ipc::read_table_from_buffer(
          bytes.data(), static_cast<int64_t>(bytes.size()));
      columnar::fuzz::touch_table(*t);
    } catch (const columnar::Error&) {
    }
  }
}

TEST(FuzzRegressions, ParquetFiles) {
  const auto inputs = files("parquet");
  EXPECT_FALSE(inputs.empty());
  for (const auto& path : inputs) {
    SCOPED_TRACE(path);
    try {
      auto t = columnar::parquet::read_table_from_buffer(slurp(path));
      columnar::fuzz::touch_table(*t);
    } catch (const columnar::Error&) {
    }
  }
}

}  // namespace
