// The monitor's pipeline page's rows of the records' keys (page_row_
// and page_name_ of each KeyRule), set on the tables.
#ifndef RECORDS_PAGEROWS_HPP_
#define RECORDS_PAGEROWS_HPP_

#include <vector>

#include "records/Records.hpp"

namespace records {

/// The tables with the page's rows set; throws when a row names a key that
/// its table does not have.
std::vector<RecordRules> with_page_rows(std::vector<RecordRules> _tables);

}  // namespace records

#endif  // RECORDS_PAGEROWS_HPP_
