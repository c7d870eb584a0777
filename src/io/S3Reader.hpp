#ifndef IO_S3READER_HPP_
#define IO_S3READER_HPP_

// The lines of a CSV object in S3.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "extconn/S3.hpp"
#include "io/Reader.hpp"

namespace io {

/// The lines of a CSV object in S3. The whole object (up to the line limit)
/// is fetched through the connector library when the reader is made.
class S3Reader final : public Reader {
 public:
  S3Reader(const std::string& bucket,
           const std::optional<std::vector<std::string>>& colnames,
           const std::string& key, std::int32_t limit,
           const std::string& region, char sep);

  ~S3Reader() override = default;

  std::vector<std::string> colnames() override;
  bool eof() const override { return next_row_ >= nrows_; }
  std::vector<std::string> next_line() override;
  char quotechar() const override { return '"'; }
  char sep() const override { return sep_; }

  /// The record last returned, counted from 1 with the header; a record
  /// with a quoted line break counts once.
  std::size_t line_number() const override { return next_row_; }

 private:
  std::optional<std::vector<std::string>> colnames_;
  std::uint64_t next_row_ = 0;
  std::uint64_t ncols_ = 0;
  std::uint64_t nrows_ = 0;
  extconn::Cells cells_;
  char sep_;
};

}  // namespace io

#endif  // IO_S3READER_HPP_
