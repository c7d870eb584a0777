#ifndef TRANSPILATION_HUMANREADABLESQLGENERATOR_HPP_
#define TRANSPILATION_HUMANREADABLESQLGENERATOR_HPP_

// The dialect "human-readable sql": the SQLite3 dialect's scripts with plain
// function names in place of SQLite idioms (ordered aggregations, hour( ... )
// and the like, time stamps kept as time stamps, words split by STRING_SPLIT).

#include "transpilation/SQLiteFamilyGenerator.hpp"

namespace transpilation {

/// The dialect "human-readable sql": the SQLite3 dialect's scripts with
/// plain function names in place of SQLite idioms (ordered aggregations,
/// hour( ... ) and the like, time stamps kept as time stamps, words split
/// by STRING_SPLIT). Holds no data, so callers also make one on the spot to
/// turn marked column names into readable ones.
class HumanReadableSQLGenerator final : public SQLiteFamilyGenerator {
 public:
  HumanReadableSQLGenerator() : SQLiteFamilyGenerator(true) {}
};

}  // namespace transpilation

#endif  // TRANSPILATION_HUMANREADABLESQLGENERATOR_HPP_
