#ifndef DATABASE_EXTCONNITERATOR_HPP_
#define DATABASE_EXTCONNITERATOR_HPP_

// Walks the cells that the connector library returned for a query, row by row;
// every cell's text is released as soon as it has been read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/TextIterator.hpp"
#include "extconn/S3.hpp"
#include "transpilation/Datatype.hpp"

namespace database {

/// Walks the cells that the connector library returned for a query, row by
/// row; every cell's text is released as soon as it has been read.
class ExtconnIterator final : public TextIterator {
 public:
  ExtconnIterator(std::vector<std::string> colnames, std::uint64_t count1,
                  std::uint64_t count2, extconn::Cells cells,
                  std::vector<std::string> time_formats);

  std::vector<std::string> colnames() const override { return colnames_; }
  bool end() const override { return position_ >= count1_ * count2_; }

 private:
  std::optional<std::string> get_value() override;

  std::vector<std::string> colnames_;
  std::uint64_t count1_;
  std::uint64_t count2_;
  extconn::Cells cells_;
  std::uint64_t position_ = 0;
};

/// The column type of a type name of the connector library:
/// "double_precision", "integer" and "string" (exactly); anything else is
/// undetermined.
struct ExtconnTypeInferrer {
  static transpilation::Datatype to_datatype(const std::string& type_name);
};

}  // namespace database

#endif  // DATABASE_EXTCONNITERATOR_HPP_
