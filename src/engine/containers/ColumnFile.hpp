#ifndef ENGINE_CONTAINERS_COLUMNFILE_HPP_
#define ENGINE_CONTAINERS_COLUMNFILE_HPP_

// Writes the binary column files of a saved data frame: every number
// big-endian, texts as an 8-byte length followed by their bytes.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace engine {
namespace containers {

/// Writes the binary column files of a saved data frame: every number
/// big-endian, texts as an 8-byte length followed by their bytes. Every
/// write and the close are checked; a failure throws an error naming the
/// file.
class ColumnFileWriter {
 public:
  explicit ColumnFileWriter(const std::string& path);
  ~ColumnFileWriter();

  ColumnFileWriter(const ColumnFileWriter&) = delete;
  ColumnFileWriter& operator=(const ColumnFileWriter&) = delete;

  void write_u64(std::uint64_t value);

  void write_text(std::string_view text);

  /// Writes n 4-byte integers or 8-byte doubles, big-endian.
  void write_values(const std::int32_t* values, std::size_t n);
  void write_values(const double* values, std::size_t n);

  /// Flushes and closes the file; throws when anything failed.
  void close();

 private:
  void write_bytes(const char* bytes, std::size_t n);

  void check() const;

  std::string path_;
  std::ofstream stream_;
};

/// Reads the binary column files of a saved data frame. Every length is
/// checked against what remains of the file before memory is taken for it;
/// a truncated or inconsistent file throws an error naming the file.
class ColumnFileReader {
 public:
  explicit ColumnFileReader(const std::string& path);

  std::uint64_t read_u64();

  /// A text of at most 1 GiB.
  std::string read_text();

  /// Fails unless n values of at least `size` bytes each can follow.
  void check_count(std::uint64_t n, std::size_t size) const;

  void read_values(std::int32_t* values, std::size_t n);
  void read_values(double* values, std::size_t n);

  /// Fails unless the whole file has been read.
  void check_end() const;

 private:
  [[noreturn]] void throw_corrupted() const;

  void read_bytes(char* bytes, std::size_t n);

  std::string path_;
  std::uint64_t remaining_;
  std::ifstream stream_;
};

/// Checks subrole texts before a derived column takes them over.
void check_subrole_texts(const std::vector<std::string>& subroles);

}  // namespace containers
}  // namespace engine

#endif  // ENGINE_CONTAINERS_COLUMNFILE_HPP_
