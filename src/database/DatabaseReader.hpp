#ifndef DATABASE_DATABASEREADER_HPP_
#define DATABASE_DATABASEREADER_HPP_

// Turns the rows of a query result into lines, so that one connection's result
// can be bulk-loaded by another connector's `read`.

#include <memory>
#include <string>
#include <vector>

#include "database/Iterator.hpp"
#include "database/NullAware.hpp"
#include "io/Reader.hpp"

namespace database {

/// Turns the rows of a query result into lines, so that one connection's
/// result can be bulk-loaded by another connector's `read`. A NULL cell
/// becomes the text "NULL", which the loading connector binds as NULL for
/// number columns.
class DatabaseReader final : public io::Reader, public NullAware {
 public:
  explicit DatabaseReader(const std::shared_ptr<Iterator>& iterator)
      : iterator_(iterator), ncols_(iterator->colnames().size()) {}

  ~DatabaseReader() override = default;

  std::vector<std::string> colnames() override { return iterator_->colnames(); }

  bool eof() const override { return iterator_->end(); }

  std::vector<std::string> next_line() override {
    std::vector<std::string> line;
    line.reserve(ncols_);
    nulls_.assign(ncols_, false);
    for (size_t i = 0; i < ncols_; ++i) {
      auto cell = iterator_->get_optional_string();
      nulls_[i] = !cell;
      line.push_back(cell ? std::move(*cell) : std::string("NULL"));
    }
    return line;
  }

  /// Which fields of the last line were NULL (written "NULL" in the line),
  /// so that a loading connector can keep them NULL.
  const std::vector<bool>& nulls() const override { return nulls_; }

  char quotechar() const override { return '"'; }

  char sep() const override { return '|'; }

 private:
  std::shared_ptr<Iterator> iterator_;
  size_t ncols_;
  std::vector<bool> nulls_;
};

}  // namespace database

#endif  // DATABASE_DATABASEREADER_HPP_
