/*
 * Builds small data frames, columns and encodings in memory and gives tests a scratch folder on
 * disk. A test typically makes columns from literal values, adds them to a frame from new_frame,
 * and saves or loads under a TempDir, whose destructor deletes the folder with its contents.
 * Nothing is shared between tests: folder names are random and encodings are made anew unless the
 * caller passes its own.
 */
#ifndef TESTS_ENGINE_CONTAINERS_TESTUTILS_HPP_
#define TESTS_ENGINE_CONTAINERS_TESTUTILS_HPP_

// What the container tests share: fresh temporary folders and files read back
// as bytes.

#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "fct/Ref.hpp"
#include "support/TextChecks.hpp"

namespace kelto::test {

/// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    // Two random numbers go into the name because create_directories accepts a folder that already
    // exists, so a clash would go unnoticed.
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("kelto-containers-" + std::to_string(rd()) + "-" +
             std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // With an error code remove_all reports a failure instead of throwing, which in a destructor
    // would end the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would delete the folder while the first object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  /// The path with a trailing slash.
  std::string str() const { return path_.string() + "/"; }

 private:
  std::filesystem::path path_;
};

// Stream buffer iterators keep whitespace, and binary mode keeps line ends. A file that cannot be
// opened gives an empty vector, the same as an empty file.
inline std::vector<unsigned char> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

inline std::shared_ptr<engine::containers::Encoding> new_encoding() {
  return std::make_shared<engine::containers::Encoding>(
      std::shared_ptr<memmap::Pool>());
}

// Default arguments are evaluated at each call, so frames made without encodings do not share
// codes. Pass the encodings of another frame to read its codes.
inline engine::containers::DataFrame new_frame(
    const std::string& name,
    const std::shared_ptr<engine::containers::Encoding>& cat = new_encoding(),
    const std::shared_ptr<engine::containers::Encoding>& jk = new_encoding()) {
  return engine::containers::DataFrame(name, cat, jk, nullptr);
}

// The values are copied into a vector the column shares, so the argument may be a temporary. T
// must be written out when the values are a braced list, which it cannot be deduced from.
template <class T>
engine::containers::Column<T> make_column(const std::vector<T>& values,
                                          const std::string& name,
                                          const std::string& unit = "") {
  engine::containers::Column<T> col(
      typename engine::containers::Column<T>::VariantType(
          std::make_shared<std::vector<T>>(values)),
      name);
  col.set_unit(unit);
  return col;
}

inline engine::containers::Column<strings::String> make_strings(
    const std::vector<const char*>& values, const std::string& name) {
  std::vector<strings::String> v;
  for (const auto* s : values) {
    v.emplace_back(s);  // nullptr gives the null value
  }
  return make_column<strings::String>(v, name);
}

}  // namespace kelto::test

#endif  // TESTS_ENGINE_CONTAINERS_TESTUTILS_HPP_
