#ifndef EXTCONN_S3_HPP_
#define EXTCONN_S3_HPP_

// The connector library's S3 calls with owned results.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace extconn {

/// Releases a text that the connector library allocated.
struct FreeDeleter {
  void operator()(char* p) const noexcept { std::free(p); }
};

/// An owned zero-terminated text (null pointer: SQL NULL).
using OwnedText = std::unique_ptr<char, FreeDeleter>;

/// Cell texts in row-major order, shared by whoever reads them.
using Cells = std::shared_ptr<std::vector<OwnedText>>;

struct Helpers {
  /// Owned zero-terminated copies of the texts, each released with free.
  static Cells to_vec(const std::vector<std::string>& texts);

  /// Takes the library's array of `n` cells; frees the array itself.
  static Cells take(char** cells, std::uint64_t n);

  /// Throws the library's error text (and releases it).
  [[noreturn]] static void throw_error(char* error);
};

struct S3 {
  /// Reads a CSV object: (cells, rows, columns, the library's third count).
  static std::tuple<Cells, std::int64_t, std::int64_t, std::int64_t> read_csv(
      const std::string& bucket, const std::string& sep, const std::string& key,
      std::int32_t limit, const std::string& region);

  /// Uploads one local file.
  static void upload_file(const std::string& fname, const std::string& bucket,
                          const std::string& key, const std::string& region);

  /// Credentials for later S3 calls.
  static void set_access_key_id(const std::string& value);
  static void set_secret_access_key(const std::string& value);
};

}  // namespace extconn

#endif  // EXTCONN_S3_HPP_
