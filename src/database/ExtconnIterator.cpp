// Walks the cells that the connector library returned for a query, row by row;
// every cell's text is released as soon as it has been read.

#include "database/ExtconnIterator.hpp"

#include <stdexcept>

namespace database {

ExtconnIterator::ExtconnIterator(std::vector<std::string> colnames,
                                 const std::uint64_t count1,
                                 const std::uint64_t count2,
                                 extconn::Cells cells,
                                 std::vector<std::string> time_formats)
    : TextIterator(std::move(time_formats)),
      colnames_(std::move(colnames)),
      count1_(count1),
      count2_(count2),
      cells_(std::move(cells)) {
  if (!cells_ || cells_->size() < count1_ * count2_) {
    throw std::runtime_error(
        "The connector library returned fewer cells than it counted.");
  }
}

std::optional<std::string> ExtconnIterator::get_value() {
  if (end()) {
    throw std::runtime_error("End of data reached.");
  }
  auto& cell = (*cells_)[position_++];
  std::optional<std::string> value;
  if (cell) {
    value.emplace(cell.get());
  }
  cell.reset();
  return value;
}

transpilation::Datatype ExtconnTypeInferrer::to_datatype(
    const std::string& type_name) {
  if (type_name == "double_precision") {
    return transpilation::Datatype::double_precision;
  }
  if (type_name == "integer") {
    return transpilation::Datatype::integer;
  }
  if (type_name == "string") {
    return transpilation::Datatype::string;
  }
  return transpilation::Datatype::undetermined;
}

}  // namespace database
