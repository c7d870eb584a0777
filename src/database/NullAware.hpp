#ifndef DATABASE_NULLAWARE_HPP_
#define DATABASE_NULLAWARE_HPP_

// A reader whose lines may hold NULL values: after each `next_line`, the flags
// tell which fields are NULL (their text is "NULL").

#include <memory>
#include <string>
#include <vector>

#include "io/Reader.hpp"

namespace database {

/// A reader whose lines may hold NULL values: after each `next_line`, the
/// flags tell which fields are NULL (their text is "NULL"). A loading
/// connector binds those fields as NULL whatever the column's type.
class NullAware {
 public:
  virtual ~NullAware() = default;
  virtual const std::vector<bool>& nulls() const = 0;
};

/// Passes another reader's lines on and marks the field text "NULL" in the
/// given columns as NULL (for readers over data frames, whose missing texts
/// and time stamps are written "NULL").
class NullMarkingReader final : public io::Reader, public NullAware {
 public:
  NullMarkingReader(io::Reader* reader, std::vector<bool> marked)
      : reader_(reader), marked_(std::move(marked)) {}

  std::vector<std::string> colnames() override { return reader_->colnames(); }
  bool eof() const override { return reader_->eof(); }
  std::vector<std::string> next_line() override {
    auto line = reader_->next_line();
    nulls_.assign(line.size(), false);
    for (size_t i = 0; i < line.size() && i < marked_.size(); ++i) {
      nulls_[i] = marked_[i] && line[i] == "NULL";
    }
    return line;
  }
  char quotechar() const override { return reader_->quotechar(); }
  char sep() const override { return reader_->sep(); }
  std::size_t line_number() const override { return reader_->line_number(); }
  const std::vector<bool>& nulls() const override { return nulls_; }

 private:
  io::Reader* reader_;
  std::vector<bool> marked_;
  std::vector<bool> nulls_;
};

}  // namespace database

#endif  // DATABASE_NULLAWARE_HPP_
