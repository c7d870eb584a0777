// The lines of a CSV object in S3.

#include "io/S3Reader.hpp"

namespace io {

S3Reader::S3Reader(const std::string& bucket,
                   const std::optional<std::vector<std::string>>& colnames,
                   const std::string& key, std::int32_t limit,
                   const std::string& region, char sep)
    : colnames_(colnames), sep_(sep) {
  auto [cells, rows, cols, unused] =
      extconn::S3::read_csv(bucket, std::string(1, sep), key, limit, region);
  (void)unused;
  cells_ = cells;
  nrows_ = static_cast<std::uint64_t>(rows);
  ncols_ = static_cast<std::uint64_t>(cols);
}

std::vector<std::string> S3Reader::colnames() {
  if (colnames_) {
    return *colnames_;
  }
  return next_line();
}

std::vector<std::string> S3Reader::next_line() {
  if (next_row_ >= nrows_) {
    return {};
  }
  std::vector<std::string> line;
  line.reserve(ncols_);
  // A line narrower than the widest of the object ends at its first null
  // cell; an empty line has none.
  for (std::uint64_t j = 0; j < ncols_; ++j) {
    const auto& cell = cells_->at(next_row_ * ncols_ + j);
    if (!cell) {
      break;
    }
    line.emplace_back(cell.get());
  }
  ++next_row_;
  return line;
}

}  // namespace io
